#include "convertertesting.h"

#include "clientcertificatefiles.h"
#include "interface/pkcs12converter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Pkcs12Converter::Outcome)

namespace {

const QString p12Password = QStringLiteral("p12-Pa55");
const QString passPhrase = QStringLiteral("pem pass phrase");
const QByteArray plantedContents = "planted by someone else\n";

int modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return status.st_mode & 07777;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool plant(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(plantedContents) == plantedContents.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}

bool isRunning(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// What one row puts at the target path before it is reserved.
using Planting = std::function<bool(const QString &target, const QString &elsewhere)>;

} // namespace

Q_DECLARE_METATYPE(Planting)

class tst_Pkcs12Converter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void reserveTarget_data();
    void reserveTarget();
    void runs_data();
    void runs();
    void hangingConverterIsKilled();

private:
    const ClientCertificateFiles m_certificate{p12Password};
    const QString m_modern = m_certificate.modernPath();
    const QString m_legacy = m_certificate.legacyPath();
};

void tst_Pkcs12Converter::initTestCase()
{
    QVERIFY(m_certificate.isValid());
}

void tst_Pkcs12Converter::reserveTarget_data()
{
    QTest::addColumn<Planting>("planting");
    QTest::addColumn<int>("result");

    QTest::newRow("free path") << Planting([](const QString &, const QString &) { return true; }) << 0;
    QTest::newRow("existing file")
        << Planting([](const QString &target, const QString &) { return plant(target); }) << EEXIST;
    QTest::newRow("link to an existing file") << Planting([](const QString &target, const QString &elsewhere) {
        return plant(elsewhere) && QFile::link(elsewhere, target);
    }) << EEXIST;
    QTest::newRow("link to a missing file") << Planting([](const QString &target, const QString &elsewhere) {
        return QFile::link(elsewhere, target);
    }) << EEXIST;
}

void tst_Pkcs12Converter::reserveTarget()
{
    QFETCH(Planting, planting);
    QFETCH(int, result);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("prepared.pem"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(planting(target, elsewhere));
    const int targetMode = modeOf(target);
    const bool elsewhereExisted = QFile::exists(elsewhere);

    QCOMPARE(Pkcs12Converter::reserveTarget(target), result);

    if (result == 0) {
        QCOMPARE(modeOf(target), 0600);
        QCOMPARE(QFileInfo(target).size(), 0);
    } else {
        // Whatever was there stays as it was: not truncated, not opened, not followed.
        QCOMPARE(modeOf(target), targetMode);
        QCOMPARE(QFile::exists(elsewhere), elsewhereExisted);
        if (elsewhereExisted)
            QCOMPARE(contentsOf(elsewhere), plantedContents);
        if (QFileInfo(target).isFile() && !QFileInfo(target).isSymLink())
            QCOMPARE(contentsOf(target), plantedContents);
    }
}

void tst_Pkcs12Converter::runs_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("legacyFile");
    QTest::addColumn<qint64>("clockStep");
    QTest::addColumn<Pkcs12Converter::Outcome>("outcome");
    QTest::addColumn<int>("runs");

    const QByteArray real = "exec \"$REAL_OPENSSL\" \"$@\"";
    // An openssl 1.1 knows no providers and reads old files by itself.
    const QByteArray withoutProviders = "case \" $* \" in *\" -provider \"*) exit 1;; esac\n" + real;

    QTest::newRow("modern file") << real << false << qint64(0) << Pkcs12Converter::Outcome::Converted << 1;
    QTest::newRow("legacy file, one run") << real << true << qint64(0) << Pkcs12Converter::Outcome::Converted << 1;
    QTest::newRow("openssl without providers") << withoutProviders << false << qint64(0)
                                               << Pkcs12Converter::Outcome::Converted << 2;
    QTest::newRow("failing") << QByteArray("exit 1") << false << qint64(0) << Pkcs12Converter::Outcome::Failed << 2;
    QTest::newRow("failing when the time is spent")
        << QByteArray("exit 1") << false << qint64(30000) << Pkcs12Converter::Outcome::TimedOut << 1;
    QTest::newRow("hanging") << QByteArray("exec sleep 60") << false << qint64(30000)
                             << Pkcs12Converter::Outcome::TimedOut << 1;
}

void tst_Pkcs12Converter::runs()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, legacyFile);
    QFETCH(qint64, clockStep);
    QFETCH(Pkcs12Converter::Outcome, outcome);
    QFETCH(int, runs);

    const FakeOpenssl openssl(script);
    QVERIFY(openssl.isValid());
    std::unique_ptr<SteppingClock> clock;
    if (clockStep > 0)
        clock = std::make_unique<SteppingClock>(clockStep);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("prepared.pem"));
    QCOMPARE(Pkcs12Converter::reserveTarget(target), 0);

    QCOMPARE(Pkcs12Converter().convert(legacyFile ? m_legacy : m_modern, target, p12Password, passPhrase), outcome);

    QCOMPARE(openssl.runs().size(), runs);
    for (const QString &run : openssl.runs()) {
        QVERIFY2(!run.contains(p12Password) && !run.contains(passPhrase), qPrintable(run));
        QVERIFY2(!run.contains(QLatin1String("-legacy")), qPrintable(run));
    }
    if (outcome == Pkcs12Converter::Outcome::Converted) {
        const QByteArray pem = contentsOf(target);
        QVERIFY(pem.contains("-----BEGIN CERTIFICATE-----"));
        QVERIFY(pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        QCOMPARE(modeOf(target), 0600);
    }
}

void tst_Pkcs12Converter::hangingConverterIsKilled()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const FakeOpenssl openssl("echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60");
    QVERIFY(openssl.isValid());
    const SteppingClock clock(30000);
    const QString target = dir.filePath(QStringLiteral("prepared.pem"));

    QCOMPARE(Pkcs12Converter().convert(m_modern, target, p12Password, passPhrase),
             Pkcs12Converter::Outcome::TimedOut);

    bool read = false;
    const pid_t pid = pid_t(contentsOf(pidFile).trimmed().toLongLong(&read));
    QVERIFY(read && pid > 0);
    QVERIFY(!isRunning(pid));
}

QTEST_GUILESS_MAIN(tst_Pkcs12Converter)
#include "tst_pkcs12converter.moc"
