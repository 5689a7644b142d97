/*
 * Drives RestClient through real HTTPS exchanges with a BankSandbox and compares both ends: what
 * the client reports and what the sandbox logged. initTestCase() starts the shared sandbox, names
 * its CA bundle in the environment and makes the client's PEM file; init() then resets the sandbox
 * before every test row. The _data slots give the rows, the slot of the same name posts one
 * request and checks error code, message and reply. Tests that need another server certificate or
 * an undisturbed handshake count start a sandbox of their own.
 */
#include "banksandbox.h"
#include "restclient.h"
#include "scopedenvironment.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"
#include "log4qt/varia/listappender.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <thread>

#include <fcntl.h>

using Headers = QHash<QString, QString>;
// QTest::addColumn() and QFETCH need a metatype for the types they store. These two serve as
// column types below and have to be declared by hand, while Qt registers a QHash of known types
// such as Headers by itself.
Q_DECLARE_METATYPE(Log4Qt::Level)
Q_DECLARE_METATYPE(RestClient::AbortCheck)

namespace {

// Environment variable that names the CA bundle for the client. Several tests override it for a
// short scope with ScopedEnvironment, so its value has to be in place before the client posts.
const char caBundleVariable[] = "KESTRO_CA_BUNDLE";
// Encrypts the private key that initTestCase() writes and unlocks it again in configure(). It is
// also one of the secrets that must not turn up in a log line.
const QString pemPassPhrase = QStringLiteral("pem pass phrase of the tests");
const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString statusScope = QStringLiteral("https://api.sberbank.ru/qr/order.status");

// Every message of the client, key and Russian text; "%1" stands for the detail.
QString expectedText(const QString &key)
{
    // The table is built once, at the first call. An unknown key gives an empty string, which
    // matchesMessage() counts as a mismatch.
    static const Headers texts = {
        {QStringLiteral("restClientTransportError"), QStringLiteral("Ошибка соединения с сервером: %1")},
        {QStringLiteral("restClientTimeout"), QStringLiteral("Превышено время ожидания ответа сервера")},
        {QStringLiteral("restClientHttpError"), QStringLiteral("Сервер вернул ошибку HTTP %1")},
        {QStringLiteral("restClientCertificateError"), QStringLiteral("Не удалось загрузить сертификат клиента: %1")},
        {QStringLiteral("restClientServerCertificateError"),
         QStringLiteral("Сертификат сервера не прошёл проверку: %1")},
        {QStringLiteral("restClientResponseTooLarge"), QStringLiteral("Ответ сервера длиннее %1 байт")},
        {QStringLiteral("restClientUnsupportedUrl"), QStringLiteral("Адрес сервера не является адресом HTTPS: %1")},
        {QStringLiteral("restClientInvalidHeader"), QStringLiteral("Недопустимое имя или значение заголовка запроса")},
        {QStringLiteral("restClientCaBundleError"), QStringLiteral("Не удалось прочитать файл сертификатов УЦ: %1")},
        {QStringLiteral("restClientAborted"), QStringLiteral("Обмен с сервером прерван по запросу")},
    };
    return texts.value(key);
}

// Compares key and Russian text, leaving the detail open. The text is escaped first so that its
// own punctuation is taken literally, and the pattern is anchored so that nothing may stand before
// or after it.
bool matchesMessage(const tr::Tr &message, const QString &key)
{
    QString pattern = QRegularExpression::escape(expectedText(key));
    // Escaping has turned "%1" into a backslash followed by "%1", so that is what gets replaced.
    // The 500 text then accepts "HTTP 500" at its end but not a bare "HTTP ", because ".+" wants
    // at least one character; it does not cross a line break either.
    pattern.replace(QStringLiteral("\\%1"), QStringLiteral(".+"));
    // Without the check for an empty text, a key missing from the table would give an empty
    // pattern, and a message with that key and no text would pass.
    return !expectedText(key).isEmpty() && message.key() == key
            && QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(message.ru()).hasMatch();
}

// QUuid::toString() gives braces and hyphens around 32 hex digits. Removing them leaves 32
// lowercase digits, new at every call, so a caller that needs the same value in header and body
// has to keep it.
QString newRqUid()
{
    return QUuid::createUuid().toString().remove(QRegularExpression(QStringLiteral("[{}-]"))).toLower();
}

} // namespace

// Qt Test calls a _data slot once, before init() of its first row, and then runs init() and the
// test for each row. The _data slots read addresses and credentials from m_bank, so these must
// stay the same when init() resets the sandbox.
class tst_RestClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sendsExactlyTheGivenHeadersAndBody_data();
    void sendsExactlyTheGivenHeadersAndBody();
    void mapsEachAnswerToItsErrorState_data();
    void mapsEachAnswerToItsErrorState();
    void abandonsTheExchangeWhenAsked_data();
    void abandonsTheExchangeWhenAsked();
    void refusesUntrustedServers_data();
    void refusesUntrustedServers();
    void failsWithoutAUsableClientCertificate_data();
    void failsWithoutAUsableClientCertificate();
    void refusesBadRequestsBeforeSending_data();
    void refusesBadRequestsBeforeSending();
    void failsOnAClosedPort();
    void failsOnAnUnusableCaBundle_data();
    void failsOnAnUnusableCaBundle();
    void keptConnectionsFollowTheExtraBundle();
    void reusesOneConnectionForConsecutiveClients();
    void keptConnectionIsNotInherited();
    void servesConcurrentExchanges();
    void keepsTheHeadersOfTheAnswer();
    void logsTheExchangeWithoutSecrets_data();
    void logsTheExchangeWithoutSecrets();
    void logsOnlyWhatTheAppendersTake_data();
    void logsOnlyWhatTheAppendersTake();

private:
    QUrl endpoint(const BankSandbox &bank, const QString &path) const;
    void configure(RestClient &client, int timeout = 2) const;
    Headers tokenHeaders(const BankSandbox &bank) const;
    QByteArray tokenBody() const;
    QString exchangeToken(const BankSandbox &bank) const;

    // Created in initTestCase() and released in cleanupTestCase(). The abort check of one test
    // holds a plain pointer to it, so it must not be replaced between tests.
    std::unique_ptr<BankSandbox> m_bank;
    std::unique_ptr<ScopedEnvironment> m_caBundle;
    std::unique_ptr<ScopedEnvironment> m_noProxy;
    // Holds the client's PEM file and the junk file of one test. QTemporaryDir deletes the folder
    // when the test object goes, so m_clientPem is valid just as long.
    QTemporaryDir m_certificates;
    QString m_clientPem;
};

void tst_RestClient::initTestCase()
{
    // The sandbox is reached directly, whatever proxy the environment names.
    m_noProxy = std::make_unique<ScopedEnvironment>("no_proxy", QByteArray("127.0.0.1,localhost"));
    m_bank = std::make_unique<BankSandbox>();
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    // Has to follow the start of the sandbox, which supplies the path. encodeName() turns it into
    // the bytes the file system uses, since environment values are bytes and not text.
    m_caBundle = std::make_unique<ScopedEnvironment>(caBundleVariable, QFile::encodeName(m_bank->caBundle()));
    QVERIFY(m_certificates.isValid());

    // The bank client turns the merchant's PKCS#12 file into a PEM file the same way.
    m_clientPem = m_certificates.filePath(QStringLiteral("client.pem"));
    QProcess openssl;
    // Both pass phrases reach openssl through its environment, by the "env:" arguments below, and
    // so stay out of the argument list that other processes can read.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P12_PASSWORD"), m_bank->p12Password());
    environment.insert(QStringLiteral("PEM_PASS_PHRASE"), pemPassPhrase);
    openssl.setProcessEnvironment(environment);
    // One output file receives both the certificate and the private key, which is why configure()
    // names a single file. The key is encrypted under the -passout phrase because nothing here
    // asks openssl to leave it plain.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkcs12"), QStringLiteral("-in"), m_bank->clientP12(), QStringLiteral("-out"),
                   m_clientPem, QStringLiteral("-passin"), QStringLiteral("env:P12_PASSWORD"),
                   QStringLiteral("-passout"), QStringLiteral("env:PEM_PASS_PHRASE")});
    // False also when openssl could not be started, so a machine without the tool fails here and
    // not later with a puzzling certificate error.
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    QFile pem(m_clientPem);
    QVERIFY(pem.open(QIODevice::ReadOnly));
    // An unencrypted key would load with whatever pass phrase it is given, and the rows with a
    // wrong or empty one would then test nothing.
    QVERIFY(pem.readAll().contains("ENCRYPTED PRIVATE KEY"));
}

void tst_RestClient::init()
{
    // Requests are counted from zero in every row, and some faults are set with a count of -1 and
    // do not wear off. Without the reset, one row's faults and log entries would spill into the
    // next.
    QVERIFY(m_bank->reset());
}

void tst_RestClient::cleanupTestCase()
{
    // Undoes initTestCase() in reverse order. Resetting a null pointer does nothing, so this also
    // works after an initTestCase() that stopped halfway at a failed check.
    m_caBundle.reset();
    m_bank.reset();
    m_noProxy.reset();
}

QUrl tst_RestClient::endpoint(const BankSandbox &bank, const QString &path) const
{
    return QUrl(bank.url() + path);
}

// Gives the client the working identity and a timeout in seconds. Tests of other certificates set
// the fields themselves.
void tst_RestClient::configure(RestClient &client, int timeout) const
{
    client.setTimeout(timeout);
    client.setCertificateFile(m_clientPem);
    client.setCertificatePassPhrase(pemPassPhrase);
}

// Holds a new request id at each call, so two results are not equal. A test that compares what was
// sent has to keep the one it posted.
Headers tst_RestClient::tokenHeaders(const BankSandbox &bank) const
{
    // Basic authentication takes the Base64 form of id, colon and secret: "a:b" would become
    // "YTpi".
    const QByteArray credentials = (bank.clientId() + QLatin1Char(':') + bank.clientSecret()).toUtf8();
    return {
        {QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
        {QStringLiteral("rquid"), newRqUid()},
        {QStringLiteral("x-ibm-client-id"), bank.clientId()},
        {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
        {QStringLiteral("accept"), QStringLiteral("application/json")},
    };
}

QByteArray tst_RestClient::tokenBody() const
{
    // The scope is itself an address, and its colon and slashes would be ambiguous in a form body.
    // They are sent as %3A and %2F.
    return "grant_type=client_credentials&scope=" + QUrl::toPercentEncoding(statusScope);
}

// Runs one complete token exchange with a new client under the CA bundle named at that moment. An
// empty result stands for a failed post as well as for a reply without a token, so callers just
// test for emptiness.
QString tst_RestClient::exchangeToken(const BankSandbox &bank) const
{
    RestClient client;
    configure(client);
    if (!client.post(endpoint(bank, tokenPath), tokenBody(), tokenHeaders(bank)))
        return QString();
    return client.getResponseDocument().object().value(QStringLiteral("access_token")).toString();
}

void tst_RestClient::sendsExactlyTheGivenHeadersAndBody_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QString none;
    // The one row that carries credentials and gets 200. The rows below post to the status path
    // without a bearer token and are answered 401, which does no harm: the sandbox logs them all
    // the same, and the log is what gets compared.
    QTest::newRow("token request") << none << tokenPath << tokenHeaders(*m_bank) << tokenBody() << 200;
    const QString rqUid = newRqUid();
    const Headers bare = {{QStringLiteral("RqUID"), rqUid},
                                          {QStringLiteral("x-ibm-client-id"), m_bank->clientId()}};
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("rq_uid"), rqUid}}).toJson(QJsonDocument::Compact);
    // libcurl adds an Accept header and, for a POST, a form content type unless told otherwise.
    // The row fails if either reaches the server, since the expected map has neither.
    QTest::newRow("no accept, no content type") << none << statusPath << bare << json << 401;
    Headers withEmptyValue = bare;
    // libcurl takes "name:" with nothing behind it as an order to drop the header; an empty one
    // has to be written with a semicolon. The row makes sure the header arrives, with an empty
    // value.
    withEmptyValue.insert(QStringLiteral("x-note"), QString());
    QTest::newRow("empty header value") << none << statusPath << withEmptyValue << json << 401;
    QTest::newRow("empty body") << none << statusPath << bare << QByteArray() << 401;
    // Content-Length counts bytes, not characters: this body has 19 characters but 26 bytes, as
    // each Cyrillic letter takes two and the number sign three.
    QTest::newRow("non-ASCII body") << none << statusPath << bare << QStringLiteral("{\"name\":\"Касса №1\"}").toUtf8()
                                    << 401;
    // libcurl turns user info in an address into a Basic authorization header. No such header is
    // among the expected ones, so the client has to keep it from going out.
    QTest::newRow("user info in the address") << "user:secret" << statusPath << bare << json << 401;
}

void tst_RestClient::sendsExactlyTheGivenHeadersAndBody()
{
    QFETCH(QString, userInfo);
    QFETCH(QString, path);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    QUrl url = endpoint(*m_bank, path);
    url.setUserInfo(userInfo);
    RestClient client;
    configure(client);
    // The result is not checked because a 401 makes post() fail by design; the status below tells
    // whether the server answered as the row expects.
    client.post(url, body, headers);
    QCOMPARE(client.getHttpStatus(), status);

    const QJsonArray log = m_bank->log();
    // Exactly one entry: neither a repeated request nor an extra one may reach the server.
    QCOMPARE(log.size(), 1);
    const QJsonObject request = log.first().toObject();
    QCOMPARE(request.value(QStringLiteral("path")).toString(), path);
    QCOMPARE(request.value(QStringLiteral("body")).toString(), QString::fromUtf8(body));

    QVariantMap expected;
    // Names are compared in lower case, so "RqUID" is looked up as "rquid". The whole map is
    // compared afterwards, and a header the client added on its own fails the test just like a
    // missing one.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QString name = it.key().toLower();
        // The sandbox masks credentials in its log.
        expected.insert(name, name == QLatin1String("authorization") ? QStringLiteral("Basic ***") : it.value());
    }
    // Host and Content-Length are the two headers the client may add to those it was given.
    expected.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1:%1").arg(m_bank->port()));
    expected.insert(QStringLiteral("content-length"), QString::number(body.size()));
    QCOMPARE(request.value(QStringLiteral("headers")).toObject().toVariantMap(), expected);
}

// Error codes come from two ranges: an answer outside success gives its HTTP status, such as 503,
// and a failed transfer gives a libcurl code, such as 28 for a timeout. Zero means that post()
// succeeded.
void tst_RestClient::mapsEachAnswerToItsErrorState_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<qint64>("maximumResponseSize");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("messageKey");
    // A member the reply object must have; empty when the object must be empty.
    QTest::addColumn<QString>("replyMember");

    // The extra settings are copied first and the common ones written over them, so a row cannot
    // change endpoint, kind or count through the extra object.
    const auto fault = [](const QString &kind, const QJsonObject &extra = QJsonObject()) {
        QJsonObject object = extra;
        object.insert(QStringLiteral("endpoint"), QStringLiteral("*"));
        object.insert(QStringLiteral("kind"), kind);
        // Every attempt fails, also libcurl's own retry on a fresh connection.
        object.insert(QStringLiteral("count"), -1);
        return object;
    };
    // Zero tells the test to leave the client's own size bound untouched.
    const qint64 standard = 0;
    const QString none;

    QTest::newRow("answer") << QJsonObject() << 2 << standard << 0 << none << "access_token";
    QTest::newRow("delay under the timeout")
            << fault(QStringLiteral("delay"), {{QStringLiteral("seconds"), 0.3}}) << 2 << standard << 0 << none
            << "access_token";
    // The server would stay silent for 30 seconds against a timeout of 1, so the client itself has
    // to end the exchange; the test allows it less than 2 seconds.
    QTest::newRow("stall past the timeout")
            << fault(QStringLiteral("stall"), {{QStringLiteral("seconds"), 30}}) << 1 << standard << 28
            << "restClientTimeout" << none;
    QTest::newRow("closed before the answer")
            << fault(QStringLiteral("close")) << 2 << standard << 52 << "restClientTransportError" << none;
    QTest::newRow("reset mid-body")
            << fault(QStringLiteral("reset")) << 2 << standard << 56 << "restClientTransportError" << none;
    // A JSON body stays readable although the exchange counts as failed, since the bank explains
    // its refusal there. The same status with plain text leaves an empty reply object.
    QTest::newRow("500 with JSON")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 500}, {QStringLiteral("json"), true}}) << 2
            << standard << 500 << "restClientHttpError" << "error_code";
    QTest::newRow("500 with text")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 500}, {QStringLiteral("json"), false}}) << 2
            << standard << 500 << "restClientHttpError" << none;
    QTest::newRow("503 with JSON")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 503}, {QStringLiteral("json"), true}}) << 2
            << standard << 503 << "restClientHttpError" << "error_description";
    QTest::newRow("503 with text")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 503}, {QStringLiteral("json"), false}}) << 2
            << standard << 503 << "restClientHttpError" << none;
    // A redirection whose body reads like an answer is still not one.
    QTest::newRow("302 with JSON")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 302}, {QStringLiteral("json"), true}}) << 2
            << standard << 302 << "restClientHttpError" << "error_code";
    QTest::newRow("301 with text")
            << fault(QStringLiteral("http"), {{QStringLiteral("status"), 301}, {QStringLiteral("json"), false}}) << 2
            << standard << 301 << "restClientHttpError" << none;
    // This row and the next two show that a 200 without a JSON object is no error to the client.
    // Callers get code 0 and an empty reply, and have to check for the members they need.
    QTest::newRow("200 with text") << fault(QStringLiteral("text")) << 2 << standard << 0 << none << none;
    QTest::newRow("200 with an array") << fault(QStringLiteral("array")) << 2 << standard << 0 << none << none;
    QTest::newRow("200 with nothing") << fault(QStringLiteral("empty")) << 2 << standard << 0 << none << none;
    QTest::newRow("10 MB answer") << fault(QStringLiteral("large")) << 5 << standard << 0 << none << "padding";
    // The same large answer that passes in the row above is cut off once the bound is 1048576
    // bytes, and nothing of it may be left in the reply.
    QTest::newRow("answer beyond the bound")
            << fault(QStringLiteral("large")) << 5 << qint64(1024 * 1024) << 63 << "restClientResponseTooLarge"
            << none;
    // An error_code inside a 200 answer is the bank's verdict and not a failed exchange: post()
    // returns true and leaves the judgement to the caller.
    QTest::newRow("bank error code")
            << fault(QStringLiteral("error_code"), {{QStringLiteral("error_code"), QStringLiteral("5")}}) << 2
            << standard << 0 << none << "error_code";
}

void tst_RestClient::mapsEachAnswerToItsErrorState()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, timeout);
    QFETCH(qint64, maximumResponseSize);
    QFETCH(int, errorCode);
    QFETCH(QString, messageKey);
    QFETCH(QString, replyMember);

    if (!fault.isEmpty())
        QVERIFY(m_bank->addFault(fault));
    RestClient client;
    configure(client, timeout);
    if (maximumResponseSize > 0)
        client.setMaximumResponseSize(maximumResponseSize);

    QElapsedTimer timer;
    timer.start();
    // The returned flag and the error code must agree: true exactly when the code is 0.
    QCOMPARE(client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)), errorCode == 0);
    // One second of slack covers connection setup and a busy machine: a timeout of 2 has to end in
    // under 3000 ms.
    QVERIFY2(timer.elapsed() < (timeout + 1) * 1000, "the exchange outlived its timeout");

    QCOMPARE(client.getErrorCode(), errorCode);
    if (messageKey.isEmpty())
        QVERIFY(client.getErrorMessage().isEmpty());
    else
        QVERIFY2(matchesMessage(client.getErrorMessage(), messageKey), qPrintable(client.getErrorMessage().ru()));
    // QJsonDocument::object() gives an empty object for an array or an empty document, so text,
    // array and nothing all look alike from here on.
    const QJsonObject reply = client.getResponseDocument().object();
    if (replyMember.isEmpty())
        QVERIFY(reply.isEmpty());
    else
        QVERIFY(reply.contains(replyMember));
}

void tst_RestClient::abandonsTheExchangeWhenAsked_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<RestClient::AbortCheck>("abortCheck");
    QTest::addColumn<int>("requests");
    // The abandoned exchange held a connection, which must not carry the next one.
    QTest::addColumn<bool>("heldAConnection");

    // The lambda below runs after this slot has returned. It therefore captures the pointer by
    // value; the sandbox behind it lives until cleanupTestCase().
    const BankSandbox *bank = m_bank.get();
    QTest::newRow("asked before the request goes out")
            << QJsonObject() << RestClient::AbortCheck([] { return true; }) << 0 << false;
    // The check turns true once the sandbox has counted the request, which places the abort in the
    // wait for the answer. The fault names no count, and the test relies on it hitting a single
    // request, because the exchange after the abort has to succeed.
    QTest::newRow("asked while the bank holds its answer")
            << QJsonObject{{QStringLiteral("endpoint"), tokenPath},
                           {QStringLiteral("kind"), QStringLiteral("stall")},
                           {QStringLiteral("seconds"), 60}}
            << RestClient::AbortCheck([bank] { return bank->requestCount(tokenPath) > 0; }) << 1 << true;
}

void tst_RestClient::abandonsTheExchangeWhenAsked()
{
    QFETCH(QJsonObject, fault);
    QFETCH(RestClient::AbortCheck, abortCheck);
    QFETCH(int, requests);
    QFETCH(bool, heldAConnection);

    if (!fault.isEmpty())
        QVERIFY(m_bank->addFault(fault));
    RestClient client;
    // Far beyond the test's own patience: only the abort check can end the held exchange in time.
    configure(client, 60);
    client.setAbortCheck(abortCheck);

    QVERIFY(!client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)));
    // libcurl's code for a transfer that one of its callbacks stopped.
    QCOMPARE(client.getErrorCode(), 42);
    QVERIFY(client.isAborted());
    QVERIFY2(matchesMessage(client.getErrorMessage(), QStringLiteral("restClientAborted")),
             qPrintable(client.getErrorMessage().ru()));
    QVERIFY(client.getResponseDocument().object().isEmpty());
    QCOMPARE(m_bank->requestCount(tokenPath), requests);

    // Taken between the abort and the next exchange. The abandoned connection may still deliver
    // the late answer to the old request, so the next exchange has to open a new one and raises
    // the count by exactly 1.
    const int handshakes = m_bank->handshakes();
    QVERIFY(!exchangeToken(*m_bank).isEmpty());
    QCOMPARE(m_bank->requestCount(tokenPath), requests + 1);
    if (heldAConnection)
        QCOMPARE(m_bank->handshakes(), handshakes + 1);
}

// Three rows spoil the server's certificate while the CA is known; the last keeps a good
// certificate and takes the CA away.
void tst_RestClient::refusesUntrustedServers_data()
{
    QTest::addColumn<QString>("serverCertificate");
    QTest::addColumn<bool>("trustSandboxCa");

    QTest::newRow("unknown CA") << "unknown-ca" << true;
    QTest::newRow("wrong host name") << "wrong-host" << true;
    QTest::newRow("expired") << "expired" << true;
    QTest::newRow("sandbox CA not in the system store") << "good" << false;
}

void tst_RestClient::refusesUntrustedServers()
{
    QFETCH(QString, serverCertificate);
    QFETCH(bool, trustSandboxCa);

    const BankSandbox bank({QStringLiteral("--server-cert"), serverCertificate});
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    // Takes the place of the suite's bundle for this row. It is declared before the client and
    // outlives the exchange.
    const ScopedEnvironment caBundle(caBundleVariable,
                                     trustSandboxCa ? QFile::encodeName(bank.caBundle()) : QByteArray());
    RestClient client;
    configure(client);

    QVERIFY(!client.post(endpoint(bank, tokenPath), tokenBody(), tokenHeaders(bank)));
    // Unknown CA, wrong host, expiry and missing bundle all end in the same code; the detail in
    // the message is what tells them apart.
    QCOMPARE(client.getErrorCode(), 60);
    QVERIFY2(matchesMessage(client.getErrorMessage(), QStringLiteral("restClientServerCertificateError")),
             qPrintable(client.getErrorMessage().ru()));
    // The credentials travel in the request, and a count of zero shows that the client broke off
    // before sending it.
    QCOMPARE(bank.requestCount(tokenPath), 0);
}

void tst_RestClient::failsWithoutAUsableClientCertificate_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("passPhrase");
    // The server refuses after the client finished its TLS 1.3 handshake, so the
    // refusal meets the client while it sends or while it waits for the answer.
    QTest::addColumn<QList<int>>("errorCodes");
    QTest::addColumn<QString>("messageKey");

    const QString junk = m_certificates.filePath(QStringLiteral("junk.pem"));
    QFile junkFile(junk);
    if (junkFile.open(QIODevice::WriteOnly))
        junkFile.write("not a certificate\n");

    // 55 is a failed send and 56 a failed receive. Which of them occurs depends on timing, so the
    // rows accept both.
    const QList<int> refusedByServer = {55, 56};
    const QList<int> unusable = {58};
    QTest::newRow("none") << QString() << QString() << refusedByServer << "restClientTransportError";
    // This file is given its matching pass phrase so that it loads. The refusal then comes from
    // the server and not from the client's own check, which would report 58.
    QTest::newRow("from another CA") << m_bank->foreignClientPem() << m_bank->p12Password() << refusedByServer
                                     << "restClientTransportError";
    QTest::newRow("wrong pass phrase") << m_clientPem << "wrong" << unusable << "restClientCertificateError";
    QTest::newRow("empty pass phrase") << m_clientPem << QString() << unusable << "restClientCertificateError";
    QTest::newRow("missing file") << m_certificates.filePath(QStringLiteral("missing.pem")) << pemPassPhrase << unusable
                                  << "restClientCertificateError";
    QTest::newRow("not PEM") << junk << pemPassPhrase << unusable << "restClientCertificateError";
}

void tst_RestClient::failsWithoutAUsableClientCertificate()
{
    QFETCH(QString, certificate);
    QFETCH(QString, passPhrase);
    QFETCH(QList<int>, errorCodes);
    QFETCH(QString, messageKey);

    // A connection that the working certificate opened must not be lent to another identity.
    QVERIFY(!exchangeToken(*m_bank).isEmpty());
    // configure() is not used here, as it would install the working certificate that the row wants
    // to replace.
    RestClient client;
    client.setTimeout(2);
    client.setCertificateFile(certificate);
    client.setCertificatePassPhrase(passPhrase);

    QVERIFY(!client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)));
    QVERIFY2(errorCodes.contains(client.getErrorCode()), qPrintable(QString::number(client.getErrorCode())));
    QVERIFY2(matchesMessage(client.getErrorMessage(), messageKey), qPrintable(client.getErrorMessage().ru()));
    // The one request is that of the working certificate above; the client under test must not
    // have got its own through.
    QCOMPARE(m_bank->requestCount(tokenPath), 1);
}

void tst_RestClient::refusesBadRequestsBeforeSending_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("messageKey");

    const QUrl token = endpoint(*m_bank, tokenPath);
    QUrl plain = token;
    plain.setScheme(QStringLiteral("http"));
    // Written out as it stands, the value would end its line and start a second header,
    // "x-injected". The client has to refuse it, as libcurl sends header text unchanged.
    Headers injected = tokenHeaders(*m_bank);
    injected.insert(QStringLiteral("x-note"), QStringLiteral("a\r\nx-injected: 1"));
    // With the colon inside, the line would read "x-bad: name: 1", which a server takes as header
    // "x-bad" with the value "name: 1".
    Headers badName = tokenHeaders(*m_bank);
    badName.insert(QStringLiteral("x-bad: name"), QStringLiteral("1"));
    Headers emptyName = tokenHeaders(*m_bank);
    emptyName.insert(QString(), QStringLiteral("1"));

    QTest::newRow("plain HTTP") << plain << tokenHeaders(*m_bank) << 1 << "restClientUnsupportedUrl";
    QTest::newRow("relative") << QUrl(tokenPath) << tokenHeaders(*m_bank) << 1 << "restClientUnsupportedUrl";
    QTest::newRow("line break in a value") << token << injected << 43 << "restClientInvalidHeader";
    QTest::newRow("colon in a name") << token << badName << 43 << "restClientInvalidHeader";
    QTest::newRow("empty name") << token << emptyName << 43 << "restClientInvalidHeader";
}

void tst_RestClient::refusesBadRequestsBeforeSending()
{
    QFETCH(QUrl, url);
    QFETCH(Headers, headers);
    QFETCH(int, errorCode);
    QFETCH(QString, messageKey);

    RestClient client;
    configure(client);

    QVERIFY(!client.post(url, tokenBody(), headers));
    QCOMPARE(client.getErrorCode(), errorCode);
    QVERIFY2(matchesMessage(client.getErrorMessage(), messageKey), qPrintable(client.getErrorMessage().ru()));
    // Status 0 means that no answer was received.
    QCOMPARE(client.getHttpStatus(), 0);
    QVERIFY(m_bank->log().isEmpty());
}

void tst_RestClient::failsOnAClosedPort()
{
    QTcpServer server;
    // Listening for a moment lets the system pick a free port. Once the server is closed nobody
    // answers there, and the connection is refused at once, without waiting for the timeout.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();

    RestClient client;
    configure(client);
    QVERIFY(!client.post(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(tokenPath)), tokenBody(),
                         tokenHeaders(*m_bank)));
    QCOMPARE(client.getErrorCode(), 7);
    QVERIFY2(matchesMessage(client.getErrorMessage(), QStringLiteral("restClientTransportError")),
             qPrintable(client.getErrorMessage().ru()));
}

void tst_RestClient::failsOnAnUnusableCaBundle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("missing") << "missing-ca.pem" << QByteArray();
    QTest::newRow("a folder") << "ca-folder" << QByteArray();
    QTest::newRow("no certificate in it") << "not-a-ca.pem" << QByteArray("just text\n");
}

void tst_RestClient::failsOnAnUnusableCaBundle()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);

    QTemporaryDir directory;
    const QString path = directory.filePath(name);
    // The row called "missing" creates nothing, this one creates a folder at the path, and the
    // third writes a file without a certificate.
    if (name == QLatin1String("ca-folder"))
        QVERIFY(QDir(directory.path()).mkdir(name));
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const ScopedEnvironment caBundle(caBundleVariable, QFile::encodeName(path));
    RestClient client;
    configure(client);

    QVERIFY(!client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)));
    // A bundle that is named but cannot be used has to stop the exchange. Falling back to the
    // system store without a word would hide a mistyped path.
    QCOMPARE(client.getErrorCode(), 77);
    QVERIFY2(matchesMessage(client.getErrorMessage(), QStringLiteral("restClientCaBundleError")),
             qPrintable(client.getErrorMessage().ru()));
    // The path in the message tells the user which file to correct.
    QVERIFY(client.getErrorMessage().ru().contains(path));
    QVERIFY(m_bank->log().isEmpty());
}

// A connection opened under one extra bundle is not handed to a transfer that
// names another one, which would not have trusted the server.
void tst_RestClient::keptConnectionsFollowTheExtraBundle()
{
    const BankSandbox bank;
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    const QString otherCa = QDir(bank.directory()).filePath(QStringLiteral("other-ca.pem"));
    QVERIFY(QFile::exists(otherCa));

    // Leaves an open connection behind, which the client in the block below could pick up.
    QVERIFY(!exchangeToken(bank).isEmpty());
    {
        const ScopedEnvironment caBundle(caBundleVariable, QFile::encodeName(otherCa));
        RestClient client;
        configure(client);
        QVERIFY(!client.post(endpoint(bank, tokenPath), tokenBody(), tokenHeaders(bank)));
        // Had the kept connection been lent out, the post would have succeeded without a look at
        // the certificate. Code 60 shows that a new handshake took place under the other bundle.
        QCOMPARE(client.getErrorCode(), 60);
    }
    QVERIFY(!exchangeToken(bank).isEmpty());
    // The two exchanges under the right bundle; the one between them was refused before its
    // request went out.
    QCOMPARE(bank.requestCount(tokenPath), 2);
}

// The sockets of this process, by descriptor, with whether each is closed on exec.
QMap<int, bool> socketDescriptors()
{
    QMap<int, bool> sockets;
    // Linux lists the open descriptors of the process here as links such as "socket:[12345]".
    // These point to no real file, and QDir leaves such links out unless System is given.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        // The link target comes back as an absolute path with the folder in front, hence the
        // search inside the text and not at its beginning.
        if (!QFile::symLinkTarget(descriptors.filePath(name)).contains(QLatin1String("socket:")))
            continue;
        // Gives -1 for a descriptor that was closed after the folder was listed; such a one is
        // left out.
        const int flags = ::fcntl(name.toInt(), F_GETFD);
        if (flags >= 0)
            sockets.insert(name.toInt(), flags & FD_CLOEXEC);
    }
    return sockets;
}

// The connection stays open for the next exchange; a child started meanwhile must not hold it.
void tst_RestClient::keptConnectionIsNotInherited()
{
    RestClient client;
    configure(client);

    QVERIFY2(client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)),
             qPrintable(client.getErrorMessage().ru()));

    // Qt opens its own sockets close-on-exec too, so every socket of the process must be.
    const QMap<int, bool> sockets = socketDescriptors();
    // With no sockets found, the next check would pass without having tested anything.
    QVERIFY(!sockets.isEmpty());
    QVERIFY2(!sockets.values().contains(false), "a socket is inherited by child processes");
}

void tst_RestClient::reusesOneConnectionForConsecutiveClients()
{
    // A sandbox of its own, so that no connection of another test is reused.
    const BankSandbox bank;
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));

    // Each round makes two exchanges with two clients, one inside exchangeToken() and one here.
    // The connection therefore has to outlive the client that opened it: six requests share one
    // handshake.
    for (int pair = 0; pair < 3; ++pair) {
        const QString token = exchangeToken(bank);
        QVERIFY(!token.isEmpty());
        // The same id goes into the body and the RqUID header, while the order id is a fresh
        // random one.
        const QString rqUid = newRqUid();
        const QJsonObject body = {
            {QStringLiteral("rq_uid"), rqUid},
            {QStringLiteral("rq_tm"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))},
            {QStringLiteral("order_id"), newRqUid()},
            {QStringLiteral("tid"), QStringLiteral("24601234")},
            {QStringLiteral("partner_order_number"), QStringLiteral("1")},
        };
        const Headers headers = {
            {QStringLiteral("content-type"), QStringLiteral("application/json")},
            {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token},
            {QStringLiteral("RqUID"), rqUid},
            {QStringLiteral("accept"), QStringLiteral("application/json")},
            {QStringLiteral("x-ibm-client-id"), bank.clientId()},
        };
        RestClient client;
        configure(client);
        QVERIFY(client.post(endpoint(bank, statusPath), QJsonDocument(body).toJson(QJsonDocument::Compact), headers));
        QVERIFY(client.getResponseDocument().object().contains(QStringLiteral("error_code")));
    }
    QCOMPARE(bank.requestCount(tokenPath), 3);
    QCOMPARE(bank.requestCount(statusPath), 3);
    QCOMPARE(bank.handshakes(), 1);
}

void tst_RestClient::servesConcurrentExchanges()
{
    // The delay holds both requests for 0.3 seconds, so that they overlap while staying well under
    // the 2 second timeout. The count of 2 covers one request of each thread.
    QVERIFY(m_bank->addFault({{QStringLiteral("endpoint"), QStringLiteral("*")},
                              {QStringLiteral("kind"), QStringLiteral("delay")},
                              {QStringLiteral("seconds"), 0.3},
                              {QStringLiteral("count"), 2}}));
    const QUrl url = endpoint(*m_bank, tokenPath);
    const QByteArray body = tokenBody();
    const Headers headers = tokenHeaders(*m_bank);
    // Starts at -1, which no successful exchange reports, so a thread that never got to its last
    // line is noticed. Each thread writes its own element and the values are read after both
    // joins, so no lock is needed.
    int errorCodes[2] = {-1, -1};
    // Runs on both threads with a client of its own; address, body and headers are shared but just
    // read. The checks wait for the main thread because a failing QCOMPARE merely returns from the
    // function it stands in.
    const auto exchange = [&](int index) {
        RestClient client;
        configure(client);
        client.post(url, body, headers);
        errorCodes[index] = client.getErrorCode();
    };
    std::thread first(exchange, 0);
    std::thread second(exchange, 1);
    first.join();
    second.join();
    QCOMPARE(errorCodes[0], 0);
    QCOMPARE(errorCodes[1], 0);
    QCOMPARE(m_bank->requestCount(tokenPath), 2);
}

void tst_RestClient::keepsTheHeadersOfTheAnswer()
{
    RestClient client;
    configure(client);
    QVERIFY(client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank)));

    // The headers are asked for as "content-type" and "Date", as lookup must not depend on the
    // case of the name. One that was not sent reads as empty.
    QCOMPARE(client.getResponseHeader("content-type"), QByteArray("application/json; charset=utf-8"));
    QVERIFY(QDateTime::fromString(QString::fromLatin1(client.getResponseHeader("Date")), Qt::RFC2822Date).isValid());
    QVERIFY(client.getResponseHeader("x-not-sent").isEmpty());
}

// A plain answer is logged at debug level and a refusal or failed transfer as a warning. The
// expected line is split around the elapsed milliseconds, which vary. The row with 5000 digits
// wants just the first 64 and an ellipsis, so that a server cannot flood the log.
void tst_RestClient::logsTheExchangeWithoutSecrets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("userInfoAndQuery");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<Log4Qt::Level>("level");
    // Every text the line must hold, in this order; "%1" is the request's RqUID.
    QTest::addColumn<QStringList>("parts");

    const Log4Qt::Level debug(Log4Qt::Level::DEBUG_INT);
    const Log4Qt::Level warn(Log4Qt::Level::WARN_INT);
    const QString token = m_bank->url() + tokenPath;
    const QString status = m_bank->url() + statusPath;
    const auto fault = [](const QJsonObject &settings) {
        QJsonObject object = settings;
        object.insert(QStringLiteral("endpoint"), QStringLiteral("*"));
        object.insert(QStringLiteral("count"), -1);
        return object;
    };
    const QString none;

    // The address is filled in here, while the "%1" in the second part stays for the test, which
    // knows the request id.
    QTest::newRow("answered") << tokenPath << none << QJsonObject() << debug
                              << QStringList{QStringLiteral("POST %1: HTTP 200, ").arg(token),
                                             QStringLiteral(" мс, RqUID %1, order_id -, error_code -")};
    QTest::newRow("refused credentials")
            << tokenPath << none
            << fault({{QStringLiteral("kind"), QStringLiteral("http")}, {QStringLiteral("status"), 401},
                      {QStringLiteral("json"), true}, {QStringLiteral("error_code"), QStringLiteral("100401")}})
            << warn
            << QStringList{QStringLiteral("POST %1: HTTP 401, ").arg(token),
                           QStringLiteral(" мс, RqUID %1, order_id -, error_code 100401: Сервер вернул ошибку HTTP 401")};
    QTest::newRow("connection closed")
            << tokenPath << none << fault({{QStringLiteral("kind"), QStringLiteral("close")}}) << warn
            << QStringList{QStringLiteral("POST %1: HTTP 0, ").arg(token),
                           QStringLiteral(" мс, RqUID %1, order_id -, error_code -, curl "),
                           QStringLiteral(": Ошибка соединения с сервером: ")};
    QTest::newRow("unknown order refused in a 200 answer")
            << statusPath << none << QJsonObject() << warn
            << QStringList{QStringLiteral("POST %1: HTTP 200, ").arg(status),
                           QStringLiteral(" мс, RqUID %1, order_id 0123456789abcdef0123456789abcdef, error_code 200001")};
    // The code is not zero, yet the line is at debug level: the client has to tell the codes that
    // mean success from those that refuse.
    QTest::newRow("bank code meaning done")
            << statusPath << none
            << fault({{QStringLiteral("kind"), QStringLiteral("error_code")},
                      {QStringLiteral("error_code"), QStringLiteral("130000")}})
            << debug << QStringList{QStringLiteral(", error_code 130000")};
    // Out of range, it reads as no refusal, as the bank client reads it.
    QTest::newRow("endless error code")
            << statusPath << none
            << fault({{QStringLiteral("kind"), QStringLiteral("error_code")},
                      {QStringLiteral("error_code"), QString(5000, QLatin1Char('7'))}})
            << debug << QStringList{QStringLiteral(", error_code %1…").arg(QString(64, QLatin1Char('7')))};
    // The test splits this text at the "@" into user info and query. The expected part has the
    // colon straight after the path, so neither piece may appear in the logged address.
    QTest::newRow("password in the address")
            << tokenPath << QStringLiteral("merchant:hunter2@?key=hunter2") << QJsonObject() << debug
            << QStringList{QStringLiteral("POST %1: HTTP 200, ").arg(token)};
}

void tst_RestClient::logsTheExchangeWithoutSecrets()
{
    QFETCH(QString, path);
    QFETCH(QString, userInfoAndQuery);
    QFETCH(QJsonObject, fault);
    QFETCH(Log4Qt::Level, level);
    QFETCH(QStringList, parts);

    const bool isToken = path == tokenPath;
    Headers headers = tokenHeaders(*m_bank);
    QByteArray body = tokenBody();
    QString bearer;
    if (!isToken) {
        // Fetched before the fault is set, because that fault applies to every endpoint and does
        // not wear off. This exchange uses a client without a logger and so adds no event to the
        // count below.
        bearer = exchangeToken(*m_bank);
        QVERIFY(!bearer.isEmpty());
        const QString rqUid = newRqUid();
        headers = {{QStringLiteral("RqUID"), rqUid},
                   {QStringLiteral("authorization"), QStringLiteral("Bearer ") + bearer},
                   {QStringLiteral("x-ibm-client-id"), m_bank->clientId()},
                   {QStringLiteral("content-type"), QStringLiteral("application/json")}};
        body = QJsonDocument(QJsonObject{{QStringLiteral("rq_uid"), rqUid},
                                         {QStringLiteral("rq_tm"), QStringLiteral("2024-03-05T14:07:09Z")},
                                         {QStringLiteral("order_id"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                         {QStringLiteral("tid"), QStringLiteral("24601")},
                                         {QStringLiteral("partner_order_number"), QStringLiteral("1001")}})
                       .toJson(QJsonDocument::Compact);
    }
    if (!fault.isEmpty())
        QVERIFY(m_bank->addFault(fault));
    QString address = endpoint(*m_bank, path).toString();
    if (!userInfoAndQuery.isEmpty()) {
        // For "merchant:hunter2@?key=hunter2" the first section is "merchant:hunter2", put in
        // front of the host, and the rest is "?key=hunter2", put at the end.
        const QString userInfo = userInfoAndQuery.section(QLatin1Char('@'), 0, 0);
        address.replace(QStringLiteral("https://"), QStringLiteral("https://%1@").arg(userInfo));
        address += userInfoAndQuery.section(QLatin1Char('@'), 1);
    }

    Log4Qt::Logger *logger = Log4Qt::LogManager::logger(QStringLiteral("tst_restclient"));
    const QSharedPointer<Log4Qt::ListAppender> appender(new Log4Qt::ListAppender);
    logger->addAppender(appender);
    RestClient client;
    configure(client);
    client.setLogger(logger);
    client.post(QUrl(address), body, headers);
    // Loggers are shared by name, also with the next test. The appender comes off before the
    // checks, since a failing one returns at once and would leave it attached.
    logger->removeAppender(appender);

    const QList<Log4Qt::LoggingEvent> events = appender->list();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().level(), level);
    const QString message = events.first().message();
    // The two header sets spell the name differently and QHash looks it up by exact case. The
    // client has to find the id under both spellings.
    const QString rqUid = headers.value(isToken ? QStringLiteral("rquid") : QStringLiteral("RqUID"));
    int at = 0;
    for (const QString &part : qAsConst(parts)) {
        // Each search starts where the previous part was found, which enforces the order. arg() is
        // called just for parts with a marker, as Qt prints a warning for the others.
        at = message.indexOf(part.contains(QLatin1String("%1")) ? part.arg(rqUid) : part, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("%1 lacks %2").arg(message, part)));
    }

    QStringList secrets{headers.value(QStringLiteral("authorization")), QString::fromUtf8(tokenBody()),
                        m_bank->clientSecret(), pemPassPhrase, QStringLiteral("hunter2")};
    const QString issued = client.getResponseDocument().object().value(QStringLiteral("access_token")).toString();
    for (const QString &token : {issued, bearer}) {
        // A refused exchange issues no token, and the token rows have no bearer. An empty string
        // is contained in every message, so listing one would fail the test for nothing.
        if (!token.isEmpty())
            secrets << token;
    }
    for (const QString &secret : qAsConst(secrets))
        QVERIFY2(!message.contains(secret), qPrintable(message));
}

// An answered exchange is below the warning threshold and leaves no line; a refusal is a warning,
// which passes a threshold of WARN but not one of ERROR.
void tst_RestClient::logsOnlyWhatTheAppendersTake_data()
{
    QTest::addColumn<Log4Qt::Level>("threshold");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("lines");

    const Log4Qt::Level warn(Log4Qt::Level::WARN_INT);
    const Log4Qt::Level error(Log4Qt::Level::ERROR_INT);
    QTest::newRow("answered, warnings taken") << warn << false << 0;
    QTest::newRow("refused, warnings taken") << warn << true << 1;
    QTest::newRow("refused, errors only") << error << true << 0;
}

// The level is the reply's to tell; what the bank answered stays readable whatever was logged.
void tst_RestClient::logsOnlyWhatTheAppendersTake()
{
    QFETCH(Log4Qt::Level, threshold);
    QFETCH(bool, refused);
    QFETCH(int, lines);

    if (refused) {
        QVERIFY(m_bank->addFault({{QStringLiteral("endpoint"), QStringLiteral("*")},
                                  {QStringLiteral("kind"), QStringLiteral("http")},
                                  {QStringLiteral("status"), 401},
                                  {QStringLiteral("json"), true},
                                  {QStringLiteral("error_code"), QStringLiteral("100401")}}));
    }
    Log4Qt::Logger *logger = Log4Qt::LogManager::logger(QStringLiteral("tst_restclient"));
    const QSharedPointer<Log4Qt::ListAppender> appender(new Log4Qt::ListAppender);
    appender->setThreshold(threshold);
    logger->addAppender(appender);
    RestClient client;
    configure(client);
    client.setLogger(logger);
    client.post(endpoint(*m_bank, tokenPath), tokenBody(), tokenHeaders(*m_bank));
    logger->removeAppender(appender);

    QCOMPARE(appender->list().size(), lines);
    // The loop has nothing to check in the rows that expect no line.
    for (const Log4Qt::LoggingEvent &event : appender->list())
        QCOMPARE(event.level(), Log4Qt::Level(Log4Qt::Level::WARN_INT));
    // The refusal that no appender took is the telling row: its reply must still give 100401, even
    // though no log line was written from it.
    const QJsonObject reply = client.getResponseDocument().object();
    if (refused)
        QCOMPARE(reply.value(QStringLiteral("error_code")).toString(), QStringLiteral("100401"));
    else
        QVERIFY(!reply.value(QStringLiteral("access_token")).toString().isEmpty());
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_RestClient)

#include "tst_restclient.moc"
