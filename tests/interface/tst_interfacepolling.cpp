/*
 * Checks when the client asks for an order's status, when it repeats a request and when it gives
 * up, with time kept by a fake clock. A script supplies the replies and a fallback, and each reply
 * can take a set number of fake milliseconds. The client under test notes the clock before it
 * passes a call on to the real code, so a row can list exact starting times. A completed attempt
 * uses two replies, a token and then a status, but an attempt whose token exchange fails uses one.
 */
#include "interfacetesting.h"

#include "fakemonotonicclock.h"

#include <QTest>

// Needed for the ScriptedReply columns, which pass through QVariant; the QList<ScriptedReply>
// columns become usable along with it.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Notes when each status request and each status query begins, on the fake clock.
class PollingInterface : public TestableInterface
{
public:
    // The clock is kept by reference and has to outlive the client, so the tests declare it first.
    // The url and tid set here turn up again in the exchanges that statusBody() checks.
    explicit PollingInterface(const FakeMonotonicClock &clock) : m_clock(clock)
    {
        url = QUrl(QStringLiteral("https://bank.test"));
        tid = QStringLiteral("tid-2");
        terminalId = QStringLiteral("idqr-1");
    }

    using Interface::sendPostRequest;

    // The time is noted before the exchange, so a slow reply does not shift its own entry. One
    // call covers the token and the status exchange, which makes an attempt one entry. The using
    // declaration above keeps the other overloads visible, which this override would otherwise
    // hide.
    RequestResult sendPostRequest(const QString &path, const QString &scope, QJsonObject &body) const override
    {
        requests << m_clock.elapsedMilliseconds();
        return Interface::sendPostRequest(path, scope, body);
    }

    // getCancelStatus() reaches this override through virtual dispatch, so each of its polling
    // cycles leaves one entry.
    RequestResult getOrderStatus(const QString &orderId) const override
    {
        queries << m_clock.elapsedMilliseconds();
        return Interface::getOrderStatus(orderId);
    }

    mutable QList<qint64> requests;
    mutable QList<qint64> queries;

private:
    const FakeMonotonicClock &m_clock;
};

tr::Tr transportMessage()
{
    return tr::Tr(QStringLiteral("restClientConnectFailed"), QStringLiteral("Нет соединения с сервером"));
}

ScriptedReply failure(qint64 milliseconds = 0)
{
    ScriptedReply reply;
    reply.errorCode = 7;
    reply.message = transportMessage();
    reply.durationMilliseconds = milliseconds;
    return reply;
}

// The error code and message keep their defaults, so the exchange itself succeeds even when the
// body holds a bank error.
ScriptedReply reply(const QByteArray &body, qint64 milliseconds = 0)
{
    ScriptedReply scripted;
    scripted.body = body;
    scripted.durationMilliseconds = milliseconds;
    return scripted;
}

// Answers the first exchange of an attempt. It has to come before each scripted status reply,
// because a repeated attempt asks for a token again.
const QByteArray token = R"({"access_token":"t"})";

} // namespace

class tst_InterfacePolling : public QObject
{
    Q_OBJECT

private slots:
    void orderStatusRetries_data();
    void orderStatusRetries();
    void statusBody();
    void paymentStatus_data();
    void paymentStatus();
    void cancelStatusCycles_data();
    void cancelStatusCycles();
    void intervalBetweenStatusRequests();
};

// The rows fit one pattern: an attempt at once, then more while less than duration has passed
// since the start. Each of these later attempts is given frequency milliseconds, counted from its
// own start, before the next one. A failed exchange is repeated; an error reported by the bank is
// not.
void tst_InterfacePolling::orderStatusRetries_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<ScriptedReply>("fallback");
    QTest::addColumn<QList<qint64>>("attempts");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("networkError");

    const QList<ScriptedReply> none;
    // The second attempt follows the first without a pause, so both start at 0. From then on the
    // starts are 10000 apart, and the wait after the one at 50000 ends at 60000, where the
    // duration is used up.
    QTest::newRow("failing at once") << 10000 << 60000 << none << failure()
                                     << QList<qint64>{0, 0, 10000, 20000, 30000, 40000, 50000} << qint64(60000)
                                     << false << true;
    QTest::newRow("failing after ten seconds") << 10000 << 60000 << none << failure(10000)
                                               << QList<qint64>{0, 10000, 20000, 30000, 40000, 50000}
                                               << qint64(60000) << false << true;
    // The second attempt starts at 4000 and ends at 8000, and the next start is 4000 + 10000 =
    // 14000. The attempt at 54000 is still inside the duration; it ends at 58000, and a wait of
    // 6000 brings the clock to 64000.
    QTest::newRow("failing after four seconds") << 10000 << 60000 << none << failure(4000)
                                                << QList<qint64>{0, 4000, 14000, 24000, 34000, 44000, 54000}
                                                << qint64(64000) << false << true;
    QTest::newRow("success on the third attempt")
        << 10000 << 60000 << QList<ScriptedReply>{failure(), failure(), reply(token), reply(R"({"order_state":"PAID"})")}
        << failure() << QList<qint64>{0, 0, 10000} << qint64(10000) << true << false;
    QTest::newRow("bank error not retried")
        << 10000 << 60000 << QList<ScriptedReply>{reply(token), reply(R"({"error_code":"4"})")} << failure()
        << QList<qint64>{0} << qint64(0) << false << false;
    QTest::newRow("token refusal not retried") << 10000 << 60000 << QList<ScriptedReply>{reply(R"({"error_code":"1"})")}
                                               << failure() << QList<qint64>{0} << qint64(0) << false << false;
    QTest::newRow("reply without data not retried") << 10000 << 60000 << QList<ScriptedReply>{reply(token), reply("")}
                                                    << failure() << QList<qint64>{0} << qint64(0) << false << false;
    QTest::newRow("no duration") << 10000 << 0 << none << failure() << QList<qint64>{0} << qint64(0) << false
                                 << true;
    QTest::newRow("negative duration") << 10000 << -1000 << none << failure() << QList<qint64>{0} << qint64(0)
                                       << false << true;
    // Without a pace, an attempt starts as soon as the last one ends. The one at 50000 may begin
    // because 60000 has not been reached, and it then runs on to 75000 without being cut short.
    QTest::newRow("no pace") << 0 << 60000 << none << failure(25000) << QList<qint64>{0, 25000, 50000}
                             << qint64(75000) << false << true;
    QTest::newRow("negative pace") << -5000 << 30000 << none << failure(10000) << QList<qint64>{0, 10000, 20000}
                                   << qint64(30000) << false << true;
}

void tst_InterfacePolling::orderStatusRetries()
{
    QFETCH(int, frequency);
    QFETCH(int, duration);
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(ScriptedReply, fallback);
    QFETCH(QList<qint64>, attempts);
    QFETCH(qint64, end);
    QFETCH(bool, success);
    QFETCH(bool, networkError);

    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    for (const ScriptedReply &scripted : replies)
        script.add(scripted);
    script.setFallback(fallback);
    PollingInterface client(clock);
    client.getInfoFrequency = frequency;
    client.getInfoDuration = duration;

    const RequestResult result = client.getOrderStatus(QStringLiteral("ord-1"));

    QCOMPARE(client.requests, attempts);
    QCOMPARE(clock.elapsedMilliseconds(), end);
    QCOMPARE(result.success, success);
    QCOMPARE(result.networkError, networkError);
    if (networkError)
        QCOMPARE(result.message, transportMessage());
    // A wait of zero or less has to be skipped, not passed to the clock. It arises when an attempt
    // fills the whole pace or the pace is negative.
    for (qint64 sleep : clock.sleeps())
        QVERIFY(sleep > 0);
}

// Follows one query through a failed status exchange and its repeat: token, status, token, status.
// The repeat sends the same body but a new rq_uid, which postedBody() leaves out and the test
// compares separately.
void tst_InterfacePolling::statusBody()
{
    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    script.add(reply(token));
    script.add(failure());
    script.add(reply(token));
    script.add(reply(R"({"order_state":"PAID"})"));
    PollingInterface client(clock);

    client.getOrderStatus(QStringLiteral("ord-1"));

    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 4);
    const QJsonObject expected{{QStringLiteral("order_id"), QStringLiteral("ord-1")},
                               {QStringLiteral("tid"), QStringLiteral("tid-2")},
                               {QStringLiteral("partner_order_number"), QString()}};
    QCOMPARE(exchanges.at(0).body, QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status"));
    QCOMPARE(exchanges.at(1).url, QUrl(QStringLiteral("https://bank.test/qr/order/v3/status")));
    QCOMPARE(postedBody(exchanges.at(1)), expected);
    QCOMPARE(postedBody(exchanges.at(3)), expected);
    QVERIFY(jsonObject(exchanges.at(1).body).value(QStringLiteral("rq_uid"))
            != jsonObject(exchanges.at(3).body).value(QStringLiteral("rq_uid")));

    client.partnerOrderNumber = QStringLiteral("0000000000000000012345_1700000000000");
    script.add(reply(token));
    script.add(reply(R"({"order_state":"PAID"})"));
    client.getOrderStatus(QStringLiteral("ord-1"));
    // The record keeps growing across queries: 0 to 3 belong to the first one, 4 is the new token
    // and 5 the status request.
    QCOMPARE(postedBody(script.exchanges().at(5)).value(QStringLiteral("partner_order_number")).toString(),
             client.partnerOrderNumber);
}

// A created order fails without a message and keeps its reply. A paid reply is reduced to the
// payment members if its order_id is the string that was asked for; otherwise it fails with the
// incorrect-answer message and is kept whole.
void tst_InterfacePolling::paymentStatus_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<tr::Tr>("message");
    QTest::addColumn<QByteArray>("response");

    QTest::newRow("created") << QByteArray(R"({"order_id":"ord-1","order_state":"CREATED"})") << false << tr::Tr()
                             << QByteArray(R"({"order_id":"ord-1","order_state":"CREATED"})");
    QTest::newRow("paid") << QByteArray(R"({"order_id":"ord-1","order_state":"PAID","order_operation_params":)"
                                        R"([{"operation_id":"p","auth_code":"a","rrn":"r"}]})")
                          << true << tr::Tr()
                          << QByteArray(R"({"order_id":"ord-1","operation_id":"p","auth_code":"a","rrn":"r"})");
    // The payment reference would name that order, and a later refund would go to it.
    const QByteArray otherOrder = R"({"order_id":"ord-2","order_state":"PAID","order_operation_params":)"
                                  R"([{"operation_id":"p","auth_code":"a","rrn":"r"}]})";
    QTest::newRow("paid, another order") << otherOrder << false << Expected::incorrectAnswer() << otherOrder;
    const QByteArray numberOrder = R"({"order_id":7,"order_state":"PAID"})";
    QTest::newRow("paid, order id a number") << numberOrder << false << Expected::incorrectAnswer() << numberOrder;
}

void tst_InterfacePolling::paymentStatus()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, success);
    QFETCH(tr::Tr, message);
    QFETCH(QByteArray, response);

    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    script.add(reply(token));
    script.add(reply(status));
    PollingInterface client(clock);

    const RequestResult result = client.orderPaymentStatusRequestQr(QStringLiteral("ord-1"));

    // One query is expected even for CREATED, so this method does not wait for the payment itself.
    QCOMPARE(client.queries.size(), 1);
    QCOMPARE(script.exchanges().size(), 2);
    QCOMPARE(result.success, success);
    QCOMPARE(result.networkError, false);
    QCOMPARE(result.message, message);
    QCOMPARE(result.response, jsonObject(response));
}

// An order that is still Paid is asked about again, while the other outcomes listed end the
// polling at once. Queries start at least ten seconds apart for as long as the duration has not
// passed.
void tst_InterfacePolling::cancelStatusCycles_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<ScriptedReply>("fallback");
    QTest::addColumn<QList<qint64>>("queries");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("success");
    QTest::addColumn<OrderState>("state");

    const QByteArray paid = R"({"order_id":"ord-1","order_state":"PAID","error_code":"000000"})";
    const QByteArray refunded = R"({"order_id":"ord-1","order_state":"PAID","order_operation_params":[)"
                                R"({"operation_type":"REFUND","operation_id":"c-1","response_code":"00"}]})";
    const QList<ScriptedReply> none;
    // With nothing scripted, the fallback body answers both the token and the status exchange. The
    // sixth cycle ends at 60000 with the order still paid, which counts as a failure.
    QTest::newRow("paid throughout") << 60000 << none << reply(paid)
                                     << QList<qint64>{0, 10000, 20000, 30000, 40000, 50000} << qint64(60000) << false
                                     << OrderState::Paid;
    // Two exchanges of 15000 make a query of 30000, longer than a cycle, so the next one starts
    // without a wait.
    QTest::newRow("paid, queries of fifteen seconds") << 60000 << none << reply(paid, 15000)
                                                      << QList<qint64>{0, 30000} << qint64(60000) << false
                                                      << OrderState::Paid;
    QTest::newRow("refund visible at once") << 60000 << QList<ScriptedReply>{reply(token), reply(refunded)}
                                            << reply(paid) << QList<qint64>{0} << qint64(0) << true
                                            << OrderState::Refunded;
    QTest::newRow("reversed on the second cycle")
        << 60000
        << QList<ScriptedReply>{reply(token), reply(paid), reply(token),
                                reply(R"({"order_id":"ord-1","order_state":"REVERSED"})")}
        << reply(paid) << QList<qint64>{0, 10000} << qint64(10000) << true << OrderState::Reversed;
    QTest::newRow("created") << 60000
                             << QList<ScriptedReply>{reply(token), reply(R"({"order_id":"ord-1","order_state":"CREATED"})")}
                             << reply(paid) << QList<qint64>{0} << qint64(0) << false << OrderState::Created;
    QTest::newRow("unknown state accepted")
        << 60000 << QList<ScriptedReply>{reply(token), reply(R"({"order_id":"ord-1","order_state":"LOST"})")}
        << reply(paid) << QList<qint64>{0} << qint64(0) << true << OrderState::Undefined;
    QTest::newRow("bank error ends polling")
        << 60000 << QList<ScriptedReply>{reply(token), reply(R"({"error_code":"8"})")} << reply(paid)
        << QList<qint64>{0} << qint64(0) << false << OrderState::Undefined;
    // One query is made even with no duration, and its wait is still served, so the end is 10000.
    // In orderStatusRetries() a zero duration ends at 0.
    QTest::newRow("no duration") << 0 << none << reply(paid) << QList<qint64>{0} << qint64(10000) << false
                                 << OrderState::Paid;
}

void tst_InterfacePolling::cancelStatusCycles()
{
    QFETCH(int, duration);
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(ScriptedReply, fallback);
    QFETCH(QList<qint64>, queries);
    QFETCH(qint64, end);
    QFETCH(bool, success);
    QFETCH(OrderState, state);

    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    for (const ScriptedReply &scripted : replies)
        script.add(scripted);
    script.setFallback(fallback);
    PollingInterface client(clock);
    client.getInfoDuration = duration;

    const RequestResult result = client.getCancelStatus(QStringLiteral("ord-1"), QStringLiteral("c-1"));

    QCOMPARE(client.queries, queries);
    QCOMPARE(clock.elapsedMilliseconds(), end);
    QCOMPARE(result.success, success);
    QCOMPARE(result.getState(), state);
}

// A new client starts with 5, and the setter has to replace it. Nothing is sent, so no clock or
// script is needed.
void tst_InterfacePolling::intervalBetweenStatusRequests()
{
    TestableInterface client;
    QCOMPARE(client.getIntervalBetweenStatusRequests(), 5);
    client.setIntervalBetweenStatusRequests(3);
    QCOMPARE(client.getIntervalBetweenStatusRequests(), 3);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_InterfacePolling)
#include "tst_interfacepolling.moc"
