#include "interfacetesting.h"

#include "convertertesting.h"

#include "clientcertificatefiles.h"
#include "config.h"
#include "configroot.h"
#include "singleton.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

using Settings = QMap<QString, QString>;

const QString p12Password = QStringLiteral("p12-Pa55");
const QString clientSecret = QStringLiteral("client-S3cret");

// Whether the PEM file opens with the pass phrase, as the HTTP client will open it.
bool keyOpensWith(const QString &pemPath, const QString &passPhrase)
{
    QProcess openssl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEST_PASS_PHRASE"), passPhrase);
    openssl.setProcessEnvironment(environment);
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), pemPath,
                                              QStringLiteral("-passin"), QStringLiteral("env:TEST_PASS_PHRASE"),
                                              QStringLiteral("-noout")});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

int modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return status.st_mode & 07777;
}

// A non-negative 63-bit number in decimal, encoded in Base64.
bool isEncodedNumber(const QString &text)
{
    const QByteArray decoded = QByteArray::fromBase64(text.toLatin1());
    bool ok = false;
    const qint64 number = decoded.toLongLong(&ok);
    return ok && number >= 0 && QByteArray::number(number) == decoded
        && QString::fromLatin1(decoded.toBase64()) == text;
}

// Puts something other than a readable certificate at a path.
using Obstacle = bool (*)(const QString &path);

bool directory(const QString &path)
{
    return QDir().mkpath(path);
}

bool fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool linkToDevice(const QString &path)
{
    return QFile::link(QStringLiteral("/dev/zero"), path);
}

// Sparse, so that it takes no room on the disk.
bool oversizedFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(1024 * 1024 + 1);
}

// Puts its folder first on PATH for its lifetime, so that "openssl" can be replaced.
class PathOverride
{
public:
    explicit PathOverride(const QString &directory) : m_previous(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(directory));
    }
    ~PathOverride() { qputenv("PATH", m_previous); }

private:
    const QByteArray m_previous;
};

} // namespace

Q_DECLARE_METATYPE(Obstacle)

class tst_InterfaceInit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void configuration_data();
    void configuration();
    void passwordStaysOutOfTheLog();
    void conversion_data();
    void conversion();
    void failedConversion_data();
    void failedConversion();
    void missingCertificate();
    void unusableCertificate_data();
    void unusableCertificate();
    void boundedSettings_data();
    void boundedSettings();
    void converterMissing();
    void brokenConverter_data();
    void brokenConverter();
    void secondInitReplacesFile();
    void failedSecondInitKeepsFile();
    void fileGoesWithClient();
    void nothingSecretLogged();

private:
    bool writeSettings(const Settings &settings) const;
    Settings certificateSettings(const QString &certificate, const QString &password = p12Password) const;

    const ClientCertificateFiles m_certificate{p12Password};
    const QString m_modern = m_certificate.modernPath();
    const QString m_legacy = m_certificate.legacyPath();
    ConfigRoot m_root;
};

void tst_InterfaceInit::initTestCase()
{
    QVERIFY(m_certificate.isValid());
    QVERIFY(m_root.isValid());
}

void tst_InterfaceInit::init()
{
    delete Singleton<Config>::instance;
    Singleton<Config>::instance = nullptr;
}

bool tst_InterfaceInit::writeSettings(const Settings &settings) const
{
    return m_root.writeProcessingConfig(QStringLiteral("dedurur"), settings);
}

Settings tst_InterfaceInit::certificateSettings(const QString &certificate, const QString &password) const
{
    return Settings{{QStringLiteral("certificatePath"), certificate}, {QStringLiteral("certificatePassword"), password}};
}

void tst_InterfaceInit::configuration_data()
{
    QTest::addColumn<bool>("writeFile");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("sbpMode");
    QTest::addColumn<QStringList>("members");

    // url, timeout, clientId, clientSecret, memberId, currency, idQr, tid, terminalId, wait, duration, frequency,
    // interval, certificatePath, certificatePassword
    QTest::newRow("no file") << false << Settings() << true
                             << QStringList{"http://localhost", "10", "", "", "", "643", "", "", "", "60000", "60000",
                                            "10000", "5", "", ""};
    QTest::newRow("empty section") << true << Settings() << false
                                   << QStringList{"http://localhost", "10", "", "", "", "643", "", "", "", "60000",
                                                  "60000", "10000", "5", "", ""};
    const Settings full{{"url", "https://bank.test:8443/api/"},
                        {"timeout", "25"},
                        {"clientId", "merchant-id"},
                        {"clientSecret", "s3cret"},
                        {"memberId", "member-9"},
                        {"currency", "398"},
                        {"idQr", "idqr-1"},
                        {"tid", "tid-2"},
                        {"waitPaymentByQRCodeDuration", "90"},
                        {"getInfoDuration", "30"},
                        {"getInfoFrequency", "1"},
                        {"intervalBetweenStatusRequests", "3"},
                        {"certificatePath", "/nowhere/merchant.p12"},
                        {"certificatePassword", "pw"}};
    QTest::newRow("SBP") << true << full << true
                         << QStringList{"https://bank.test:8443/api/", "25", "merchant-id", "s3cret", "member-9", "398",
                                        "idqr-1", "tid-2", "tid-2", "90000", "30000", "1000", "3",
                                        "/nowhere/merchant.p12", "pw"};
    QTest::newRow("plain") << true << full << false
                           << QStringList{"https://bank.test:8443/api/", "25", "merchant-id", "s3cret", "member-9",
                                          "398", "idqr-1", "tid-2", "idqr-1", "90000", "30000", "1000", "3",
                                          "/nowhere/merchant.p12", "pw"};
    QTest::newRow("durations beyond the int range")
        << true
        << Settings{{"waitPaymentByQRCodeDuration", "3000000"}, {"getInfoDuration", "-3000000"},
                    {"getInfoFrequency", "2147484"}}
        << false
        << QStringList{"http://localhost", "10", "", "", "", "643", "", "", "", "2147483647", "-2147483648",
                       "2147483647", "5", "", ""};
    QTest::newRow("lenient address") << true << Settings{{"url", "https://bank.test/a b"}} << false
                                     << QStringList{"https://bank.test/a%20b", "10", "", "", "", "643", "", "", "",
                                                    "60000", "60000", "10000", "5", "", ""};
}

void tst_InterfaceInit::configuration()
{
    QFETCH(bool, writeFile);
    QFETCH(Settings, settings);
    QFETCH(bool, sbpMode);
    QFETCH(QStringList, members);

    if (writeFile)
        QVERIFY(writeSettings(settings));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), sbpMode);

    QVERIFY(Singleton<Config>::instance);
    QCOMPARE(client.sbpMode, sbpMode);
    QCOMPARE(QStringList({client.url.toString(QUrl::FullyEncoded), QString::number(client.timeout), client.clientId,
                          client.clientSecret, client.memberId, client.currency, client.idQr, client.tid,
                          client.terminalId, QString::number(client.waitPaymentByQRCodeDuration),
                          QString::number(client.getInfoDuration), QString::number(client.getInfoFrequency),
                          QString::number(client.intervalBetweenStatusRequests), client.certificatePath,
                          client.certificatePassword}),
             members);
    QVERIFY(client.isMerchantQr());
    QCOMPARE(log.lines(),
             QStringList({"dedurur DEBUG " + Expected::serverAddressLine(client.url.toString()),
                          "dedurur DEBUG " + Expected::timeoutLine(client.timeout),
                          "dedurur ERROR " + Expected::certificateReadLine(client.certificatePath)}));
    QVERIFY(client.preparedCertificatePath.isEmpty());
    QVERIFY(client.preparedCertificatePassword.isEmpty());
}

void tst_InterfaceInit::passwordStaysOutOfTheLog()
{
    QVERIFY(writeSettings({{"url", "https://user:url-Secret@bank.test/api"}}));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(client.url.password(), QStringLiteral("url-Secret"));
    QCOMPARE(log.messages(Log4Qt::Level::DEBUG_INT).value(0),
             Expected::serverAddressLine(QStringLiteral("https://user@bank.test/api")));
}

void tst_InterfaceInit::conversion_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("modern") << false;
    QTest::newRow("legacy") << true;
}

void tst_InterfaceInit::conversion()
{
    QFETCH(bool, legacy);

    QVERIFY(writeSettings(certificateSettings(legacy ? m_legacy : m_modern)));
    const LogCapture log;
    TestableInterface client;
    {
        const FakeOpenssl openssl("exec \"$REAL_OPENSSL\" \"$@\"");
        QVERIFY(openssl.isValid());
        client.init(QStringLiteral("dedurur"), true);
        QCOMPARE(openssl.runs().size(), 1);
    }

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList());
    const QString path = client.preparedCertificatePath;
    const QString passPhrase = client.preparedCertificatePassword;
    const QRegularExpression inTemporaryFolder(QLatin1Char('^') + QRegularExpression::escape(QDir::tempPath())
                                               + QStringLiteral("/[A-Za-z0-9=]+\\.pem$"));
    QVERIFY2(inTemporaryFolder.match(path).hasMatch(), qPrintable(path));
    const QString baseName = QFileInfo(path).completeBaseName();
    QVERIFY(isEncodedNumber(baseName));
    QVERIFY(isEncodedNumber(passPhrase));
    QVERIFY(baseName != passPhrase);
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(QFileInfo(path).size() > 0);
    QVERIFY(keyOpensWith(path, passPhrase));
    QVERIFY(!keyOpensWith(path, passPhrase + QLatin1Char('x')));
}

void tst_InterfaceInit::failedConversion_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("password");

    QTest::newRow("wrong password") << "modern.p12" << "wrong";
    QTest::newRow("not PKCS#12") << "client.crt" << p12Password;
}

void tst_InterfaceInit::failedConversion()
{
    QFETCH(QString, certificate);
    QFETCH(QString, password);

    QVERIFY(writeSettings(certificateSettings(m_certificate.filePath(certificate), password)));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList{Expected::certificateGenerationLine()});
    QVERIFY(client.preparedCertificatePath.startsWith(QDir::tempPath() + QLatin1Char('/')));
    QVERIFY(!client.preparedCertificatePassword.isEmpty());
    QCOMPARE(modeOf(client.preparedCertificatePath), 0600);
}

void tst_InterfaceInit::missingCertificate()
{
    const QString missing = m_certificate.filePath(QStringLiteral("absent.p12"));
    QVERIFY(writeSettings(certificateSettings(missing)));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList{Expected::certificateReadLine(missing)});
    QVERIFY(client.preparedCertificatePath.isEmpty());
    QVERIFY(client.preparedCertificatePassword.isEmpty());
}

void tst_InterfaceInit::unusableCertificate_data()
{
    QTest::addColumn<Obstacle>("obstacle");

    QTest::newRow("directory") << &directory;
    // Opening a FIFO without a writer would block init for ever.
    QTest::newRow("FIFO") << &fifo;
    QTest::newRow("link to /dev/zero") << &linkToDevice;
    QTest::newRow("larger than 1 MiB") << &oversizedFile;
}

void tst_InterfaceInit::unusableCertificate()
{
    QFETCH(Obstacle, obstacle);

    const QString path = m_certificate.filePath(QStringLiteral("obstacle.p12"));
    QVERIFY(obstacle(path));
    const auto removal = qScopeGuard([&path] { QFile::remove(path) || QDir(path).removeRecursively(); });
    QVERIFY(writeSettings(certificateSettings(path)));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList{Expected::certificateReadLine(path)});
    QVERIFY(client.preparedCertificatePath.isEmpty());
}

void tst_InterfaceInit::boundedSettings_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("getInfoFrequency");
    QTest::addColumn<int>("intervalBetweenStatusRequests");
    QTest::addColumn<QStringList>("warnings");

    const auto notPositive = [](const char *key) {
        return QStringLiteral("Значение %1 должно быть больше нуля, взято значение по умолчанию").arg(QLatin1String(key));
    };
    const QString timeoutLimited = QStringLiteral("Таймаут обращения к серверу ограничен 120 сек");
    // Periods of 0 or less made a polling loop send its requests back to back.
    QTest::newRow("frequency 0") << Settings{{"getInfoFrequency", "0"}} << 10 << 10000 << 5
                                 << QStringList{notPositive("getInfoFrequency")};
    QTest::newRow("frequency negative") << Settings{{"getInfoFrequency", "-4"}} << 10 << 10000 << 5
                                        << QStringList{notPositive("getInfoFrequency")};
    QTest::newRow("interval 0") << Settings{{"intervalBetweenStatusRequests", "0"}} << 10 << 10000 << 5
                                << QStringList{notPositive("intervalBetweenStatusRequests")};
    QTest::newRow("interval negative") << Settings{{"intervalBetweenStatusRequests", "-1"}} << 10 << 10000 << 5
                                       << QStringList{notPositive("intervalBetweenStatusRequests")};
    // libcurl reads 0 as no timeout at all.
    QTest::newRow("timeout 0") << Settings{{"timeout", "0"}} << 10 << 10000 << 5 << QStringList{notPositive("timeout")};
    QTest::newRow("timeout negative") << Settings{{"timeout", "-10"}} << 10 << 10000 << 5
                                      << QStringList{notPositive("timeout")};
    QTest::newRow("timeout at the limit") << Settings{{"timeout", "120"}} << 120 << 10000 << 5 << QStringList();
    QTest::newRow("timeout past the limit") << Settings{{"timeout", "121"}} << 120 << 10000 << 5
                                            << QStringList{timeoutLimited};
    QTest::newRow("timeout of a year") << Settings{{"timeout", "31536000"}} << 120 << 10000 << 5
                                       << QStringList{timeoutLimited};
    QTest::newRow("smallest periods") << Settings{{"getInfoFrequency", "1"}, {"intervalBetweenStatusRequests", "1"},
                                                  {"timeout", "1"}}
                                      << 1 << 1000 << 1 << QStringList();
}

void tst_InterfaceInit::boundedSettings()
{
    QFETCH(Settings, settings);
    QFETCH(int, timeout);
    QFETCH(int, getInfoFrequency);
    QFETCH(int, intervalBetweenStatusRequests);
    QFETCH(QStringList, warnings);

    QVERIFY(writeSettings(settings));
    const LogCapture log;
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(client.timeout, timeout);
    QCOMPARE(client.getInfoFrequency, getInfoFrequency);
    QCOMPARE(client.intervalBetweenStatusRequests, intervalBetweenStatusRequests);
    QCOMPARE(log.messages(Log4Qt::Level::WARN_INT), warnings);
    QVERIFY(log.lines().contains("dedurur DEBUG " + Expected::timeoutLine(timeout)));
}

void tst_InterfaceInit::converterMissing()
{
    QTemporaryDir emptyBin;
    QVERIFY(writeSettings(certificateSettings(m_modern)));
    const LogCapture log;
    TestableInterface client;
    {
        const PathOverride path(emptyBin.path());
        client.init(QStringLiteral("dedurur"), true);
    }

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList{Expected::certificateGenerationLine()});
    QCOMPARE(modeOf(client.preparedCertificatePath), 0600);
}

void tst_InterfaceInit::brokenConverter_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<qint64>("clockStep");
    QTest::addColumn<int>("runs");

    QTest::newRow("crashing") << QByteArray("kill -9 $$") << qint64(0) << 2;
    // Every look at the clock after the start finds the 30 s spent: killed, and not tried again.
    QTest::newRow("hanging") << QByteArray("exec sleep 60") << qint64(30000) << 1;
}

void tst_InterfaceInit::brokenConverter()
{
    QFETCH(QByteArray, script);
    QFETCH(qint64, clockStep);
    QFETCH(int, runs);

    QVERIFY(writeSettings(certificateSettings(m_modern)));
    const LogCapture log;
    TestableInterface client;
    {
        const FakeOpenssl openssl(script);
        QVERIFY(openssl.isValid());
        std::unique_ptr<SteppingClock> clock;
        if (clockStep > 0)
            clock = std::make_unique<SteppingClock>(clockStep);
        client.init(QStringLiteral("dedurur"), true);
        QCOMPARE(openssl.runs().size(), runs);
    }

    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList{Expected::certificateGenerationLine()});
    QVERIFY(isEncodedNumber(client.preparedCertificatePassword));
    QCOMPARE(modeOf(client.preparedCertificatePath), 0600);
}

void tst_InterfaceInit::secondInitReplacesFile()
{
    QVERIFY(writeSettings(certificateSettings(m_modern)));
    TestableInterface client;

    client.init(QStringLiteral("dedurur"), true);
    const QString first = client.preparedCertificatePath;
    const QString firstPassPhrase = client.preparedCertificatePassword;
    QVERIFY(QFile::exists(first));

    QVERIFY(writeSettings(certificateSettings(m_legacy)));
    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(client.certificatePath, m_legacy);
    QVERIFY(client.preparedCertificatePath != first);
    QVERIFY(client.preparedCertificatePassword != firstPassPhrase);
    QVERIFY(!QFile::exists(first));
    QVERIFY(keyOpensWith(client.preparedCertificatePath, client.preparedCertificatePassword));
}

void tst_InterfaceInit::failedSecondInitKeepsFile()
{
    QVERIFY(writeSettings(certificateSettings(m_modern)));
    TestableInterface client;
    client.init(QStringLiteral("dedurur"), true);
    const QString first = client.preparedCertificatePath;
    const QString firstPassPhrase = client.preparedCertificatePassword;

    QVERIFY(writeSettings(certificateSettings(m_certificate.filePath(QStringLiteral("absent.p12")))));
    client.init(QStringLiteral("dedurur"), true);

    QCOMPARE(client.preparedCertificatePath, first);
    QCOMPARE(client.preparedCertificatePassword, firstPassPhrase);
    QVERIFY(keyOpensWith(first, firstPassPhrase));
}

void tst_InterfaceInit::fileGoesWithClient()
{
    QVERIFY(writeSettings(certificateSettings(m_modern)));
    QString path;
    {
        TestableInterface client;
        client.init(QStringLiteral("dedurur"), true);
        path = client.preparedCertificatePath;
        QVERIFY(QFile::exists(path));
    }
    QVERIFY(!QFile::exists(path));
}

void tst_InterfaceInit::nothingSecretLogged()
{
    Settings settings = certificateSettings(m_modern);
    settings.insert(QStringLiteral("clientId"), QStringLiteral("merchant-id"));
    settings.insert(QStringLiteral("clientSecret"), clientSecret);
    settings.insert(QStringLiteral("url"), QStringLiteral("https://bank.test"));
    QVERIFY(writeSettings(settings));
    const LogCapture log;
    TestableInterface client;
    client.init(QStringLiteral("dedurur"), true);
    settings.insert(QStringLiteral("certificatePassword"), QStringLiteral("wrong"));
    QVERIFY(writeSettings(settings));
    client.init(QStringLiteral("dedurur"), true);

    RestClientScript script;
    script.addReply(jsonObject(R"({"access_token":"access-T0ken"})"));
    script.addReply(jsonObject(R"({"error_code":"5","error_description":"Отказ"})"));
    QJsonObject body;
    client.sendPostRequest(QStringLiteral("/qr/order/v3/status"), QStringLiteral("scope"), body);
    const QString basic = QString::fromLatin1(QByteArray("merchant-id:" + clientSecret.toLatin1()).toBase64());

    const QStringList lines = log.lines();
    QVERIFY(lines.size() >= 5);
    for (const QString &secret : {clientSecret, p12Password, client.preparedCertificatePassword,
                                  QStringLiteral("access-T0ken"), basic}) {
        for (const QString &line : lines)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(tst_InterfaceInit)
#include "tst_interfaceinit.moc"
