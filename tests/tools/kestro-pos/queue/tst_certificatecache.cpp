#include "queue/certificatecache.h"

#include "bank/certificateconverter.h"
#include "banksandbox.h"

#include <QFileInfo>
#include <QtTest>

/*
 * One conversion per distinct certificate file and password in a run, with
 * the sandbox's client certificate converted by the real openssl.
 */
class tst_CertificateCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convertsEachCertificateOnce();
    void remembersAFailure();
    void removesItsFiles();

private:
    QScopedPointer<BankSandbox> m_bank;
};

void tst_CertificateCache::initTestCase()
{
    m_bank.reset(new BankSandbox);
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
}

void tst_CertificateCache::convertsEachCertificateOnce()
{
    CertificateCache cache;
    QString failure;
    const CertificateConverter *first = cache.get(m_bank->clientP12(), m_bank->p12Password(), &failure);
    QVERIFY2(first, qPrintable(failure));
    QCOMPARE(cache.get(m_bank->clientP12(), m_bank->p12Password(), &failure), first);
    QCOMPARE(cache.conversions(), 1);

    const CertificateConverter *legacy = cache.get(m_bank->clientP12Legacy(), m_bank->p12Password(), &failure);
    QVERIFY2(legacy, qPrintable(failure));
    QVERIFY(legacy != first);
    QVERIFY(legacy->pemPath() != first->pemPath());
    QCOMPARE(cache.conversions(), 2);
}

void tst_CertificateCache::remembersAFailure()
{
    CertificateCache cache;
    QString failure;
    QVERIFY(!cache.get(m_bank->clientP12(), QStringLiteral("not the password"), &failure));
    QVERIFY(!failure.isEmpty());
    QString again;
    QVERIFY(!cache.get(m_bank->clientP12(), QStringLiteral("not the password"), &again));
    QCOMPARE(again, failure);
    QCOMPARE(cache.conversions(), 1);
    QVERIFY(cache.get(m_bank->clientP12(), m_bank->p12Password(), &failure));
    QCOMPARE(cache.conversions(), 2);
}

void tst_CertificateCache::removesItsFiles()
{
    QString pem;
    {
        CertificateCache cache;
        QString failure;
        const CertificateConverter *converted = cache.get(m_bank->clientP12(), m_bank->p12Password(), &failure);
        QVERIFY2(converted, qPrintable(failure));
        pem = converted->pemPath();
        QVERIFY(QFileInfo::exists(pem));
    }
    QVERIFY(!QFileInfo::exists(pem));
}

QTEST_GUILESS_MAIN(tst_CertificateCache)
#include "tst_certificatecache.moc"
