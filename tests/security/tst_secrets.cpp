#include "kestroposrunner.h"
#include "pluginprocessor.h"

#include "banksandbox.h"
#include "configroot.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuesender.h"
#include "terminal/console.h"
#include "processing/abstractpaymentprocessing.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString creationPath = QStringLiteral("/qr/order/v3/creation");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString revocationPath = QStringLiteral("/qr/order/v3/revocation");
const QString scannedPayload =
    QStringLiteral("https://qr.nspk.ru/BD1000AB12CD34EF56AB78CD90EF12AB3?type=01&bank=100000000111");

// Stands in for the converter on PATH: notes how it was called, then runs the real one.
const QString converterShim = QStringLiteral(
    "#!/bin/sh\n"
    "{\n"
    "    printf 'arguments\\0'\n"
    "    printf '%s\\0' \"$@\"\n"
    "    printf 'environment\\0'\n"
    "    env -0\n"
    "    printf 'end\\0'\n"
    "} >>'%1'\n"
    "exec '%2' \"$@\"\n");

// A value that must not be found, and what to call it when it is; the value itself is never printed.
struct Secret
{
    QString name;
    QByteArray value;
};

// One run of the converter as the shim saw it.
struct ConverterCall
{
    QStringList arguments;
    QHash<QString, QString> environment;

    // The texts that follow an option, in order ("-out" gives the output files).
    QStringList valuesOf(const QString &option) const
    {
        QStringList values;
        for (int i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments.at(i) == option)
                values << arguments.at(i + 1);
        }
        return values;
    }

    // The pass phrases behind "-passin" or "-passout", wherever the converter was told to find them.
    QStringList passPhrases(const QString &option) const
    {
        QStringList phrases;
        for (const QString &source : valuesOf(option)) {
            if (source.startsWith(QLatin1String("env:")))
                phrases << environment.value(source.mid(4));
            else if (source.startsWith(QLatin1String("pass:")))
                phrases << source.mid(5);
        }
        return phrases;
    }
};

QList<ConverterCall> readConverterCalls(const QString &recordPath)
{
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QList<ConverterCall> calls;
    ConverterCall call;
    enum { Outside, Arguments, Environment } part = Outside;
    for (const QByteArray &field : record.readAll().split('\0')) {
        if (field == "arguments") {
            call = ConverterCall();
            part = Arguments;
        } else if (field == "environment") {
            part = Environment;
        } else if (field == "end") {
            calls << call;
            part = Outside;
        } else if (part == Arguments) {
            call.arguments << QString::fromLocal8Bit(field);
        } else if (part == Environment) {
            const int equals = field.indexOf('=');
            call.environment.insert(QString::fromLocal8Bit(field.left(equals)),
                                    QString::fromLocal8Bit(field.mid(equals + 1)));
        }
    }
    return calls;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything of an answer that the host shows or keeps.
QByteArray answerText(const PaymentProcessingAnswer &answer)
{
    QStringList fields{answer.getMessage().key(), answer.getMessage().ru(), answer.getQrCode(), answer.getRRN(),
                       answer.getAuthorizationCode(), answer.getAdditionalData()};
    for (const tr::Tr &detail : answer.getMessage().nested())
        fields << detail.key() << detail.ru();
    return fields.join(QLatin1Char('\n')).toUtf8();
}

PaymentProcessingRequest hostRequest(PaymentProcessingRequest::Type type, int amount)
{
    PaymentProcessingRequest request;
    request.setRequestType(type);
    request.setAmount(amount);
    request.setDocumentId(QStringLiteral("1001"));
    request.setDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    return request;
}

} // namespace

/*
 * A day at the till through the loaded plugin, with every line logged at debug
 * level and the certificate converter watched: afterwards no log line, no file
 * the plugin wrote, no answer and no argument of the converter holds a secret of
 * the merchant or of the exchanges.
 */
class tst_Secrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyLineWasLogged();
    void failedExchangesWereLoggedAtWarn_data();
    void failedExchangesWereLoggedAtWarn();
    void converterWasWatched();
    void preparedKeyIsEncrypted();
    void tokensAreKnown();
    void noSecretIsWritten_data();
    void noSecretIsWritten();
    void cleanupTestCase();

private:
    QString scratchPath(const QString &name) const { return m_scratch.filePath(name); }
    bool installConverterShim();
    PaymentProcessingAnswer answered(const PaymentProcessingAnswer &answer);
    void payByMerchantQrCodeAndReturnPart();
    void payByScannedCodeAndCancel();
    void cancelInQueue();
    void deliverQueue();
    void failToPay();
    void runInstallationChecks();
    QList<Secret> secrets() const;
    QStringList tokens() const;
    QList<ConverterCall> converterCalls() const;
    QStringList preparedCertificates() const;
    void addFileRows(const char *place, const QString &directory, const QStringList &left) const;

    QTemporaryDir m_scratch;
    const ConfigRoot m_root;
    QString m_realConverter;
    std::unique_ptr<BankSandbox> m_bank;
    PluginProcessor m_plugin;
    AbstractPaymentProcessing *m_processor = nullptr;
    const QSharedPointer<Log4Qt::ListAppender> m_logLines{new Log4Qt::ListAppender};
    QList<PaymentProcessingAnswer> m_answers;
    QByteArray m_toolOutput;
};

void tst_Secrets::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    QVERIFY(m_root.isValid());
    for (const char *folder : {"converter", "queue", "log", "work", "tmp"})
        QVERIFY(QDir(m_scratch.path()).mkpath(QLatin1String(folder)));

    const QString clientSecret = QStringLiteral("merchant-secret-") + QUuid::createUuid().toString(QUuid::Id128);
    m_bank = std::make_unique<BankSandbox>(QStringList{QStringLiteral("--client-id"), QStringLiteral("merchant-7731"),
                                                       QStringLiteral("--client-secret"), clientSecret});
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    // Only after the sandbox has made its keys, so that the shim sees the plugin's conversions alone.
    QVERIFY(installConverterShim());

    qputenv("KESTRO_LOG_LEVEL", "debug");
    qputenv("KESTRO_LOG_FILE", QFile::encodeName(scratchPath(QStringLiteral("log/kestro.log"))));
    qputenv("KESTRO_QUEUE_DB", QFile::encodeName(scratchPath(QStringLiteral("queue/queue.sqlite"))));
    // Temporary files and files under relative names land where the scan below looks.
    qputenv("TMPDIR", QFile::encodeName(scratchPath(QStringLiteral("tmp"))));
    QVERIFY(QDir::setCurrent(scratchPath(QStringLiteral("work"))));
    Log4Qt::LogManager::rootLogger()->addAppender(m_logLines);

    m_processor = m_plugin.start(m_root, *m_bank);
    QVERIFY2(m_processor, qPrintable(m_plugin.errorString()));

    payByMerchantQrCodeAndReturnPart();
    if (QTest::currentTestFailed())
        return;
    payByScannedCodeAndCancel();
    if (QTest::currentTestFailed())
        return;
    cancelInQueue();
    if (QTest::currentTestFailed())
        return;
    deliverQueue();
    if (QTest::currentTestFailed())
        return;
    failToPay();
    if (QTest::currentTestFailed())
        return;
    runInstallationChecks();
}

bool tst_Secrets::installConverterShim()
{
    m_realConverter = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString record = scratchPath(QStringLiteral("converter/calls"));
    if (m_realConverter.isEmpty() || record.contains(QLatin1Char('\'')) || m_realConverter.contains(QLatin1Char('\'')))
        return false;
    QFile shim(scratchPath(QStringLiteral("converter/openssl")));
    if (!shim.open(QIODevice::WriteOnly) || shim.write(converterShim.arg(record, m_realConverter).toUtf8()) < 0)
        return false;
    shim.close();
    if (!shim.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    qputenv("PATH", QFile::encodeName(scratchPath(QStringLiteral("converter"))) + ':' + qgetenv("PATH"));
    return true;
}

PaymentProcessingAnswer tst_Secrets::answered(const PaymentProcessingAnswer &answer)
{
    m_answers << answer;
    return answer;
}

void tst_Secrets::payByMerchantQrCodeAndReturnPart()
{
    const PaymentProcessingAnswer qrCode =
        answered(m_processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 15000)));
    QVERIFY2(qrCode.isSuccess(), qPrintable(qrCode.getMessage().ru()));
    const QString orderId = qrCode.getRRN();
    QVERIFY(!answered(m_processor->getPaymentByQRCodeStatus(orderId)).isSuccess());

    QVERIFY(m_bank->pay(orderId));
    // The first status answer breaks off halfway; the client asks again and sees the payment.
    QVERIFY(m_bank->addFault({{"endpoint", statusPath}, {"kind", "reset"}}));
    const PaymentProcessingAnswer paid = answered(m_processor->getPaymentByQRCodeStatus(orderId));
    QVERIFY2(paid.isSuccess(), qPrintable(paid.getMessage().ru()));

    PaymentProcessingRequest partReturn = hostRequest(PaymentProcessingRequest::Return, 5000);
    partReturn.setRrn(paid.getRRN());
    const PaymentProcessingAnswer returned = answered(m_processor->payment(partReturn));
    QVERIFY2(returned.isSuccess(), qPrintable(returned.getMessage().ru()));
}

void tst_Secrets::payByScannedCodeAndCancel()
{
    PaymentProcessingRequest payment = hostRequest(PaymentProcessingRequest::Payment, 7000);
    payment.setCardNumber(scannedPayload);
    const PaymentProcessingAnswer paid = answered(m_processor->payment(payment));
    QVERIFY2(paid.isSuccess(), qPrintable(paid.getMessage().ru()));

    PaymentProcessingRequest cancel = hostRequest(PaymentProcessingRequest::Cancel, 7000);
    cancel.setRrn(paid.getRRN());
    const PaymentProcessingAnswer cancelled = answered(m_processor->cancel(cancel));
    QVERIFY2(cancelled.isSuccess(), qPrintable(cancelled.getMessage().ru()));
}

void tst_Secrets::cancelInQueue()
{
    const PaymentProcessingAnswer qrCode =
        answered(m_processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 3000)));
    QVERIFY2(qrCode.isSuccess(), qPrintable(qrCode.getMessage().ru()));

    PaymentProcessingRequest cancel = hostRequest(PaymentProcessingRequest::Cancel, 3000);
    cancel.setRrn(qrCode.getRRN());
    m_processor->cancelPaymentByQRCodeInQueue(cancel);
    QCOMPARE(DBQueueBroker(scratchPath(QStringLiteral("queue/queue.sqlite"))).getPendingMessages().size(), 1);
}

// The host's sender delivers the queued cancellation after one refused attempt; both outcomes are logged,
// beside the HTTP client's line of each exchange.
void tst_Secrets::deliverQueue()
{
    DBQueueBroker broker(scratchPath(QStringLiteral("queue/queue.sqlite")));
    Console console(true);
    QVERIFY(m_bank->addFault({{"endpoint", revocationPath}, {"kind", "error_code"}, {"error_code", "200002"},
                              {"error_description", "Order cannot be revoked"}}));
    QCOMPARE(QueueSender(broker, console).run(), int(ExitRefused));
    QCOMPARE(QueueSender(broker, console).run(), int(ExitSuccess));
    QCOMPARE(broker.countPending(), 0);
    const QList<Log4Qt::LoggingEvent> events = m_logLines->list();
    QCOMPARE(std::count_if(events.cbegin(), events.cend(),
                           [](const Log4Qt::LoggingEvent &event) {
                               return event.loggerName() == QLatin1String("queuesender")
                                      && event.message().startsWith(QLatin1String("message "));
                           }),
             2);
}

void tst_Secrets::failToPay()
{
    PaymentProcessingRequest declined = hostRequest(PaymentProcessingRequest::Payment, 2000);
    declined.setCardNumber(scannedPayload + QStringLiteral("&DECLINE"));
    QVERIFY(!answered(m_processor->payment(declined)).isSuccess());

    QVERIFY(m_bank->addFault({{"endpoint", tokenPath}, {"kind", "http"}, {"status", 401}, {"json", true},
                              {"error_code", "100401"}, {"error_description", "Wrong client credentials"}}));
    QVERIFY(!answered(m_processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 2000))).isSuccess());

    QVERIFY(m_bank->addFault({{"endpoint", creationPath}, {"kind", "reset"}}));
    QVERIFY(!answered(m_processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 2000))).isSuccess());
}

// kestro-pos's check and info show the configuration and the certificate, and ask for a token per scope.
void tst_Secrets::runInstallationChecks()
{
    // Its conversions and log lines are kept apart from the plugin's, which the tests above count.
    KestroPosRunner runner(QStringLiteral(KESTRO_POS_BINARY));
    runner.setEnvironment(QStringLiteral("PATH"), qEnvironmentVariable("PATH").section(QLatin1Char(':'), 1));
    runner.setEnvironment(QStringLiteral("KESTRO_LOG_FILE"), scratchPath(QStringLiteral("work/kestro-pos.log")));
    for (const QStringList &arguments : {QStringList{QStringLiteral("check")},
                                         QStringList{QStringLiteral("--json"), QStringLiteral("check")},
                                         QStringList{QStringLiteral("info")},
                                         QStringList{QStringLiteral("--json"), QStringLiteral("info")}}) {
        const KestroPosRunner::Run run = runner.run(arguments);
        QVERIFY(run.exitCode >= 0);
        m_toolOutput += run.out + run.err;
    }
    QVERIFY2(m_toolOutput.contains("ok      token         order.revoke: granted"), m_toolOutput.constData());
}

void tst_Secrets::everyLineWasLogged()
{
    const QList<Log4Qt::LoggingEvent> events = m_logLines->list();
    const auto isDebug = [](const Log4Qt::LoggingEvent &event) { return event.level() == Log4Qt::Level::DEBUG_INT; };
    QVERIFY(std::any_of(events.cbegin(), events.cend(), isDebug));
    const QByteArray logFile = fileContents(scratchPath(QStringLiteral("log/kestro.log")));
    QCOMPARE(logFile.count('\n'), events.size());
    QVERIFY(logFile.contains(" DEBUG dedurur "));
}

void tst_Secrets::failedExchangesWereLoggedAtWarn_data()
{
    QTest::addColumn<QString>("endpoint");
    // A pattern of the line's outcome.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("declined payment")
        << QStringLiteral("/qr/v1/pay") << QStringLiteral("order_id [0-9a-f]{32}, error_code 200005");
    QTest::newRow("refused credentials") << tokenPath << QStringLiteral("HTTP 401");
    QTest::newRow("reset connection") << creationPath << QStringLiteral(", curl \\d+: ");
    QTest::newRow("queued revocation refused")
        << revocationPath << QStringLiteral("order_id [0-9a-f]{32}, error_code 200002");
}

// The warn lines of the HTTP client are among the lines scanned below.
void tst_Secrets::failedExchangesWereLoggedAtWarn()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, outcome);

    const QRegularExpression pattern(QRegularExpression::escape(endpoint)
                                     + QStringLiteral(": HTTP \\d+, \\d+ мс, RqUID [0-9a-f]{32}, .*") + outcome);
    const QList<Log4Qt::LoggingEvent> events = m_logLines->list();
    const auto isFailure = [&](const Log4Qt::LoggingEvent &event) {
        return event.level() == Log4Qt::Level::WARN_INT && pattern.match(event.message()).hasMatch();
    };
    QVERIFY(std::any_of(events.cbegin(), events.cend(), isFailure));
}

void tst_Secrets::converterWasWatched()
{
    const QList<ConverterCall> calls = converterCalls();
    QVERIFY(!calls.isEmpty());
    for (const ConverterCall &call : calls) {
        QCOMPARE(call.arguments.value(0), QStringLiteral("pkcs12"));
        QCOMPARE(call.passPhrases(QStringLiteral("-passin")), QStringList{m_bank->p12Password()});
        QCOMPARE(call.passPhrases(QStringLiteral("-passout")).size(), 1);
    }

    // The pass phrase seen by the converter is the one that opens the prepared key.
    const auto kept = std::find_if(calls.crbegin(), calls.crend(), [](const ConverterCall &call) {
        return QFileInfo::exists(call.valuesOf(QStringLiteral("-out")).value(0));
    });
    QVERIFY(kept != calls.crend());
    const ConverterCall &last = *kept;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PREPARED_PASS_PHRASE"),
                       last.passPhrases(QStringLiteral("-passout")).value(0));
    QProcess keyCheck;
    keyCheck.setProcessEnvironment(environment);
    keyCheck.start(m_realConverter,
                   {QStringLiteral("pkey"), QStringLiteral("-in"), last.valuesOf(QStringLiteral("-out")).value(0),
                    QStringLiteral("-passin"), QStringLiteral("env:PREPARED_PASS_PHRASE"), QStringLiteral("-noout")});
    QVERIFY(keyCheck.waitForFinished());
    QCOMPARE(keyCheck.exitStatus(), QProcess::NormalExit);
    QCOMPARE(keyCheck.exitCode(), 0);
}

void tst_Secrets::preparedKeyIsEncrypted()
{
    const QStringList certificates = preparedCertificates();
    QVERIFY(!certificates.isEmpty());
    for (const QString &path : certificates) {
        const QByteArray pem = fileContents(path);
        QVERIFY2(pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"), qPrintable(path));
        // Every private key block of the file, its beginning and its end, is an encrypted one.
        QCOMPARE(pem.count("PRIVATE KEY-----"), pem.count("ENCRYPTED PRIVATE KEY-----"));
    }
}

void tst_Secrets::tokensAreKnown()
{
    // Every token request was answered with a token, except the one the bank refused.
    QCOMPARE(tokens().size(), m_bank->requestCount(tokenPath) - 1);
}

void tst_Secrets::noSecretIsWritten_data()
{
    QTest::addColumn<QByteArray>("text");

    QStringList lines;
    const QList<Log4Qt::LoggingEvent> events = m_logLines->list();
    for (const Log4Qt::LoggingEvent &event : events)
        lines << event.message();
    QTest::newRow("log lines") << lines.join(QLatin1Char('\n')).toUtf8();

    QByteArray answers;
    for (const PaymentProcessingAnswer &answer : qAsConst(m_answers))
        answers += answerText(answer) + '\n';
    QTest::newRow("answers to the host") << answers;
    QTest::newRow("kestro-pos check and info") << m_toolOutput;

    const QList<ConverterCall> calls = converterCalls();
    for (int i = 0; i < calls.size(); ++i) {
        QTest::addRow("converter arguments, run %d", i + 1)
            << calls.at(i).arguments.join(QLatin1Char('\n')).toUtf8();
    }

    // The host's configuration file holds the merchant's credentials by design; the host wrote it, not the plugin.
    addFileRows("configuration root", m_root.path(),
                {m_root.filePath(QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf"))});
    // The shim's record is this test's own. The queue's database is left out: the queued descriptor
    // carries the certificate password and the token requests' Basic credentials by its format, as
    // the host's sender needs them to deliver the cancellation later.
    addFileRows("scratch", m_scratch.path(),
                {scratchPath(QStringLiteral("converter")), scratchPath(QStringLiteral("queue"))});
    const QStringList certificates = preparedCertificates();
    for (int i = 0; i < certificates.size(); ++i)
        QTest::addRow("prepared certificate %d", i + 1) << fileContents(certificates.at(i));
}

void tst_Secrets::noSecretIsWritten()
{
    QFETCH(QByteArray, text);

    for (const Secret &secret : secrets()) {
        QVERIFY2(!secret.value.isEmpty(), qPrintable(secret.name));
        const int at = text.indexOf(secret.value);
        if (at >= 0)
            QFAIL(qPrintable(QStringLiteral("%1 on line %2").arg(secret.name).arg(text.left(at).count('\n') + 1)));
    }
}

void tst_Secrets::cleanupTestCase()
{
    Log4Qt::LogManager::rootLogger()->removeAppender(m_logLines);
}

QList<Secret> tst_Secrets::secrets() const
{
    const QByteArray credentials = (m_bank->clientId() + QLatin1Char(':') + m_bank->clientSecret()).toUtf8();
    QList<Secret> found{
        {QStringLiteral("the client secret"), m_bank->clientSecret().toUtf8()},
        {QStringLiteral("the Basic credentials"), credentials},
        {QStringLiteral("the Basic credentials in Base64"), credentials.toBase64()},
        {QStringLiteral("the certificate password"), m_bank->p12Password().toUtf8()},
    };
    const QStringList issued = tokens();
    for (int i = 0; i < issued.size(); ++i)
        found << Secret{QStringLiteral("access token %1").arg(i + 1), issued.at(i).toUtf8()};
    const QList<ConverterCall> calls = converterCalls();
    for (int i = 0; i < calls.size(); ++i) {
        for (const QString &phrase : calls.at(i).passPhrases(QStringLiteral("-passout")))
            found << Secret{QStringLiteral("the pass phrase of conversion %1").arg(i + 1), phrase.toUtf8()};
    }
    return found;
}

QList<ConverterCall> tst_Secrets::converterCalls() const
{
    return readConverterCalls(scratchPath(QStringLiteral("converter/calls")));
}

QStringList tst_Secrets::tokens() const
{
    QStringList issued;
    const QJsonArray list = m_bank->control("GET", QStringLiteral("/control/tokens")).array();
    for (const QJsonValue &token : list)
        issued << token.toString();
    return issued;
}

QStringList tst_Secrets::preparedCertificates() const
{
    // The queue sender's converter removes its file once the delivery is over; the plugin's stays while it lives.
    QStringList paths;
    for (const ConverterCall &call : converterCalls()) {
        for (const QString &path : call.valuesOf(QStringLiteral("-out"))) {
            if (QFileInfo::exists(path))
                paths << path;
        }
    }
    paths.removeDuplicates();
    return paths;
}

void tst_Secrets::addFileRows(const char *place, const QString &directory, const QStringList &left) const
{
    const QDir base(directory);
    QDirIterator files(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const auto isLeftOut = [&path](const QString &place) {
            return path == place || path.startsWith(place + QLatin1Char('/'));
        };
        if (std::none_of(left.cbegin(), left.cend(), isLeftOut))
            QTest::addRow("%s/%s", place, qPrintable(base.relativeFilePath(path))) << fileContents(path);
    }
}

QTEST_GUILESS_MAIN(tst_Secrets)

#include "tst_secrets.moc"
