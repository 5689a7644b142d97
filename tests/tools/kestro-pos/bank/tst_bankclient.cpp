#include "bank/bankclient.h"
#include "bank/registryperiod.h"
#include "bank/registryquery.h"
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
 * truncated piece asked for again in halves.
 */
class tst_BankClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requests_data();
    void requests();
    void pieces_data();
    void pieces();
    void ordersOfPiecesMerged();
    void totalsOfPiecesAdded();
    void refusalEndsTheQuery_data();
    void refusalEndsTheQuery();

private:
    QScopedPointer<ScopedEnvironment> m_zone;
};

using Operation = std::function<QueuedExchange::Reply(const BankClient &)>;
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

const QDateTime sendingTime(QDate(2026, 1, 15), QTime(9, 30, 5), Qt::UTC);

BankSettings settings(const QString &scope = BankSettings::defaultRegistryScope)
{
    BankSettings result;
    result.url = QUrl(QStringLiteral("https://bank.test/api/"));
    result.timeout = 7;
    result.clientId = QStringLiteral("client-1");
    result.clientSecret = QStringLiteral("secret:1");
    result.terminalId = QStringLiteral("24601001");
    result.registryScope = scope;
    return result;
}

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

QJsonObject registryReply(const QString &code, const QJsonArray &orders = QJsonArray())
{
    return {{QStringLiteral("error_code"), code},
            {QStringLiteral("registryData"),
             QJsonObject{{QStringLiteral("orderParams"), QJsonObject{{QStringLiteral("orderParam"), orders}}}}}};
}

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

QJsonObject bodyOf(const RecordedExchange &exchange)
{
    return QJsonDocument::fromJson(exchange.body).object();
}

RegistryPeriod period(const QString &start, const QString &end)
{
    return RegistryPeriod(utc(start), utc(end));
}

} // namespace

void tst_BankClient::initTestCase()
{
    m_zone.reset(new ScopedEnvironment("TZ", QByteArrayLiteral("UTC0")));
    tzset();
}

void tst_BankClient::cleanupTestCase()
{
    m_zone.reset();
    tzset();
}

void tst_BankClient::requests_data()
{
    QTest::addColumn<QString>("scopeSetting");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("tokenBody");
    QTest::addColumn<QJsonObject>("members");

    const RegistryPeriod day = period(QStringLiteral("2026-01-14T21:00:00"), QStringLiteral("2026-01-15T20:59:59"));
    QTest::newRow("order status")
        << BankSettings::defaultRegistryScope
        << Operation([](const BankClient &bank) { return bank.orderStatus(QStringLiteral("0a1b")); })
        << "/api/qr/order/v3/status"
        << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status")
        << QJsonObject{{"order_id", "0a1b"}, {"tid", "24601001"}, {"partner_order_number", ""}};
    QTest::newRow("registry of orders")
        << BankSettings::defaultRegistryScope
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.registry")
        << QJsonObject{{"id_qr", "24601001"}, {"start_period", "2026-01-15T00:00:00Z"},
                       {"end_period", "2026-01-15T23:59:59Z"}, {"registry_type", "REGISTRY"}};
    QTest::newRow("totals")
        << BankSettings::defaultRegistryScope
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::quantityType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.registry")
        << QJsonObject{{"id_qr", "24601001"}, {"start_period", "2026-01-15T00:00:00Z"},
                       {"end_period", "2026-01-15T23:59:59Z"}, {"registry_type", "QUANTITY"}};
    QTest::newRow("the other scope of the bank's pages")
        << "auth://qr/order.registry"
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=auth://qr/order.registry")
        << QJsonObject{{"id_qr", "24601001"}, {"start_period", "2026-01-15T00:00:00Z"},
                       {"end_period", "2026-01-15T23:59:59Z"}, {"registry_type", "REGISTRY"}};
    QTest::newRow("a scope that tries to add form fields")
        << "x&grant_type=password scope"
        << Operation([day](const BankClient &bank) { return bank.registry(day, BankClient::registryType); })
        << "/api/qr/order/v3/registry"
        << QByteArray("grant_type=client_credentials&scope=x%26grant_type%3Dpassword%20scope")
        << QJsonObject{{"id_qr", "24601001"}, {"start_period", "2026-01-15T00:00:00Z"},
                       {"end_period", "2026-01-15T23:59:59Z"}, {"registry_type", "REGISTRY"}};
}

void tst_BankClient::requests()
{
    QFETCH(QString, scopeSetting);
    QFETCH(Operation, operation);
    QFETCH(QString, path);
    QFETCH(QByteArray, tokenBody);
    QFETCH(QJsonObject, members);

    FixedCurrentTime clock(sendingTime);
    RestClientScript script;
    script.addReply(token());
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
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(tokenExchange.headers.value(QStringLiteral("rquid"))).hasMatch());

    const RecordedExchange &request = exchanges.at(1);
    QCOMPARE(request.url.path(), path);
    QCOMPARE(request.timeout, 7);
    QCOMPARE(request.headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer token-1"));
    QCOMPARE(request.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    QJsonObject body = bodyOf(request);
    QCOMPARE(body.take(QStringLiteral("rq_uid")).toString(), request.headers.value(QStringLiteral("RqUID")));
    QCOMPARE(body.take(QStringLiteral("rq_tm")).toString(), QStringLiteral("2026-01-15T09:30:05Z"));
    QCOMPARE(body, members);
}

void tst_BankClient::pieces_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<int>("truncated");

    QTest::newRow("one piece")
        << "2026-01-01T00:00:00" << "2026-01-01T23:59:59" << QStringList{"000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-02T02:59:59Z"} << 0;
    QTest::newRow("four days in two pieces")
        << "2026-01-01T00:00:00" << "2026-01-04T23:59:59" << QStringList{"000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-04T03:00:00Z", "2026-01-04T03:00:01Z 2026-01-05T02:59:59Z"} << 0;
    QTest::newRow("truncated piece in halves")
        << "2026-01-01T00:00:00" << "2026-01-01T00:00:59" << QStringList{"180000", "000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:00:59Z", "2026-01-01T03:00:00Z 2026-01-01T03:00:29Z",
                       "2026-01-01T03:00:30Z 2026-01-01T03:00:59Z"}
        << 0;
    QTest::newRow("truncated half in quarters")
        << "2026-01-01T00:00:00" << "2026-01-01T00:00:03" << QStringList{"180000", "180000", "000000", "000000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:00:03Z", "2026-01-01T03:00:00Z 2026-01-01T03:00:01Z",
                       "2026-01-01T03:00:00Z 2026-01-01T03:00:00Z", "2026-01-01T03:00:01Z 2026-01-01T03:00:01Z",
                       "2026-01-01T03:00:02Z 2026-01-01T03:00:03Z"}
        << 0;
    QTest::newRow("one second still truncated")
        << "2026-01-01T00:00:00" << "2026-01-01T00:00:01" << QStringList{"180000", "180000", "000000"}
        << QStringList{"2026-01-01T03:00:00Z 2026-01-01T03:00:01Z", "2026-01-01T03:00:00Z 2026-01-01T03:00:00Z",
                       "2026-01-01T03:00:01Z 2026-01-01T03:00:01Z"}
        << 1;
}

void tst_BankClient::pieces()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, codes);
    QFETCH(QStringList, requested);
    QFETCH(int, truncated);

    RestClientScript script;
    for (const QString &code : codes) {
        script.addReply(token());
        script.addReply(registryReply(code));
    }
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(period(start, end), BankClient::registryType);
    QVERIFY(result.ok);
    QCOMPARE(result.truncated.size(), truncated);
    QCOMPARE(result.requests, codes.size());

    QStringList periods;
    for (const RecordedExchange &exchange : script.exchanges()) {
        const QJsonObject body = bodyOf(exchange);
        if (body.contains(QStringLiteral("registry_type")))
            periods.append(body.value(QStringLiteral("start_period")).toString() + QLatin1Char(' ')
                           + body.value(QStringLiteral("end_period")).toString());
    }
    QCOMPARE(periods, requested);
}

void tst_BankClient::ordersOfPiecesMerged()
{
    RestClientScript script;
    script.addReply(token());
    script.addReply(registryReply(QStringLiteral("000000"), {registryOrder("a", 100), registryOrder("b", 250)}));
    script.addReply(token());
    script.addReply(registryReply(QStringLiteral("000000"), {registryOrder("b", 250), registryOrder("c", 5)}));
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::registryType);
    QVERIFY(result.ok);
    QStringList ids;
    for (const BankOrder &order : result.orders)
        ids.append(order.orderId);
    QCOMPARE(ids, (QStringList{"a", "b", "c"}));
    QCOMPARE(result.totals.value(QStringLiteral("PAY")).count, std::optional<qint64>(3));
    QCOMPARE(result.totals.value(QStringLiteral("PAY")).sum, std::optional<qint64>(355));
}

void tst_BankClient::totalsOfPiecesAdded()
{
    const auto quantity = [](const QJsonArray &totals) {
        return QJsonObject{{QStringLiteral("error_code"), QStringLiteral("000000")},
                           {QStringLiteral("registryData"),
                            QJsonObject{{QStringLiteral("quantityData"), QJsonObject{{QStringLiteral("quantityParam"), totals}}}}}};
    };
    RestClientScript script;
    script.addReply(token());
    script.addReply(quantity({QJsonObject{{"operationType", "PAY"}, {"operationCount", 2}, {"operationSum", 1500}},
                              QJsonObject{{"operationType", "REFUND"}, {"operationCount", 1}, {"operationSum", 500}}}));
    script.addReply(token());
    script.addReply(quantity({QJsonObject{{"operationType", "PAY"}, {"operationCount", "1"}, {"operationSum", "2147483647"}},
                              QJsonObject{{"operationType", "REFUND"}, {"operationCount", 1}, {"operationSum", 1.5}}}));
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::quantityType);
    QVERIFY(result.ok);
    QCOMPARE(result.totals.value(QStringLiteral("PAY")).count, std::optional<qint64>(3));
    QCOMPARE(result.totals.value(QStringLiteral("PAY")).sum, std::optional<qint64>(2147485147));
    QCOMPARE(result.totals.value(QStringLiteral("REFUND")).count, std::optional<qint64>(2));
    // Half a kopeck is no amount: the sum it was added to is unknown, not rounded.
    QCOMPARE(result.totals.value(QStringLiteral("REFUND")).sum, std::optional<qint64>());
}

void tst_BankClient::refusalEndsTheQuery_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<bool>("networkFailure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("period too long") << ScriptedReply{0, {}, R"({"error_code":"170000","error_description":"Too long"})", 0}
                                     << false << "the bank refused (170000): Too long";
    QTest::newRow("wrong registry type") << ScriptedReply{0, {}, R"({"error_code":"050000"})", 0} << false
                                         << "the bank refused (050000): ";
    QTest::newRow("transport failure") << ScriptedReply{7, tr::Tr(QStringLiteral("fakeTransport"), QStringLiteral("нет связи")), {}, 0}
                                       << true << "нет связи";
}

void tst_BankClient::refusalEndsTheQuery()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(bool, networkFailure);
    QFETCH(QString, reason);

    RestClientScript script;
    script.addReply(token());
    script.add(reply);
    const BankClient bank(settings());
    const RegistryQuery::Result result = RegistryQuery(bank).run(
        period(QStringLiteral("2026-01-01T00:00:00"), QStringLiteral("2026-01-04T23:59:59")), BankClient::registryType);
    QVERIFY(!result.ok);
    QCOMPARE(result.networkFailure, networkFailure);
    QCOMPARE(result.requests, 1);
    QCOMPARE(result.errorString, QStringLiteral("2026-01-01 00:00:00 – 2026-01-04 00:00:00: ") + reason);
}

QTEST_APPLESS_MAIN(tst_BankClient)

#include "tst_bankclient.moc"
