#include "bank/certificateconverter.h"

#include "banksandbox.h"

#include <QtTest>

#include <sys/stat.h>

class tst_CertificateConverter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convert_data();
    void convert();
    void refuse_data();
    void refuse();

private:
    QScopedPointer<BankSandbox> m_bank;
    QTemporaryDir m_files;
};

namespace {

const QFileDevice::Permissions othersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The key in the PEM opens with the pass phrase and with nothing else.
bool keyOpens(const QString &pemPath, const QString &passPhrase)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEST_PASSPHRASE"), passPhrase);
    QProcess openssl;
    openssl.setProcessEnvironment(environment);
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), pemPath,
                                              QStringLiteral("-passin"), QStringLiteral("env:TEST_PASSPHRASE"),
                                              QStringLiteral("-noout")});
    return openssl.waitForFinished() && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

} // namespace

void tst_CertificateConverter::initTestCase()
{
    m_bank.reset(new BankSandbox);
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
}

void tst_CertificateConverter::convert_data()
{
    QTest::addColumn<QString>("pkcs12");

    QTest::newRow("AES-256") << m_bank->clientP12();
    QTest::newRow("legacy RC2/3DES") << m_bank->clientP12Legacy();
}

void tst_CertificateConverter::convert()
{
    QFETCH(QString, pkcs12);

    QString pemPath;
    QString folder;
    {
        CertificateConverter converter;
        QVERIFY2(converter.convert(pkcs12, m_bank->p12Password()), qPrintable(converter.errorString()));
        pemPath = converter.pemPath();
        folder = QFileInfo(pemPath).absolutePath();

        QVERIFY(QFileInfo(pemPath).permissions() & QFileDevice::ReadOwner);
        QCOMPARE(QFileInfo(pemPath).permissions() & othersAccess, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(folder).permissions() & othersAccess, QFileDevice::Permissions());

        QFile pem(pemPath);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        const QByteArray contents = pem.readAll();
        QVERIFY(contents.contains("-----BEGIN CERTIFICATE-----"));
        QVERIFY(contents.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        QVERIFY(!contents.contains("-----BEGIN PRIVATE KEY-----"));

        QVERIFY(converter.passPhrase().size() >= 32);
        QVERIFY(converter.passPhrase() != m_bank->p12Password());
        QVERIFY(keyOpens(pemPath, converter.passPhrase()));
        QVERIFY(!keyOpens(pemPath, m_bank->p12Password()));

        CertificateConverter other;
        QVERIFY(other.convert(pkcs12, m_bank->p12Password()));
        QVERIFY(other.pemPath() != pemPath);
        QVERIFY(other.passPhrase() != converter.passPhrase());
    }
    QVERIFY(!QFile::exists(pemPath));
    QVERIFY(!QFileInfo::exists(folder));
}

void tst_CertificateConverter::refuse_data()
{
    QTest::addColumn<QString>("pkcs12");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong password") << m_bank->clientP12() << "wrong"
                                    << QStringLiteral("openssl cannot read the client certificate \"%1\"").arg(m_bank->clientP12());
    QTest::newRow("not a PKCS#12 file") << m_bank->caBundle() << m_bank->p12Password()
                                        << QStringLiteral("openssl cannot read the client certificate \"%1\"").arg(m_bank->caBundle());
    QTest::newRow("no file") << "/nonexistent/client.p12" << "x" << "no client certificate at \"/nonexistent/client.p12\"";
    QTest::newRow("no path") << "" << "" << "no client certificate at \"\"";
    const QString notConvertible = QStringLiteral("\"%1\" is not a readable regular file of at most 1024 KiB");
    const QString fifo = m_files.filePath(QStringLiteral("client.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("a FIFO") << fifo << m_bank->p12Password() << notConvertible.arg(fifo);
    const QString huge = m_files.filePath(QStringLiteral("huge.p12"));
    QFile hugeFile(huge);
    QVERIFY(hugeFile.open(QIODevice::WriteOnly) && hugeFile.resize(1024 * 1024 + 1));
    QTest::newRow("over 1 MiB") << huge << m_bank->p12Password() << notConvertible.arg(huge);
}

void tst_CertificateConverter::refuse()
{
    QFETCH(QString, pkcs12);
    QFETCH(QString, password);
    QFETCH(QString, reason);

    CertificateConverter converter;
    QVERIFY(!converter.convert(pkcs12, password));
    QVERIFY2(converter.errorString().startsWith(reason), qPrintable(converter.errorString()));
    QVERIFY(converter.passPhrase().isEmpty());
}

QTEST_GUILESS_MAIN(tst_CertificateConverter)
#include "tst_certificateconverter.moc"
