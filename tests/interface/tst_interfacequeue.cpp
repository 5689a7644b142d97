/*
 * These tests check what the client puts into the queue when a QR payment is to be cancelled
 * later, without sending anything to a bank. Before a test runs, a broker that records in memory
 * is placed in the DBQueueBroker singleton, where the client's queueing call finds it; after the
 * test it is deleted and the pointer cleared. A test configures a client, queues a cancellation
 * and takes the recorded descriptor apart: a map of six prepared HTTP requests plus the timeout
 * and certificate settings. The last test removes the recording broker first, so that the client
 * has to make a real one backed by a database file.
 */
#include "interfacetesting.h"

#include "dbqueuebroker.h"
#include "singleton.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One recorded call, with its fields in the order of enqueueMessage's arguments, because the
// broker fills it by position in a braced list.
struct EnqueuedMessage
{
    QString processing;
    QMap<QString, QVariant> descriptor;
    QString text;
};

// A broker that keeps what it is handed in memory instead of storing it.
class RecordingBroker : public DBQueueBroker
{
public:
    explicit RecordingBroker(const QString &databasePath) : DBQueueBroker(databasePath) {}

    // Returning true tells the caller that the message was accepted, so the client carries on as
    // after a successful store.
    bool enqueueMessage(const QString &processing, const QMap<QString, QVariant> &descriptor,
                        const QString &text) override
    {
        messages.append({processing, descriptor, text});
        return true;
    }

    // Grows by one for each call. Tests read it directly or let enqueueOne take the entry out.
    QList<EnqueuedMessage> messages;
};

// Fills the client's fields directly instead of loading a configuration, so the expected bodies
// and headers below can be written out as constants. A change to a value here has to be carried
// over to those constants. The partner order number and the timeout are left alone, and tests
// below rely on what the client holds for them by itself.
void configure(TestableInterface &client)
{
    client.url = QUrl(QStringLiteral("https://bank.test/api/"));
    client.clientId = QStringLiteral("merchant-id");
    client.clientSecret = QStringLiteral("s3cret");
    client.tid = QStringLiteral("tid-2");
    client.idQr = QStringLiteral("idqr-1");
    // Has the same value as idQr, so an "idqr-1" found in a request does not tell which of the two
    // fields it was taken from.
    client.terminalId = QStringLiteral("idqr-1");
    client.currency = QStringLiteral("643");
    client.certificatePath = QStringLiteral("/etc/kestro/merchant.p12");
    client.certificatePassword = QStringLiteral("p12-password");
    // Differs from certificatePath on purpose of the check in descriptorShape: the queue must
    // carry the original certificate's path, not this one.
    client.preparedCertificatePath = QStringLiteral("/tmp/prepared.pem");
}

// The rrn is what the queued requests carry as their order_id, so "ord-1" here comes back in the
// bodies expected by apiRequests.
PaymentProcessingRequest queuedRequest(const QString &rrn = QStringLiteral("ord-1"))
{
    PaymentProcessingRequest request;
    request.setAmount(150);
    request.setRrn(rrn);
    return request;
}

// A missing key, or a value that is not a map, gives an empty map, so a wrong descriptor shows up
// as a failed comparison in the caller.
QMap<QString, QVariant> entry(const QMap<QString, QVariant> &descriptor, const QString &key)
{
    return descriptor.value(key).toMap();
}

QMap<QString, QVariant> headersOf(const QMap<QString, QVariant> &request)
{
    return request.value(QStringLiteral("headers")).toMap();
}

// Kept in alphabetical order, because QMap::keys() returns keys sorted and the lists are compared
// element by element.
const QStringList requestKeys{QStringLiteral("data"), QStringLiteral("headers"), QStringLiteral("url")};

} // namespace

class tst_InterfaceQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void descriptorShape();
    void tokenRequests_data();
    void tokenRequests();
    void apiRequests_data();
    void apiRequests();
    void distinctIdentifiers();
    void orderIdentifierUnparsed();
    void partnerOrderNumberOfLastOrder();
    void oneBrokerForTwoCalls();

private:
    EnqueuedMessage enqueueOne(TestableInterface &client, const PaymentProcessingRequest &request);

    // Lives as long as the test object, so the broker made for each test gets the same file path
    // inside it.
    QTemporaryDir m_dir;
    // A second pointer to the object held by the singleton, typed so that tests can reach the
    // recorded messages. The singleton's pointer is the one that gets deleted.
    RecordingBroker *m_broker = nullptr;
};

// Qt Test calls this before each test function and again for each data row, so recorded messages
// never carry over from one row to the next.
void tst_InterfaceQueue::init()
{
    m_broker = new RecordingBroker(m_dir.filePath(QStringLiteral("recording.sqlite")));
    Singleton<DBQueueBroker>::instance = m_broker;
}

// Deletes through the singleton rather than through m_broker, so it also disposes of a broker the
// client made itself. Deleting a null pointer is harmless, which lets a test call this early and
// Qt Test call it again afterwards.
void tst_InterfaceQueue::cleanup()
{
    delete Singleton<DBQueueBroker>::instance;
    Singleton<DBQueueBroker>::instance = nullptr;
    m_broker = nullptr;
}

// Queues one cancellation and removes its message from the broker, so a later call starts again
// from an empty list. With no message, or more than one, it returns an empty message; the callers'
// comparisons then fail on the missing content.
EnqueuedMessage tst_InterfaceQueue::enqueueOne(TestableInterface &client, const PaymentProcessingRequest &request)
{
    client.cancelPaymentByQRCodeInQueue(request);
    if (m_broker->messages.size() != 1)
        return EnqueuedMessage();
    return m_broker->messages.takeFirst();
}

// Pins the structure and the value types of a descriptor. The types matter because the other tests
// read values through toUrl() and toByteArray(), which also convert from strings and would let a
// changed type pass.
void tst_InterfaceQueue::descriptorShape()
{
    RestClientScript script;
    TestableInterface client;
    configure(client);
    client.sbpMode = true;

    const EnqueuedMessage message = enqueueOne(client, queuedRequest());

    // Queueing must only prepare requests: not even a token may be fetched at this point.
    QCOMPARE(script.exchanges().size(), 0);
    QCOMPARE(message.processing, QStringLiteral("dodavav3"));
    QVERIFY(message.text.isEmpty());
    const QMap<QString, QVariant> descriptor = message.descriptor;
    // Sorted as QMap returns them. Comparing the full list also catches an added key, not just a
    // missing one.
    QCOMPARE(descriptor.keys(),
             QStringList({"certificatePassword", "certificatePath", "orderCancel", "orderCancelToken", "orderRevoke",
                          "orderRevokeToken", "orderStatus", "orderStatusToken", "timeout"}));
    for (const char *key : {"orderStatusToken", "orderStatus", "orderRevokeToken", "orderRevoke", "orderCancelToken",
                            "orderCancel"}) {
        const QMap<QString, QVariant> request = entry(descriptor, QLatin1String(key));
        QCOMPARE(request.keys(), requestKeys);
        QCOMPARE(request.value(QStringLiteral("url")).userType(), int(QMetaType::QUrl));
        QCOMPARE(request.value(QStringLiteral("data")).userType(), int(QMetaType::QByteArray));
        const QMap<QString, QVariant> headers = headersOf(request);
        QCOMPARE(headers.size(), 5);
        for (const QVariant &value : headers)
            QCOMPARE(value.userType(), int(QMetaType::QByteArray));
    }
    QCOMPARE(descriptor.value(QStringLiteral("timeout")).userType(), int(QMetaType::UInt));
    // configure() sets no timeout, so this 10 is the value the client supplies without it.
    QCOMPARE(descriptor.value(QStringLiteral("timeout")).toUInt(), 10u);
    QCOMPARE(descriptor.value(QStringLiteral("certificatePath")).toString(), QStringLiteral("/etc/kestro/merchant.p12"));
    QCOMPARE(descriptor.value(QStringLiteral("certificatePassword")).toString(), QStringLiteral("p12-password"));
}

void tst_InterfaceQueue::tokenRequests_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("status") << "orderStatusToken"
                            << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status");
    QTest::newRow("revoke") << "orderRevokeToken"
                            << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.revoke");
    QTest::newRow("cancel") << "orderCancelToken"
                            << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.cancel");
}

// Runs once per row, each row naming a descriptor entry and the form body it must have. The three
// bodies differ in the last word of the scope, so each operation asks for a token of its own.
void tst_InterfaceQueue::tokenRequests()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, data);

    TestableInterface client;
    configure(client);
    const QMap<QString, QVariant> request = entry(enqueueOne(client, queuedRequest()).descriptor, key);

    QCOMPARE(request.value(QStringLiteral("url")).toUrl(), QUrl(QStringLiteral("https://bank.test/api/tokens/v2/oauth")));
    QCOMPARE(request.value(QStringLiteral("data")).toByteArray(), data);
    const QMap<QString, QVariant> headers = headersOf(request);
    const QByteArray id = headers.value(QStringLiteral("rquid")).toByteArray();
    // The identifier is new for each request and can't be written down in advance. Its shape is
    // checked here, then the value itself is put into the expected map so the headers can be
    // compared as a whole.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(id)).hasMatch());
    const QMap<QString, QVariant> expected{
        {QStringLiteral("authorization"), QByteArray("Basic bWVyY2hhbnQtaWQ6czNjcmV0")},
        {QStringLiteral("content-type"), QByteArray("application/x-www-form-urlencoded")},
        {QStringLiteral("rquid"), id},
        {QStringLiteral("accept"), QByteArray("application/json")},
        {QStringLiteral("x-ibm-client-id"), QByteArray("merchant-id")},
    };
    QCOMPARE(headers, expected);
}

// The identifier sits in the middle of each body, so a row gives the text before and after it. For
// "revoke" the body is the opening up to "rq_uid":" followed by 32 characters and then "}. Members
// are in alphabetical order, as QJsonObject writes them.
void tst_InterfaceQueue::apiRequests_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The partner order number is empty because configure() sets none;
    // partnerOrderNumberOfLastOrder covers the filled case.
    QTest::newRow("status") << "orderStatus" << "/api/qr/order/v3/status"
                            << QByteArray(R"({"order_id":"ord-1","partner_order_number":"","rq_tm":"{rq_tm}","rq_uid":")")
                            << QByteArray(R"(","tid":"tid-2"})");
    QTest::newRow("revoke") << "orderRevoke" << "/api/qr/order/v3/revocation"
                            << QByteArray(R"({"order_id":"ord-1","rq_tm":"{rq_tm}","rq_uid":")") << QByteArray(R"("})");
    // The request's amount of 150 appears unscaled as cancel_operation_sum. The body has no
    // operation_id or auth_code, since those are not known when the message is queued.
    QTest::newRow("cancel") << "orderCancel" << "/api/qr/order/v3/cancel"
                            << QByteArray(R"({"cancel_operation_sum":150,"id_qr":"idqr-1","operation_currency":"643",)"
                                          R"("order_id":"ord-1","rq_tm":"{rq_tm}","rq_uid":")")
                            << QByteArray(R"(","tid":"tid-2"})");
}

// Compares each API request byte for byte. The texts {token} and {rq_tm} must stay in the queued
// data as they are, because token and time belong to the moment of sending.
void tst_InterfaceQueue::apiRequests()
{
    QFETCH(QString, key);
    QFETCH(QString, path);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    TestableInterface client;
    configure(client);
    const QMap<QString, QVariant> request = entry(enqueueOne(client, queuedRequest()).descriptor, key);

    QCOMPARE(request.value(QStringLiteral("url")).toUrl().path(), path);
    QCOMPARE(request.value(QStringLiteral("url")).toUrl().host(), QStringLiteral("bank.test"));
    const QMap<QString, QVariant> headers = headersOf(request);
    // Spelled RqUID here but rquid in the token requests. Map keys are case-sensitive, so the
    // wrong spelling would yield an empty value.
    const QByteArray id = headers.value(QStringLiteral("RqUID")).toByteArray();
    QCOMPARE(id.size(), 32);
    const QMap<QString, QVariant> expected{
        {QStringLiteral("content-type"), QByteArray("application/json")},
        {QStringLiteral("authorization"), QByteArray("Bearer {token}")},
        {QStringLiteral("RqUID"), id},
        {QStringLiteral("accept"), QByteArray("application/json")},
        {QStringLiteral("x-ibm-client-id"), QByteArray("merchant-id")},
    };
    QCOMPARE(headers, expected);
    // Using the header's identifier to build the body also proves that rq_uid and RqUID are the
    // same value.
    QCOMPARE(request.value(QStringLiteral("data")).toByteArray(), before + id + after);
}

// Queues the same cancellation twice and gathers the identifiers in a set, where a repeated one
// would be dropped.
void tst_InterfaceQueue::distinctIdentifiers()
{
    TestableInterface client;
    configure(client);
    client.cancelPaymentByQRCodeInQueue(queuedRequest());
    client.cancelPaymentByQRCodeInQueue(queuedRequest());
    QCOMPARE(m_broker->messages.size(), 2);

    QSet<QByteArray> identifiers;
    for (const EnqueuedMessage &message : qAsConst(m_broker->messages)) {
        for (const char *key : {"orderStatusToken", "orderRevokeToken", "orderCancelToken"})
            identifiers.insert(headersOf(entry(message.descriptor, QLatin1String(key))).value(QStringLiteral("rquid")).toByteArray());
        for (const char *key : {"orderStatus", "orderRevoke", "orderCancel"}) {
            const QMap<QString, QVariant> request = entry(message.descriptor, QLatin1String(key));
            const QByteArray id = headersOf(request).value(QStringLiteral("RqUID")).toByteArray();
            QCOMPARE(jsonObject(request.value(QStringLiteral("data")).toByteArray())
                         .value(QStringLiteral("rq_uid")).toString().toLatin1(),
                     id);
            identifiers.insert(id);
        }
    }
    // Two messages with three token and three API requests each: 2 * (3 + 3) = 12. One reused
    // identifier would leave 11.
    QCOMPARE(identifiers.size(), 12);
}

// The rrn can hold a JSON text with several identifiers. The queueing path must pass that text on
// whole as order_id, and must not spread its members over the body.
void tst_InterfaceQueue::orderIdentifierUnparsed()
{
    TestableInterface client;
    configure(client);
    const QString rrn = QStringLiteral(R"({"order_id":"o-1","operation_id":"p-1"})");
    const EnqueuedMessage message = enqueueOne(client, queuedRequest(rrn));

    for (const char *key : {"orderStatus", "orderRevoke", "orderCancel"}) {
        const QJsonObject body = jsonObject(entry(message.descriptor, QLatin1String(key)).value(QStringLiteral("data")).toByteArray());
        QCOMPARE(body.value(QStringLiteral("order_id")), QJsonValue(rrn));
        QVERIFY(!body.contains(QStringLiteral("operation_id")));
        QVERIFY(!body.contains(QStringLiteral("auth_code")));
    }
}

// The status request takes the partner order number from the client's own field, not from the
// request passed in.
void tst_InterfaceQueue::partnerOrderNumberOfLastOrder()
{
    TestableInterface client;
    configure(client);
    client.partnerOrderNumber = QStringLiteral("0000000000000000012345_1700000000000");
    const EnqueuedMessage message = enqueueOne(client, queuedRequest());

    const QJsonObject body = jsonObject(entry(message.descriptor, QStringLiteral("orderStatus")).value(QStringLiteral("data")).toByteArray());
    QCOMPARE(body.value(QStringLiteral("partner_order_number")).toString(), client.partnerOrderNumber);
}

// Checks that the first queued cancellation creates the shared broker and the second one reuses
// it, with both messages stored in the same database.
void tst_InterfaceQueue::oneBrokerForTwoCalls()
{
    // Removes the recording broker that init() installed, since the client would otherwise use it.
    // m_broker is null from here on.
    cleanup();
    const QByteArray previous = qgetenv("KESTRO_QUEUE_DB");
    // Must be set before the first queueing call, because the broker's database path is settled
    // when it is created.
    qputenv("KESTRO_QUEUE_DB", m_dir.filePath(QStringLiteral("queue.sqlite")).toUtf8());
    TestableInterface client;
    configure(client);

    client.cancelPaymentByQRCodeInQueue(queuedRequest(QStringLiteral("ord-1")));
    DBQueueBroker *const made = Singleton<DBQueueBroker>::instance;
    client.cancelPaymentByQRCodeInQueue(queuedRequest(QStringLiteral("ord-2")));

    QVERIFY(made);
    QCOMPARE(Singleton<DBQueueBroker>::instance, made);
    QCOMPARE(made->getDatabasePath(), m_dir.filePath(QStringLiteral("queue.sqlite")));
    const QList<QueuedMessage> pending = made->getPendingMessages();
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending.at(0).processing, QStringLiteral("dodavav3"));
    // The two bodies differ in order_id, ord-1 against ord-2, so equal data would mean that one
    // message was stored twice.
    QVERIFY(pending.at(0).descriptor.value(QStringLiteral("orderStatus")).toMap().value(QStringLiteral("data"))
            != pending.at(1).descriptor.value(QStringLiteral("orderStatus")).toMap().value(QStringLiteral("data")));
    qputenv("KESTRO_QUEUE_DB", previous);
}

// Gives the test a main() with a QCoreApplication and no GUI, so it runs without a display. The
// .moc include has to follow because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_InterfaceQueue)
#include "tst_interfacequeue.moc"
