/*
 * These tests run the client against a bank sandbox over real HTTP exchanges, from creating a QR
 * order through payment and status to cancellation. The sandbox is started once, its address and
 * credentials are written into a configuration, and one client initialised from it is shared by
 * most tests; the sandbox is reset before each test so that orders and request counts start
 * afresh. Tests act on the bank's side through the sandbox, for example to pay an order or to
 * inject a fault, and then check what the client reports. Queued cancellations are captured by an
 * in-memory broker and sent by a helper that plays the part of the queue's sender.
 */
#include "interfacetesting.h"

#include "banksandbox.h"
#include "config.h"
#include "configroot.h"
#include "dbqueuebroker.h"
#include "fakemonotonicclock.h"
#include "restclient.h"
#include "singleton.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A broker that keeps what it is handed in memory, so that the test can send it.
class RecordingBroker : public DBQueueBroker
{
public:
    explicit RecordingBroker(const QString &databasePath) : DBQueueBroker(databasePath) {}

    // Drops the processing name and the text, which the queue test does not look at. Returning
    // true reports the message as accepted.
    bool enqueueMessage(const QString &, const QMap<QString, QVariant> &descriptor, const QString &) override
    {
        descriptors.append(descriptor);
        return true;
    }

    QList<QMap<QString, QVariant>> descriptors;
};

// Builds a request that serves for both payment and cancellation. The single position is fixed at
// 150.0 and does not follow the amount argument.
PaymentProcessingRequest paymentRequest(int amount = 15000)
{
    PaymentProcessingRequest request;
    request.setAmount(amount);
    request.setDocumentId(QStringLiteral("doc-77"));
    request.setDateTime(QDateTime::currentDateTimeUtc());
    request.setAdditionalData({{QStringLiteral("positions"),
                                QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Чай")},
                                                         {QStringLiteral("sumb"), 150.0}}}}});
    return request;
}

// Packs the identifiers of a payment into one compact JSON text. The cancelling tests pass it as
// the request's rrn, which is how orderCancelQr gets the operation_id and auth_code along with the
// order_id.
QString compositeIdentifier(const RequestResult &payment)
{
    const QJsonObject identifier{{QStringLiteral("auth_code"), payment.getAuthCode()},
                                 {QStringLiteral("operation_id"), payment.getOperationId()},
                                 {QStringLiteral("order_id"), payment.getOrderId()},
                                 {QStringLiteral("rrn"), payment.getRrn()}};
    return QString::fromUtf8(QJsonDocument(identifier).toJson(QJsonDocument::Compact));
}

// The anchors make the whole text count: 31 or 33 digits fail, and so do capital letters.
const QRegularExpression hexIdentifier(QStringLiteral("^[0-9a-f]{32}$"));

} // namespace

class tst_InterfaceSandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void merchantQrPayment();
    void customerQrPayment();
    void declinedCustomerQrPayment();
    void cancelWithRefund();
    void bankErrorAnswer();
    void tokenRefusal();
    void networkFailureRetried();
    void queuedRequestsAccepted();
    void nothingSecretLogged();

private:
    QString createPaidOrder();
    // Sends one queued request as the host's sender would, filling in the placeholders.
    QJsonObject send(const QMap<QString, QVariant> &request, const QString &token = QString(),
                     const QJsonObject &extraMembers = QJsonObject()) const;

    // Member order matters at destruction, which runs backwards: the client goes before the
    // sandbox and the sandbox before the configuration.
    QTemporaryDir m_dir;
    QScopedPointer<ConfigRoot> m_root;
    QScopedPointer<BankSandbox> m_bank;
    QScopedPointer<TestableInterface> m_client;
    QByteArray m_previousBundle;
};

// The steps depend on each other: the sandbox has to run before its URL, credentials and CA bundle
// can be read, and the configuration has to be on disk before the client initialises from it. A
// failure here makes Qt Test skip the test functions.
void tst_InterfaceSandbox::initTestCase()
{
    m_bank.reset(new BankSandbox);
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    m_previousBundle = qgetenv("KESTRO_CA_BUNDLE");
    // Points the client at the sandbox's own certificate authority; set before any client exists.
    // The earlier value is kept for cleanupTestCase.
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(m_bank->caBundle()));

    m_root.reset(new ConfigRoot);
    const QMap<QString, QString> settings{{"url", m_bank->url()},
                                          {"timeout", "5"},
                                          {"clientId", m_bank->clientId()},
                                          {"clientSecret", m_bank->clientSecret()},
                                          {"memberId", "member-1"},
                                          {"idQr", "idqr-1"},
                                          {"tid", "tid-1"},
                                          {"getInfoDuration", "5"},
                                          {"getInfoFrequency", "1"},
                                          {"certificatePath", m_bank->clientP12()},
                                          {"certificatePassword", m_bank->p12Password()}};
    // The name has to match the one given to init() below, and tests that make a client of their
    // own use it again.
    QVERIFY(m_root->writeProcessingConfig(QStringLiteral("dedurur"), settings));
    m_client.reset(new TestableInterface);
    // Started just before init(), so the check that follows covers errors logged by the
    // initialisation itself.
    const LogCapture log;
    m_client->init(QStringLiteral("dedurur"), true);
    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), QStringList());
}

// Runs before each test function. The tests count on it: they expect exact request counts and take
// the first entry of orders() as their own.
void tst_InterfaceSandbox::init()
{
    QVERIFY(m_bank->reset());
}

// Destroys the client while the sandbox is still there, then puts the environment variable back.
void tst_InterfaceSandbox::cleanupTestCase()
{
    m_client.reset();
    m_bank.reset();
    qputenv("KESTRO_CA_BUNDLE", m_previousBundle);
}

// Returns an empty text on failure, because QVERIFY expands to a plain return and can't be used in
// a function that returns a value. Callers have to check the result before using it.
QString tst_InterfaceSandbox::createPaidOrder()
{
    const RequestResult created = m_client->orderCreateQr(paymentRequest());
    if (!created.success || !m_bank->pay(created.getOrderId()))
        return QString();
    return created.getOrderId();
}

// Follows an order whose QR code the shop shows: create, ask while unpaid, pay on the bank's side,
// ask again.
void tst_InterfaceSandbox::merchantQrPayment()
{
    const RequestResult created = m_client->orderCreateQr(paymentRequest());
    QVERIFY2(created.success, qPrintable(created.message.ru()));
    QCOMPARE(created.errorCode, 0);
    QVERIFY(hexIdentifier.match(created.getOrderId()).hasMatch());
    QVERIFY(created.getQrCode().startsWith(QLatin1String("https://qr.nspk.ru/")));

    const RequestResult unpaid = m_client->orderPaymentStatusRequestQr(created.getOrderId());
    QCOMPARE(unpaid.success, false);
    // An unpaid order is not an error: success is false but there is no message, which sets "not
    // yet" apart from a refusal.
    QVERIFY(unpaid.message.isEmpty());

    QVERIFY(m_bank->pay(created.getOrderId()));
    const RequestResult paid = m_client->orderPaymentStatusRequestQr(created.getOrderId());
    QVERIFY2(paid.success, qPrintable(paid.message.ru()));
    QCOMPARE(paid.getOrderId(), created.getOrderId());
    QVERIFY(hexIdentifier.match(paid.getOperationId()).hasMatch());
    QCOMPARE(paid.getAuthCode().size(), 6);
    QCOMPARE(paid.getRrn().size(), 12);
}

// The buyer shows the QR code here and its content travels in the card number field. One payQR
// call has to bring back a finished payment.
void tst_InterfaceSandbox::customerQrPayment()
{
    PaymentProcessingRequest request = paymentRequest(4200);
    request.setCardNumber(QStringLiteral("https://qr.nspk.ru/BD10006BUYER?type=01"));

    const RequestResult paid = m_client->payQR(request);

    QVERIFY2(paid.success, qPrintable(paid.message.ru()));
    QVERIFY(hexIdentifier.match(paid.getOrderId()).hasMatch());
    QVERIFY(!paid.getOperationId().isEmpty());
    QVERIFY(!paid.getAuthCode().isEmpty());
    // Takes the newest entry of the sandbox's log, so no other request may come between payQR and
    // this line. The body is logged as text and has to be parsed again.
    const QJsonObject sent =
        jsonObject(m_bank->log().last().toObject().value(QStringLiteral("body")).toString().toUtf8());
    QCOMPARE(sent.value(QStringLiteral("tid")).toString(), QStringLiteral("tid-1"));
    // In this flow id_qr carries the tid, although the configuration has a separate idQr of
    // "idqr-1".
    QCOMPARE(sent.value(QStringLiteral("id_qr")).toString(), QStringLiteral("tid-1"));
}

// The code in the card number field makes the sandbox decline the payment. The refusal is an
// answer from the bank, so networkError stays false and the bank's code comes through as a number.
void tst_InterfaceSandbox::declinedCustomerQrPayment()
{
    PaymentProcessingRequest request = paymentRequest(4200);
    request.setCardNumber(QStringLiteral("https://qr.nspk.ru/DECLINE"));

    const RequestResult declined = m_client->payQR(request);

    QCOMPARE(declined.success, false);
    QCOMPARE(declined.networkError, false);
    QCOMPARE(declined.errorCode, 200005);
    // Compares the message's key, which does not depend on the description put into it; that text
    // is only checked for not being empty.
    QCOMPARE(declined.message.key(), Expected::bankDescription(QString()).key());
    QVERIFY(!declined.message.ru().isEmpty());
}

// Cancels a paid order in the client's two steps: orderCancelQr starts the cancellation, and
// getCancelResult confirms it from the result of the first.
void tst_InterfaceSandbox::cancelWithRefund()
{
    const QString orderId = createPaidOrder();
    QVERIFY(!orderId.isEmpty());
    const RequestResult payment = m_client->orderPaymentStatusRequestQr(orderId);
    QVERIFY(payment.success);
    PaymentProcessingRequest request = paymentRequest();
    request.setRrn(compositeIdentifier(payment));

    const RequestResult cancelled = m_client->orderCancelQr(request);
    QVERIFY2(cancelled.success, qPrintable(cancelled.message.ru()));
    QCOMPARE(cancelled.errorCode, 0);
    QCOMPARE(cancelled.getState(), OrderState::Reversed);

    const RequestResult confirmed = m_client->getCancelResult(cancelled);
    QVERIFY2(confirmed.success, qPrintable(confirmed.message.ru()));
    // Looks at the order in the bank as well, so the client's word alone is not enough. Index 0 is
    // right because one order was created since the reset.
    QCOMPARE(m_bank->orders().at(0).toObject().value(QStringLiteral("order_state")).toString(),
             QStringLiteral("REVERSED"));
}

// The identifier is well formed but belongs to no order, since none was created after the reset.
void tst_InterfaceSandbox::bankErrorAnswer()
{
    const RequestResult status = m_client->getOrderStatus(QStringLiteral("0123456789abcdef0123456789abcdef"));

    QCOMPARE(status.success, false);
    QCOMPARE(status.networkError, false);
    QCOMPARE(status.errorCode, 200001);
    QCOMPARE(status.message.key(), Expected::bankDescription(QString()).key());
    // An error answered by the bank must not be repeated. Compare networkFailureRetried, where
    // broken connections lead to further attempts.
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/status")), 1);
}

// Uses its own client, so the wrong secret does not spoil the shared one.
void tst_InterfaceSandbox::tokenRefusal()
{
    TestableInterface client;
    client.init(QStringLiteral("dedurur"), true);
    // Has to follow init(), which loads the configuration with the right secret.
    client.clientSecret = QStringLiteral("not-the-secret");

    const RequestResult created = client.orderCreateQr(paymentRequest());

    QCOMPARE(created.success, false);
    // The bank refuses a token with HTTP 401, which the HTTP client reports as a failed exchange.
    QCOMPARE(created.networkError, true);
    QCOMPARE(created.errorCode, -1);
    QCOMPARE(created.message.key(), Expected::bankDescription(QString()).key());
    QCOMPARE(m_bank->requestCount(QStringLiteral("/tokens/v2/oauth")), 1);
    // Without a token the order request must not be sent at all.
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/creation")), 0);
}

// Checks that a status request survives two dropped connections and still delivers the real
// answer.
void tst_InterfaceSandbox::networkFailureRetried()
{
    // The retries wait a second of this clock each, not of the wall's.
    FakeMonotonicClock clock;
    const RequestResult created = m_client->orderCreateQr(paymentRequest());
    QVERIFY(created.success);
    // Added after the order exists and bound to the status endpoint, so creation is not touched.
    // The count of 2 lets the third attempt through.
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "close"}, {"count", 2}}));

    const RequestResult status = m_client->getOrderStatus(created.getOrderId());

    QVERIFY2(status.success, qPrintable(status.message.ru()));
    QCOMPARE(status.getState(), OrderState::Created);
    // Two closed connections and one answered request: 2 + 1 = 3.
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/status")), 3);
}

// Token requests need no token, hence the empty default. If the exchange fails, the reply holds
// just transport_error; the members a caller looks up are then missing and its comparison fails.
QJsonObject tst_InterfaceSandbox::send(const QMap<QString, QVariant> &request, const QString &token,
                                       const QJsonObject &extraMembers) const
{
    QHash<QString, QString> headers;
    const QMap<QString, QVariant> queuedHeaders = request.value(QStringLiteral("headers")).toMap();
    for (auto it = queuedHeaders.cbegin(); it != queuedHeaders.cend(); ++it)
        headers.insert(it.key(), QString::fromUtf8(it.value().toByteArray()).replace(QLatin1String("{token}"), token));
    QByteArray data = request.value(QStringLiteral("data")).toByteArray();
    // Tells the two kinds of body apart. A token request's form data is not JSON, so it is sent
    // unchanged; an API body is an object and gets its time and extra members.
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (document.isObject()) {
        QJsonObject body = document.object();
        // Replaces the {rq_tm} placeholder, since insert() overwrites an existing member. The Z is
        // a literal in the format, which is correct because the time is taken in UTC.
        body.insert(QStringLiteral("rq_tm"),
                    QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'")));
        for (auto it = extraMembers.constBegin(); it != extraMembers.constEnd(); ++it)
            body.insert(it.key(), it.value());
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    RestClient client;
    client.setTimeout(5);
    // Borrows the certificate the shared client prepared in init(), so this helper works only
    // after initTestCase.
    client.setCertificateFile(m_client->preparedCertificatePath);
    client.setCertificatePassPhrase(m_client->preparedCertificatePassword);
    client.post(request.value(QStringLiteral("url")).toUrl(), data, headers);
    if (client.getErrorCode() != 0)
        return QJsonObject{{QStringLiteral("transport_error"), client.getErrorCode()}};
    return client.getResponseDocument().object();
}

// Proves that the bank accepts what the client queues, for an unpaid order that is revoked and a
// paid one that is cancelled. The messages are captured first and sent afterwards by send().
void tst_InterfaceSandbox::queuedRequestsAccepted()
{
    QTemporaryDir dir;
    RecordingBroker *const broker = new RecordingBroker(dir.filePath(QStringLiteral("queue.sqlite")));
    DBQueueBroker *const previous = Singleton<DBQueueBroker>::instance;
    // Installed before any queueing call, so the client finds this broker and stores nothing in a
    // database.
    Singleton<DBQueueBroker>::instance = broker;

    const RequestResult unpaid = m_client->orderCreateQr(paymentRequest());
    QVERIFY(unpaid.success);
    const QString paidOrder = createPaidOrder();
    QVERIFY(!paidOrder.isEmpty());
    PaymentProcessingRequest request = paymentRequest();
    request.setRrn(unpaid.getOrderId());
    m_client->cancelPaymentByQRCodeInQueue(request);
    request.setRrn(paidOrder);
    m_client->cancelPaymentByQRCodeInQueue(request);
    // Copied out because the broker is deleted two lines further on. The singleton gets its
    // previous pointer back first, so it never refers to a deleted object.
    const QList<QMap<QString, QVariant>> descriptors = broker->descriptors;
    Singleton<DBQueueBroker>::instance = previous;
    delete broker;
    QCOMPARE(descriptors.size(), 2);

    QMap<QString, QString> tokens;
    // Each stem names an API request, and with "Token" added the request for its token:
    // "orderStatus" gives "orderStatusToken". The tokens come from the first descriptor but serve
    // both, as they are tied to the operation and not to an order.
    for (const char *stem : {"orderStatus", "orderRevoke", "orderCancel"}) {
        const QJsonObject reply = send(descriptors.at(0).value(QLatin1String(stem) + QStringLiteral("Token")).toMap());
        QVERIFY2(!reply.value(QStringLiteral("access_token")).toString().isEmpty(), stem);
        tokens.insert(QLatin1String(stem), reply.value(QStringLiteral("access_token")).toString());
    }

    // The unpaid order goes from CREATED to REVOKED; no extra members are needed for this.
    const QMap<QString, QVariant> unpaidDescriptor = descriptors.at(0);
    QJsonObject reply = send(unpaidDescriptor.value(QStringLiteral("orderStatus")).toMap(), tokens.value("orderStatus"));
    QCOMPARE(reply.value(QStringLiteral("error_code")).toString(), QStringLiteral("000000"));
    QCOMPARE(reply.value(QStringLiteral("order_state")).toString(), QStringLiteral("CREATED"));
    reply = send(unpaidDescriptor.value(QStringLiteral("orderRevoke")).toMap(), tokens.value("orderRevoke"));
    QCOMPARE(reply.value(QStringLiteral("error_code")).toString(), QStringLiteral("000000"));
    QCOMPARE(reply.value(QStringLiteral("order_state")).toString(), QStringLiteral("REVOKED"));

    const QMap<QString, QVariant> paidDescriptor = descriptors.at(1);
    reply = send(paidDescriptor.value(QStringLiteral("orderStatus")).toMap(), tokens.value("orderStatus"));
    QCOMPARE(reply.value(QStringLiteral("order_state")).toString(), QStringLiteral("PAID"));
    // The payment's identifiers exist only in the status reply, so the sender has to read them
    // there before it can cancel.
    const QJsonObject payment = reply.value(QStringLiteral("order_operation_params")).toArray().at(0).toObject();
    const QJsonObject paymentMembers{{QStringLiteral("operation_id"), payment.value(QStringLiteral("operation_id"))},
                                     {QStringLiteral("auth_code"), payment.value(QStringLiteral("auth_code"))}};

    // Sent exactly as queued, the cancellation is refused because it lacks the payment's
    // identifiers. The same request with those two members added then succeeds, so the refusal
    // left the order paid.
    reply = send(paidDescriptor.value(QStringLiteral("orderCancel")).toMap(), tokens.value("orderCancel"));
    QCOMPARE(reply.value(QStringLiteral("error_code")).toString(), QStringLiteral("200006"));
    reply = send(paidDescriptor.value(QStringLiteral("orderCancel")).toMap(), tokens.value("orderCancel"),
                 paymentMembers);
    QCOMPARE(reply.value(QStringLiteral("error_code")).toString(), QStringLiteral("000000"));
    // The cancellation reply names the state order_status, while the status and revocation replies
    // use order_state.
    QCOMPARE(reply.value(QStringLiteral("order_status")).toString(), QStringLiteral("REVERSED"));
}

// Runs a full payment with cancellation and a refused token under one log capture, then searches
// each logged line for each secret.
void tst_InterfaceSandbox::nothingSecretLogged()
{
    // Has to come before the calls it watches; lines logged earlier are not needed for the check.
    const LogCapture log;
    const QString orderId = createPaidOrder();
    QVERIFY(!orderId.isEmpty());
    const RequestResult payment = m_client->orderPaymentStatusRequestQr(orderId);
    PaymentProcessingRequest request = paymentRequest();
    request.setRrn(compositeIdentifier(payment));
    m_client->getCancelResult(m_client->orderCancelQr(request));
    TestableInterface refused;
    refused.init(QStringLiteral("dedurur"), true);
    refused.clientSecret = QStringLiteral("not-the-secret");
    refused.orderCreateQr(paymentRequest());

    // Passwords of both clients are listed, as each prepares its own certificate. The Base64 entry
    // is the form the id and secret take in a Basic authorization header; a search for the plain
    // secret would miss it there.
    QStringList secrets{m_bank->clientSecret(), m_bank->p12Password(), m_client->preparedCertificatePassword,
                        refused.preparedCertificatePassword,
                        QString::fromLatin1((m_bank->clientId() + QLatin1Char(':') + m_bank->clientSecret())
                                                .toUtf8()
                                                .toBase64())};
    const QJsonArray tokens = m_bank->control("GET", QStringLiteral("/control/tokens")).array();
    // Makes sure the sandbox really lists issued tokens. With an empty list the token part of the
    // search would pass without checking anything.
    QVERIFY(tokens.size() >= 4);
    for (const QJsonValue &token : tokens)
        secrets << token.toString();
    const QStringList lines = log.lines();
    // Without any lines the loop below would have nothing to search and would succeed for no
    // reason.
    QVERIFY(!lines.isEmpty());
    for (const QString &secret : qAsConst(secrets)) {
        // Every text contains the empty text, so an empty secret would be reported as a leak in
        // the first line. Failing here names the real cause.
        QVERIFY(!secret.isEmpty());
        for (const QString &line : lines)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// The network classes need the application object that this main() creates.
QTEST_GUILESS_MAIN(tst_InterfaceSandbox)
#include "tst_interfacesandbox.moc"
