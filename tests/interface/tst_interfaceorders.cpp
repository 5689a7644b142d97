#include "interfacetesting.h"

#include "fixedcurrenttime.h"

#include <QJsonArray>
#include <QTest>

#include <climits>

namespace {

const QDateTime orderTime = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

void configure(TestableInterface &client)
{
    client.url = QUrl(QStringLiteral("https://bank.test"));
    client.memberId = QStringLiteral("member-9");
    client.idQr = QStringLiteral("idqr-1");
    client.tid = QStringLiteral("tid-2");
    client.terminalId = client.idQr;
    client.currency = QStringLiteral("643");
}

PaymentProcessingRequest orderRequest()
{
    PaymentProcessingRequest request;
    request.setAmount(15000);
    request.setDocumentId(QStringLiteral("12345"));
    request.setDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::OffsetFromUTC, 3 * 3600));
    return request;
}

QMap<QString, QVariant> position(const QVariant &name, const QVariant &sumb)
{
    QMap<QString, QVariant> entry;
    if (name.isValid())
        entry.insert(QStringLiteral("name"), name);
    if (sumb.isValid())
        entry.insert(QStringLiteral("sumb"), sumb);
    return entry;
}

QJsonObject positionObject(const QString &name, int sum)
{
    return QJsonObject{{QStringLiteral("position_name"), name}, {QStringLiteral("position_sum"), sum}};
}

QByteArray scopeOf(const RecordedExchange &token)
{
    return token.body.mid(token.body.indexOf("scope=") + 6);
}

} // namespace

class tst_InterfaceOrders : public QObject
{
    Q_OBJECT

private slots:
    void partnerOrderNumber_data();
    void partnerOrderNumber();
    void sameMillisecondSameNumber();
    void creationRequest_data();
    void creationRequest();
    void positions_data();
    void positions();
    void creationKeepsNumberOnFailure();
    void creationResult();
    void payRequest_data();
    void payRequest();
    void payResult_data();
    void payResult();
    void accessors();
};

void tst_InterfaceOrders::partnerOrderNumber_data()
{
    QTest::addColumn<QString>("documentId");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("number");

    QTest::newRow("padded") << "12345" << orderTime << "0000000000000000012345_1700000000000";
    QTest::newRow("clock in another zone")
        << "12345" << QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::OffsetFromUTC, -5 * 3600)
        << "0000000000000000012345_1700000000000";
    QTest::newRow("empty document") << "" << orderTime << "0000000000000000000000_1700000000000";
    QTest::newRow("long document cut") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz" << orderTime
                                       << "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QTest::newRow("exactly 36") << "ABCDEFGHIJKLMNOPQRSTUV" << orderTime << "ABCDEFGHIJKLMNOPQRSTUV_1700000000000";
    QTest::newRow("placeholder in document") << "%2" << orderTime << "00000000000000000000%2_1700000000000";
}

void tst_InterfaceOrders::partnerOrderNumber()
{
    QFETCH(QString, documentId);
    QFETCH(QDateTime, now);
    QFETCH(QString, number);

    const FixedCurrentTime clock(now);
    const TestableInterface client;
    PaymentProcessingRequest request;
    request.setDocumentId(documentId);

    const QString made = client.getPartnerOrderNumber(request);
    QCOMPARE(made, number);
    QCOMPARE(made.size(), 36);
}

void tst_InterfaceOrders::sameMillisecondSameNumber()
{
    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    addBankReply(script, jsonObject(R"({"order_id":"a"})"));
    addBankReply(script, jsonObject(R"({"order_id":"b"})"));
    TestableInterface client;
    configure(client);

    client.orderCreateQr(orderRequest());
    const QString first = client.partnerOrderNumber;
    client.orderCreateQr(orderRequest());

    QCOMPARE(client.partnerOrderNumber, first);
    QCOMPARE(postedBody(script.exchanges().at(1)).value(QStringLiteral("order_number")).toString(), first);
    QCOMPARE(postedBody(script.exchanges().at(3)).value(QStringLiteral("order_number")).toString(), first);
}

void tst_InterfaceOrders::creationRequest_data()
{
    QTest::addColumn<bool>("sbpMode");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain") << false
                           << QByteArray(R"({"id_qr":"idqr-1","member_id":"member-9",)"
                                         R"("order_number":"0000000000000000012345_1700000000000",)"
                                         R"("order_create_date":"2024-03-05T14:07:09Z","order_params_type":[],)"
                                         R"("order_sum":15000,"currency":"643"})");
    QTest::newRow("SBP") << true
                         << QByteArray(R"({"id_qr":"tid-2","member_id":"member-9",)"
                                       R"("order_number":"0000000000000000012345_1700000000000",)"
                                       R"("order_create_date":"2024-03-05T14:07:09Z","order_params_type":[],)"
                                       R"("order_sum":15000,"currency":"643","sbp_member_id":"100000000111"})");
}

void tst_InterfaceOrders::creationRequest()
{
    QFETCH(bool, sbpMode);
    QFETCH(QByteArray, body);

    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    addBankReply(script, jsonObject(R"({"order_id":"ord-1"})"));
    TestableInterface client;
    configure(client);
    client.sbpMode = sbpMode;
    if (sbpMode)
        client.terminalId = client.tid;

    client.orderCreateQr(orderRequest());

    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 2);
    QCOMPARE(scopeOf(exchanges.at(0)), QByteArray("https://api.sberbank.ru/qr/order.create"));
    QCOMPARE(exchanges.at(1).url, QUrl(QStringLiteral("https://bank.test/qr/order/v3/creation")));
    const QJsonObject sent = jsonObject(exchanges.at(1).body);
    QCOMPARE(sent.size(), jsonObject(body).size() + 2);
    QCOMPARE(postedBody(exchanges.at(1)), jsonObject(body));
}

void tst_InterfaceOrders::positions_data()
{
    QTest::addColumn<QVariant>("positions");
    QTest::addColumn<QJsonArray>("sent");

    QTest::newRow("no entry") << QVariant() << QJsonArray();
    QTest::newRow("not a list") << QVariant(QStringLiteral("Tea")) << QJsonArray();
    QTest::newRow("empty list") << QVariant(QVariantList()) << QJsonArray();
    QTest::newRow("number with fraction") << QVariant(QVariantList{position(QStringLiteral("Tea"), 10.5)})
                                          << QJsonArray{positionObject(QStringLiteral("Tea"), 1050)};
    QTest::newRow("numeric text") << QVariant(QVariantList{position(QStringLiteral("Tea"), QStringLiteral("10.5"))})
                                  << QJsonArray{positionObject(QStringLiteral("Tea"), 1050)};
    QTest::newRow("negative") << QVariant(QVariantList{position(QStringLiteral("Tea"), -1.5)})
                              << QJsonArray{positionObject(QStringLiteral("Tea"), -150)};
    QTest::newRow("0.29 truncated") << QVariant(QVariantList{position(QStringLiteral("Tea"), 0.29)})
                                    << QJsonArray{positionObject(QStringLiteral("Tea"), 28)};
    QTest::newRow("missing sum") << QVariant(QVariantList{position(QStringLiteral("Tea"), QVariant())})
                                 << QJsonArray{positionObject(QStringLiteral("Tea"), 0)};
    QTest::newRow("text sum") << QVariant(QVariantList{position(QStringLiteral("Tea"), QStringLiteral("ten"))})
                              << QJsonArray{positionObject(QStringLiteral("Tea"), 0)};
    QTest::newRow("missing name") << QVariant(QVariantList{position(QVariant(), 2)})
                                  << QJsonArray{positionObject(QString(), 200)};
    QTest::newRow("numeric name") << QVariant(QVariantList{position(42, 1)})
                                  << QJsonArray{positionObject(QStringLiteral("42"), 100)};
    QTest::newRow("element not a map") << QVariant(QVariantList{QStringLiteral("Tea"), 5})
                                       << QJsonArray{positionObject(QString(), 0), positionObject(QString(), 0)};
    QTest::newRow("order kept")
        << QVariant(QVariantList{position(QStringLiteral("B"), 1), position(QStringLiteral("A"), 2)})
        << QJsonArray{positionObject(QStringLiteral("B"), 100), positionObject(QStringLiteral("A"), 200)};
    QTest::newRow("not a number") << QVariant(QVariantList{position(QStringLiteral("x"), QStringLiteral("nan"))})
                                  << QJsonArray{positionObject(QStringLiteral("x"), 0)};
    QTest::newRow("beyond any amount") << QVariant(QVariantList{position(QStringLiteral("x"), 1e300)})
                                       << QJsonArray{positionObject(QStringLiteral("x"), INT_MAX)};
    QTest::newRow("far below any amount") << QVariant(QVariantList{position(QStringLiteral("x"), QStringLiteral("-inf"))})
                                          << QJsonArray{positionObject(QStringLiteral("x"), INT_MIN)};
}

void tst_InterfaceOrders::positions()
{
    QFETCH(QVariant, positions);
    QFETCH(QJsonArray, sent);

    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    addBankReply(script, jsonObject(R"({"order_id":"ord-1"})"));
    TestableInterface client;
    configure(client);
    PaymentProcessingRequest request = orderRequest();
    QMap<QString, QVariant> additionalData{{QStringLiteral("receipt"), 7}};
    if (positions.isValid())
        additionalData.insert(QStringLiteral("positions"), positions);
    request.setAdditionalData(additionalData);

    client.orderCreateQr(request);

    const QJsonObject body = postedBody(script.exchanges().at(1));
    QCOMPARE(body.value(QStringLiteral("order_params_type")).toArray(), sent);
    QCOMPARE(body.value(QStringLiteral("order_sum")).toInt(), 15000);
}

void tst_InterfaceOrders::creationKeepsNumberOnFailure()
{
    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    TestableInterface client;
    configure(client);
    client.partnerOrderNumber = QStringLiteral("previous");

    const RequestResult result = client.orderCreateQr(orderRequest());

    QVERIFY(!result.success);
    QVERIFY(result.networkError);
    QCOMPARE(client.partnerOrderNumber, QStringLiteral("0000000000000000012345_1700000000000"));
}

void tst_InterfaceOrders::creationResult()
{
    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    const QJsonObject reply = jsonObject(R"({"order_id":"ord-1","order_form_url":"https://qr.test/1",)"
                                         R"("order_state":"CREATED","error_code":"000000"})");
    addBankReply(script, reply);
    TestableInterface client;
    configure(client);

    const RequestResult result = client.orderCreateQr(orderRequest());

    QVERIFY(result.success);
    QCOMPARE(result.errorCode, 0);
    QCOMPARE(result.response, reply);
    QCOMPARE(result.getQrCode(), QStringLiteral("https://qr.test/1"));
    QCOMPARE(result.getOrderId(), QStringLiteral("ord-1"));
}

void tst_InterfaceOrders::payRequest_data()
{
    QTest::addColumn<bool>("sbpMode");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain") << false
                           << QByteArray(R"({"member_id":"member-9",)"
                                         R"("partner_order_number":"0000000000000000012345_1700000000000",)"
                                         R"("tid":"tid-2","id_qr":"idqr-1","pay_load":"https://qr.nspk.ru/AD1",)"
                                         R"("amount":15000,"currency":"643"})");
    QTest::newRow("SBP") << true
                         << QByteArray(R"({"member_id":"member-9",)"
                                       R"("partner_order_number":"0000000000000000012345_1700000000000",)"
                                       R"("tid":"tid-2","id_qr":"tid-2","pay_load":"https://qr.nspk.ru/AD1",)"
                                       R"("amount":15000,"currency":"643"})");
}

void tst_InterfaceOrders::payRequest()
{
    QFETCH(bool, sbpMode);
    QFETCH(QByteArray, body);

    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    addBankReply(script, jsonObject(R"({"order_state":"PAID"})"));
    TestableInterface client;
    configure(client);
    client.sbpMode = sbpMode;
    client.terminalId = sbpMode ? client.tid : client.idQr;
    client.partnerOrderNumber = QStringLiteral("kept");
    PaymentProcessingRequest request = orderRequest();
    request.setCardNumber(QStringLiteral("https://qr.nspk.ru/AD1"));

    client.payQR(request);

    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 2);
    QCOMPARE(scopeOf(exchanges.at(0)), QByteArray("https://api.sberbank.ru/qr/order.pay"));
    QCOMPARE(exchanges.at(1).url, QUrl(QStringLiteral("https://bank.test/qr/v1/pay")));
    QCOMPARE(jsonObject(exchanges.at(1).body).size(), 9);
    QCOMPARE(postedBody(exchanges.at(1)), jsonObject(body));
    QCOMPARE(client.partnerOrderNumber, QStringLiteral("kept"));
}

void tst_InterfaceOrders::payResult_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("response");

    QTest::newRow("paid") << QByteArray(R"({"order_id":"o-1","order_state":"PAID","order_operation_params":[)"
                                        R"({"operation_id":"p-1","auth_code":"A1","rrn":"R1"}]})")
                          << true << QByteArray(R"({"order_id":"o-1","operation_id":"p-1","auth_code":"A1","rrn":"R1"})");
    QTest::newRow("declined") << QByteArray(R"({"order_id":"o-1","order_state":"DECLINED"})") << false
                              << QByteArray(R"({"order_id":"o-1","order_state":"DECLINED"})");
}

void tst_InterfaceOrders::payResult()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);
    QFETCH(QByteArray, response);

    const FixedCurrentTime clock(orderTime);
    RestClientScript script;
    addBankReply(script, jsonObject(reply));
    TestableInterface client;
    configure(client);

    const RequestResult result = client.payQR(orderRequest());

    QCOMPARE(result.success, success);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(result.response, jsonObject(response));
}

void tst_InterfaceOrders::accessors()
{
    TestableInterface client;
    QVERIFY(client.isMerchantQr());
    QCOMPARE(client.getWaitPaymentByQRCodeDuration(), 60000);
    client.waitPaymentByQRCodeDuration = 90000;
    QCOMPARE(client.getWaitPaymentByQRCodeDuration(), 90000);
}

QTEST_GUILESS_MAIN(tst_InterfaceOrders)
#include "tst_interfaceorders.moc"
