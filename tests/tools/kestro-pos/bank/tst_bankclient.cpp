/*
 * Runs BankClient and RegistryQuery against scripted replies and checks both the result and what
 * was sent. A test queues its replies in a RestClientScript in the order they will be used, makes
 * a BankClient from settings() and runs it; requests() and pieces() then read the recorded
 * exchanges back. A request to the bank takes two replies, a token first and then the answer
 * proper. Clocks and script are not handed to the client, they work by being alive while it runs.
 * The process time zone is shared by the whole run and is set before the first test.
 */
#include "bank/bankclient.h"
#include "bank/registryperiod.h"
#include "bank/registryquery.h"
#include "fakemonotonicclock.h"
#include "fixedcurrenttime.h"
#include "scriptedrestclient.h"

#include "scopedenvironment.h"

#include <QtTest>

#include <functional>

#include <time.h>

/*
 * kestro-pos's own requests to the bank, as they leave the HTTP client: the
 * token exchange of each scope and the members of each body; and the
 * registry of a period asked for in pieces the bank accepts, with a
 * full piece asked for again in halves down to a floor, paced on the
 * monotonic clock and bounded per run.
 */
class tst_BankClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // A slot with the suffix _data is no test of its own: Qt Test calls it for the rows and then
    // runs the slot named without the suffix once per row.
    void requests_data();
    void requests();
    void pieces_data();
    void pieces();
    void ordersOfPiecesMerged();
    void totalsOfPiecesAdded();
    void refusalEndsTheQuery_data();
    void refusalEndsTheQuery();
    void fullForEver_data();
    void fullForEver();

private:
    // Holds the TZ setting from initTestCase() to cleanupTestCase(). Being a pointer, it can be
    // ended before the second tzset() and not only when the test object dies.
    QScopedPointer<ScopedEnvironment> m_zone;
};

using Operation = std::function<QueuedExchange::Reply(const BankClient &)>;
// Both types are columns of data tables, and QTest::addColumn() and QFETCH need a metatype for
// them. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// A small cap, so that a full reply is short to write.
constexpr int cap = 2;

// requests() pins the current time to this moment. It goes out unshifted, as 2026-01-15T09:30:05Z,
// while the ends of a registry period go out three hours ahead of their UTC reading.
const QDateTime sendingTime(QDate(2026, 1, 15), QTime(9, 30, 5), Qt::UTC);

// The tests spell out what these values become on the wire, so a change to the address, an
// identifier or the timeout has to be made in requests() and its rows too. The secret has a colon
// of its own: the Basic credentials are client-1:secret:1, where the first colon parts the id from
// the secret.
BankSettings settings(const QString &scope = BankSettings::defaultRegistryScope)
{
    BankSettings result;
    result.url = QUrl(QStringLiteral("https://bank.test/api/"));
    result.timeout = 7;
    result.clientId = QStringLiteral("client-1");
    result.clientSecret = QStringLiteral("secret:1");
    result.terminalId = QStringLiteral("24601001");
    result.registryScope = scope;
    // Two orders already make a reply full, so a test that wants such a reply taken as whole has
    // to raise the cap, as ordersOfPiecesMerged() does.
    result.registryCap = cap;
    return result;
}

// The text names no zone, so fromString() yields a local time, and setTimeSpec() relabels the same
// reading as UTC. toUTC() would convert it instead and move the reading by the local offset.
QDateTime utc(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

QJsonObject token()
{
    return {{QStringLiteral("access_token"), QStringLiteral("token-1")}, {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
}

// The orders sit three objects deep: registryData, orderParams, orderParam. The code goes in as
// errorCode, the spelling RegistryQuery asks for; a reply that says error_code is refused, as a
// row of refusalEndsTheQuery_data() shows.
QJsonObject registryReply(const QString &code, const QJsonArray &orders = QJsonArray())
{
    return {{QStringLiteral("errorCode"), code},
            {QStringLiteral("registryData"),
             QJsonObject{{QStringLiteral("orderParams"), QJsonObject{{QStringLiteral("orderParam"), orders}}}}}};
}

// The order has a single PAY operation for its full amount. Two calls with the same arguments
// stand for one order that the bank reports twice.
QJsonObject registryOrder(const QString &id, int amount)
{
    const QJsonObject payment{{QStringLiteral("operationId"), id + QStringLiteral("-pay")},
                              {QStringLiteral("operationType"), QStringLiteral("PAY")},
                              {QStringLiteral("operationSum"), amount}};
    return {{QStringLiteral("orderId"), id},
            {QStringLiteral("orderState"), QStringLiteral("PAID")},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("orderOperationParams"), QJsonObject{{QStringLiteral("orderOperationParam"), QJsonArray{payment}}}}};
}

// A body that is not JSON, such as the form of a token exchange, gives an empty object and no
// error.
QJsonObject bodyOf(const RecordedExchange &exchange)
{
    return QJsonDocument::fromJson(exchange.body).object();
}

// Both ends are UTC readings and both seconds belong to the period, so a whole day ends at
// 23:59:59.
RegistryPeriod period(const QString &start, const QString &end)
{
    return RegistryPeriod(utc(start), utc(end));
}

} // namespace

void tst_BankClient::initTestCase()
{
    // With TZ fixed, the times expected in the error texts hold on whatever machine runs the
    // tests, and the three hours added on the wire cannot come from the local zone. tzset() has to
    // follow, since it makes the C library take up the changed variable.
    m_zone.reset(new ScopedEnvironment("TZ", QByteArrayLiteral("UTC0")));
    tzset();
}

void tst_BankClient::cleanupTestCase()
{
    // The setting ends first, so that tzset() reads TZ as it is afterwards.
    m_zone.reset();
    tzset();
}

void tst_BankClient::requests_data()
{
    // A string literal streamed into a row is stored as a QString, which suits the QString
    // columns. The token body is a column of bytes, so its rows build a QByteArray, and it is
    // compared byte for byte without decoding the form.
    QTest::addColumn<QString>("scopeSetting");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("tokenBody");
    QTest::addColumn<QString>("idMember");
    QTest::addColumn<QString>("timeMember");
    QTest::addColumn<QJsonObject>("members");

    // These 24 hours from 21:00 UTC on the 14th are the 15th three hours further east: the rows
    // expect 2026-01-15T00:00:00Z to 23:59:59Z, the shifted reading still marked Z. The lambdas
    // copy the period because they run after this function has returned.
    const RegistryPeriod day = period(QStringLiteral("2026-01-14T21:00:00"), QStringLiteral("2026-01-15T20:59:59"));
    // The token is asked for with the status scope although the settings name the registry one.
    // The members are in snake case here and the terminal is tid, where the registry requests call
    // it idQR.
    QTest::newRow("order status")
        << BankSettings::defaultRegistryScope
        << Operation([](const BankClient &bank) { return bank.orderStatus(QStringLiteral("0a1b")); })
        << "/api/qr/order/v3/status"
        << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status") << "rq_uid" << "rq_tm"
        << QJsonObject{{"order_id", "0a1b"}, {"tid", "24601001"}, {"partner_order_number", ""}};
    QTest::newRow("registry of orders")
        << BankSettings::defaultRegistryScope
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=auth://qr/order.registry") << "rqUid" << "rqTm"
        << QJsonObject{{"idQR", "24601001"}, {"startPeriod", "2026-01-15T00:00:00Z"},
                       {"endPeriod", "2026-01-15T23:59:59Z"}, {"registryType", "REGISTRY"}};
    // Path, scope and period are those of the registry of orders; only registryType differs.
    QTest::newRow("totals")
        << BankSettings::defaultRegistryScope
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::quantityType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=auth://qr/order.registry") << "rqUid" << "rqTm"
        << QJsonObject{{"idQR", "24601001"}, {"startPeriod", "2026-01-15T00:00:00Z"},
                       {"endPeriod", "2026-01-15T23:59:59Z"}, {"registryType", "QUANTITY"}};
    // A scope from the settings replaces the default as it stands, and its colon and slashes stay
    // unescaped in the form.
    QTest::newRow("a scope of another form, set")
        << "https://api.sberbank.ru/qr/order.registry"
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.registry") << "rqUid" << "rqTm"
        << QJsonObject{{"idQR", "24601001"}, {"startPeriod", "2026-01-15T00:00:00Z"},
                       {"endPeriod", "2026-01-15T23:59:59Z"}, {"registryType", "REGISTRY"}};
    // The ampersand and the equals sign have to be escaped, or the form would carry a second
    // grant_type. The space becomes %20, not a plus sign.
    QTest::newRow("a scope that tries to add form fields")
        << "x&grant_type=password scope"
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=x%26grant_type%3Dpassword%20scope") << "rqUid" << "rqTm"
        << QJsonObject{{"idQR", "24601001"}, {"startPeriod", "2026-01-15T00:00:00Z"},
                       {"endPeriod", "2026-01-15T23:59:59Z"}, {"registryType", "REGISTRY"}};
}

void tst_BankClient::requests()
{
    QFETCH(QString, scopeSetting);
    QFETCH(Operation, operation);
    QFETCH(QString, path);
    QFETCH(QByteArray, tokenBody);
    QFETCH(QString, idMember);
    QFETCH(QString, timeMember);
    QFETCH(QJsonObject, members);

    FixedCurrentTime clock(sendingTime);
    RestClientScript script;
    script.addReply(token());
    // The registry rows get error_code as well and still expect ok, so ok speaks here for the
    // exchange and not for the bank's verdict on a registry, which RegistryQuery reads from
    // errorCode.
    script.addReply(QJsonObject{{QStringLiteral("error_code"), QStringLiteral("000000")}});
    const BankClient bank(settings(scopeSetting));
    QVERIFY(operation(bank).ok);

    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 2);
    const RecordedExchange &tokenExchange = exchanges.at(0);
    QCOMPARE(tokenExchange.url, QUrl(QStringLiteral("https://bank.test/api/tokens/v2/oauth")));
    QCOMPARE(tokenExchange.body, tokenBody);
    QCOMPARE(tokenExchange.headers.value(QStringLiteral("authorization")),
             QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("client-1:secret:1").toBase64()));
    QCOMPARE(tokenExchange.headers.value(QStringLiteral("content-type")), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(tokenExchange.headers.value(QStringLiteral("x-ibm-client-id")), QStringLiteral("client-1"));
    // The identifier is not known beforehand, so only its form is checked: 32 lower-case
    // hexadecimal digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(tokenExchange.headers.value(QStringLiteral("rquid"))).hasMatch());

    const RecordedExchange &request = exchanges.at(1);
    QCOMPARE(request.url.path(), path);
    QCOMPARE(request.timeout, 7);
    QCOMPARE(request.headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer token-1"));
    QCOMPARE(request.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    QJsonObject body = bodyOf(request);
    // take() removes the id and the time, whose names vary by row, so that the rest can be
    // compared as a whole and an extra member fails the test too. The id in the body has to be the
    // one in the header.
    QCOMPARE(body.take(idMember).toString(), request.headers.value(QStringLiteral("RqUID")));
    QCOMPARE(body.take(timeMember).toString(), QStringLiteral("2026-01-15T09:30:05Z"));
    QCOMPARE(body, members);
}

void tst_BankClient::pieces_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // Each reply: "000000" with one order, "full" with as many as the cap, "180000" (the bank calls it cut).
    QTest::addColumn<QStringList>("replies");
    // Each entry is the start and the end of one request as sent, in the order of sending, three
    // hours ahead of the readings in the first two columns.
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<int>("truncated");

    QTest::newRow("one piece")
        << "2026-01-01T00:00:00" << "2026-01-01T23:59:59" << QStringList{"000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-02T02:59:59Z"} << 0;
    // The first piece ends 72 hours after its start, at 03:00:00 on the 4th. That second has then
    // been asked for, so the next piece starts at 03:00:01.
    QTest::newRow("four days in two pieces")
        << "2026-01-01T00:00:00" << "2026-01-04T23:59:59" << QStringList{"000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-04T03:00:00Z", "2026-01-04T03:00:01Z 2026-01-05T02:59:59Z"} << 0;
    // The 240 seconds split into 00:00 to 01:59 and 02:00 to 03:59, with no gap and no overlap.
    // Since both halves come back whole, nothing counts as truncated.
    QTest::newRow("a piece of as many orders as the cap in halves")
        << "2026-01-01T00:00:00" << "2026-01-01T00:03:59" << QStringList{"full", "000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:03:59Z", "2026-01-01T03:00:00Z 2026-01-01T03:01:59Z",
                       "2026-01-01T03:02:00Z 2026-01-01T03:03:59Z"}
        << 0;
    // This reply holds one order, less than the cap of 2, so the code alone causes the split.
    QTest::newRow("a piece the bank calls cut in halves")
        << "2026-01-01T00:00:00" << "2026-01-01T00:03:59" << QStringList{"180000", "000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:03:59Z", "2026-01-01T03:00:00Z 2026-01-01T03:01:59Z",
                       "2026-01-01T03:02:00Z 2026-01-01T03:03:59Z"}
        << 0;
    // Pieces are read depth first: both quarters of the full first half come before the second
    // half, which keeps the requests in order of time at each level.
    QTest::newRow("a full half in quarters")
        << "2026-01-01T00:00:00" << "2026-01-01T00:07:59" << QStringList{"full", "full", "000000", "000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:07:59Z", "2026-01-01T03:00:00Z 2026-01-01T03:03:59Z",
                       "2026-01-01T03:00:00Z 2026-01-01T03:01:59Z", "2026-01-01T03:02:00Z 2026-01-01T03:03:59Z",
                       "2026-01-01T03:04:00Z 2026-01-01T03:07:59Z"}
        << 0;
    // The first half is 60 seconds long and full again, but it is not split further. It counts as
    // truncated, and the query goes on to the second half and still succeeds.
    QTest::newRow("a minute still full is not split")
        << "2026-01-01T00:00:00" << "2026-01-01T00:01:59" << QStringList{"full", "full", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:01:59Z", "2026-01-01T03:00:00Z 2026-01-01T03:00:59Z",
                       "2026-01-01T03:01:00Z 2026-01-01T03:01:59Z"}
        << 1;
    QTest::newRow("less than the cap is whole") << "2026-01-01T00:00:00" << "2026-01-01T00:01:59" << QStringList{"000000"}
                                                << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:01:59Z"} << 0;
}

void tst_BankClient::pieces()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, requested);
    QFETCH(int, truncated);

    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    int order = 0;
    // A registry request uses up a token reply and a registry reply, so they are queued in pairs.
    // The running number gives each order its own id, so no two replies share an order.
    for (const QString &reply : replies) {
        QJsonArray orders;
        for (int i = reply == QLatin1String("full") ? cap : 1; i > 0; --i)
            orders.append(registryOrder(QString::number(++order), 100));
        script.addReply(token());
        script.addReply(registryReply(reply == QLatin1String("full") ? QStringLiteral("000000") : reply, orders));
    }
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(period(start, end), BankClient::registryType);
    QVERIFY(result.ok);
    QCOMPARE(result.truncated.size(), truncated);
    // Only registry requests are counted here, not the token exchanges that precede them.
    QCOMPARE(result.requests, replies.size());

    QStringList periods;
    for (const RecordedExchange &exchange : script.exchanges()) {
        const QJsonObject body = bodyOf(exchange);
        // Token exchanges are in the record too; their form body reads as an empty object and
        // drops out here.
        if (body.contains(QStringLiteral("registryType")))
            periods.append(body.value(QStringLiteral("startPeriod")).toString() + QLatin1Char(' ')
                           + body.value(QStringLiteral("endPeriod")).toString());
    }
    QCOMPARE(periods, requested);
    // The requests were paced, in steps short enough for an interruption to end a pause at once.
    QCOMPARE(clock.elapsedMilliseconds(), RegistryQuery::pacingMilliseconds * (replies.size() - 1));
    for (const qint64 sleep : clock.sleeps())
        QVERIFY(sleep <= 100 * 1000000);
}

void tst_BankClient::ordersOfPiecesMerged()
{
    RestClientScript script;
    script.addReply(token());
    script.addReply(registryReply(QStringLiteral("000000"), {registryOrder("a", 100), registryOrder("b", 250)}));
    script.addReply(token());
    script.addReply(registryReply(QStringLiteral("000000"), {registryOrder("b", 250), registryOrder("c", 5)}));
    // At a cap of 2 these replies would count as full and be split, and the four queued replies
    // would not be enough.
    BankSettings roomy = settings();
    roomy.registryCap = BankSettings::defaultRegistryCap;
    const BankClient bank(roomy);
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::registryType);
    QVERIFY(result.ok);
    QStringList ids;
    for (const BankOrder &order : result.orders)
        ids.append(order.orderId);
    QCOMPARE(ids, (QStringList{"a", "b", "c"}));
    // Order b is in both pieces but counts once: 100 + 250 + 5 makes 355 in 3 payments, where
    // plain addition of the pieces would give 605 in 4.
    QCOMPARE(result.byType.value(QStringLiteral("PAY")).count, std::optional<qint64>(3));
    QCOMPARE(result.byType.value(QStringLiteral("PAY")).sum, std::optional<qint64>(355));
    QCOMPARE(result.quantity.payments, std::optional<qint64>(355));
}

void tst_BankClient::totalsOfPiecesAdded()
{
    const auto quantity = [](const QJsonObject &totals) {
        return QJsonObject{{QStringLiteral("errorCode"), QStringLiteral("000000")}, {QStringLiteral("quantityData"), totals}};
    };
    RestClientScript script;
    script.addReply(token());
    script.addReply(quantity({{"totalCount", 3}, {"totalPaymentAmount", 1500}, {"totalRefundAmount", 500}, {"totalAmount", 1000}}));
    script.addReply(token());
    // A total may come as a number or as digits in a text, so the count is 3 + "1", that is 4.
    script.addReply(quantity({{"totalCount", "1"}, {"totalPaymentAmount", "2147483647"}, {"totalRefundAmount", 1.5},
                              {"totalAmount", 2147483647}}));
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::quantityType);
    QVERIFY(result.ok);
    QCOMPARE(result.quantity.count, std::optional<qint64>(4));
    // 1500 + 2147483647 is past the range of a 32-bit integer, so the sum has to be kept in 64
    // bits.
    QCOMPARE(result.quantity.payments, std::optional<qint64>(2147485147));
    // Half a kopeck is no amount: the sum it was added to is unknown, not rounded.
    QCOMPARE(result.quantity.returns, std::optional<qint64>());
    // The net total is added up from totalAmount by itself, 1000 + 2147483647, and stays known
    // although the returns are not.
    QCOMPARE(result.quantity.net, std::optional<qint64>(2147484647));
}

void tst_BankClient::refusalEndsTheQuery_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<bool>("networkFailure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("period too long") << ScriptedReply{0, {}, R"({"errorCode":"170000","errorDescription":"Too long"})", 0}
                                     << false << "the bank refused (170000): Too long";
    // Without an errorDescription the reason still ends in the colon and the space.
    QTest::newRow("wrong registry type") << ScriptedReply{0, {}, R"({"errorCode":"050000"})", 0} << false
                                         << "the bank refused (050000): ";
    // The success code under the status reply's spelling does not count for a registry: the query
    // fails instead of reading an empty registry.
    QTest::newRow("no errorCode") << ScriptedReply{0, {}, R"({"error_code":"000000","registryData":{}})", 0} << false
                                  << "the bank's reply names no errorCode";
    // The transport's own text becomes the reason, and only this row sets networkFailure, which
    // tells an unreachable bank from one that refused.
    QTest::newRow("transport failure") << ScriptedReply{7, tr::Tr(QStringLiteral("fakeTransport"), QStringLiteral("нет связи")), {}, 0}
                                       << true << "нет связи";
}

void tst_BankClient::refusalEndsTheQuery()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(bool, networkFailure);
    QFETCH(QString, reason);

    RestClientScript script;
    // The period takes two pieces, but one pair of replies is queued: the query has to stop at the
    // first failure, which the count of one request below confirms.
    script.addReply(token());
    script.add(reply);
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::registryType);
    QVERIFY(!result.ok);
    QCOMPARE(result.networkFailure, networkFailure);
    QCOMPARE(result.requests, 1);
    // The text names the piece that failed, which ends at 2026-01-04 00:00:00, and not the period
    // asked for, which ends at 23:59:59 that day.
    QCOMPARE(result.errorString, QStringLiteral("2026-01-01 00:00:00 – 2026-01-04 00:00:00: ") + reason);
}

void tst_BankClient::fullForEver_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("truncated");
    QTest::addColumn<QString>("reason");

    // An hour halves six times down to pieces of less than a minute: 64 pieces, 127 requests.
    QTest::newRow("an hour") << "2026-01-01T00:59:59" << true << 127 << 64 << "";
    // The text spells out the 500, so it has to change together with RegistryQuery::maxRequests.
    // The 0 for truncated is not compared, as fullForEver() looks at that column only when the run
    // is ok.
    QTest::newRow("three days") << "2026-01-03T23:59:59" << false << RegistryQuery::maxRequests << 0
                                << "500 requests to the bank in this run, the most it makes; ";
}

// A bank that answers "cut" to every request gets a bounded number of paced requests.
void tst_BankClient::fullForEver()
{
    QFETCH(QString, end);
    QFETCH(bool, ok);
    QFETCH(int, requests);
    QFETCH(int, truncated);
    QFETCH(QString, reason);

    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    QJsonObject full = registryReply(QStringLiteral("180000"));
    // One fallback answers both kinds of exchange, so the registry reply has to carry an access
    // token as well.
    full.insert(QStringLiteral("access_token"), QStringLiteral("token-1"));
    script.setFallback({0, {}, QJsonDocument(full).toJson(), 0});
    const BankClient bank(settings());
    const RegistryQuery::Result result =
        RegistryQuery(bank).run(period(QStringLiteral("2026-01-01T00:00:00"), end), BankClient::registryType);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.requests, requests);
    if (ok)
        QCOMPARE(result.truncated.size(), truncated);
    // A run that ends with truncated pieces is still ok and must leave the error text empty;
    // truncated is the only sign of them.
    QVERIFY2(reason.isEmpty() ? result.errorString.isEmpty() : result.errorString.startsWith(reason),
             qPrintable(result.errorString));
    QCOMPARE(clock.elapsedMilliseconds(), RegistryQuery::pacingMilliseconds * (requests - 1));
    // Only the end of the unread stretch is compared, which is the end of the period asked for;
    // where it starts is left open.
    if (!ok)
        QVERIFY2(result.errorString.endsWith(QStringLiteral(" – 2026-01-03 23:59:59 is left unread: ask for it in shorter periods")),
                 qPrintable(result.errorString));
}

QTEST_APPLESS_MAIN(tst_BankClient)

#include "tst_bankclient.moc"
