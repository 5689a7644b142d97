#include "queue/orderreply.h"

#include <QJsonDocument>
#include <QtTest>

Q_DECLARE_METATYPE(OrderReply::Code)

namespace {

QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class tst_OrderReply : public QObject
{
    Q_OBJECT

private slots:
    void code_data();
    void code();
    void amounts_data();
    void amounts();
    void newRefund_data();
    void newRefund();
    void order_data();
    void order();
};

void tst_OrderReply::code_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<OrderReply::Code>("code");

    QTest::newRow("success") << QByteArray(R"({"error_code":"000000"})") << OrderReply::Code::Success;
    QTest::newRow("absent") << QByteArray(R"({"order_state":"REVOKED"})") << OrderReply::Code::Absent;
    QTest::newRow("not carried out") << QByteArray(R"({"error_code":"130000"})") << OrderReply::Code::Other;
    QTest::newRow("non-numeric") << QByteArray(R"({"error_code":"E40000"})") << OrderReply::Code::Other;
    QTest::newRow("empty") << QByteArray(R"({"error_code":""})") << OrderReply::Code::Other;
    QTest::newRow("number zero") << QByteArray(R"({"error_code":0})") << OrderReply::Code::Other;
    QTest::newRow("short zero") << QByteArray(R"({"error_code":"0"})") << OrderReply::Code::Other;
    QTest::newRow("null") << QByteArray(R"({"error_code":null})") << OrderReply::Code::Other;
}

void tst_OrderReply::code()
{
    QFETCH(QByteArray, reply);
    QFETCH(OrderReply::Code, code);

    QCOMPARE(OrderReply(parsed(reply)).code(), code);
}

void tst_OrderReply::amounts_data()
{
    QTest::addColumn<QByteArray>("operations");
    QTest::addColumn<qint64>("paid");
    QTest::addColumn<qint64>("returned");
    QTest::addColumn<QString>("paymentId");

    QTest::newRow("paid") << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500,"response_code":"00"}])")
                          << qint64(500) << qint64(0) << QStringLiteral("p");
    QTest::newRow("partly refunded, refund last")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500,"response_code":"00"},
                          {"operation_type":"REFUND","operation_id":"r","operation_sum":200,"response_code":"00"}])")
        << qint64(500) << qint64(200) << QStringLiteral("p");
    QTest::newRow("failed refund does not count")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500},
                          {"operation_type":"REFUND","operation_id":"r","operation_sum":200,"response_code":"05"},
                          {"operation_type":"REFUND","operation_id":"s","operation_sum":100,"response_code":0}])")
        << qint64(500) << qint64(100) << QStringLiteral("p");
    QTest::newRow("failed payment does not count")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500,"response_code":"51"}])")
        << qint64(0) << qint64(0) << QString();
    QTest::newRow("fractional or negative sums count nothing")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500.5},
                          {"operation_type":"REFUND","operation_id":"r","operation_sum":-200}])")
        << qint64(0) << qint64(0) << QStringLiteral("p");
    QTest::newRow("lower-case type is a refund too")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500},
                          {"operation_type":"refund","operation_id":"r","operation_sum":200}])")
        << qint64(500) << qint64(200) << QStringLiteral("p");
    QTest::newRow("reversed elsewhere")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500,"response_code":"00"},
                          {"operation_type":"REVERSE","operation_id":"v","operation_sum":500,"auth_code":"000000","response_code":"00"}])")
        << qint64(500) << qint64(500) << QStringLiteral("p");
    QTest::newRow("reversal after a part refund gives back the whole payment")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500},
                          {"operation_type":"REFUND","operation_id":"r","operation_sum":200},
                          {"operation_type":"Reverse","operation_id":"v","operation_sum":300}])")
        << qint64(500) << qint64(500) << QStringLiteral("p");
    QTest::newRow("reversal stating no sum")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500},
                          {"operation_type":"REVERSE","operation_id":"v"}])")
        << qint64(500) << qint64(500) << QStringLiteral("p");
    QTest::newRow("failed reversal does not count")
        << QByteArray(R"([{"operation_type":"PAY","operation_id":"p","operation_sum":500},
                          {"operation_type":"REVERSE","operation_id":"v","operation_sum":500,"response_code":"05"}])")
        << qint64(500) << qint64(0) << QStringLiteral("p");
    QTest::newRow("no operations") << QByteArray("[]") << qint64(0) << qint64(0) << QString();
    QTest::newRow("not an array") << QByteArray(R"("PAY")") << qint64(0) << qint64(0) << QString();
}

void tst_OrderReply::amounts()
{
    QFETCH(QByteArray, operations);
    QFETCH(qint64, paid);
    QFETCH(qint64, returned);
    QFETCH(QString, paymentId);

    const OrderReply reply(parsed("{\"order_operation_params\":" + operations + "}"));
    QCOMPARE(reply.paid(), paid);
    QCOMPARE(reply.returned(), returned);
    QCOMPARE(reply.leftToReturn(), paid - returned);
    QCOMPARE(reply.payment().value(QStringLiteral("operation_id")).toString(), paymentId);
}

void tst_OrderReply::newRefund_data()
{
    QTest::addColumn<QByteArray>("returns");
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<bool>("shown");

    const QByteArray refunds = R"({"operation_type":"REFUND","operation_id":"r1","operation_sum":200,"response_code":"00"},
        {"operation_type":"REFUND","operation_id":"r2","operation_sum":200,"response_code":"00"})";
    const QByteArray reversal = R"({"operation_type":"REVERSE","operation_id":"v1","operation_sum":0,"auth_code":"000000"})";
    QTest::newRow("new refund of the amount") << refunds << qint64(200) << QStringList{QStringLiteral("r1")} << true;
    QTest::newRow("all refunds known") << refunds << qint64(200) << QStringList{QStringLiteral("r1"), QStringLiteral("r2")}
                                       << false;
    QTest::newRow("new refund of another amount") << refunds << qint64(300) << QStringList{QStringLiteral("r1")} << false;
    QTest::newRow("nothing known before") << refunds << qint64(200) << QStringList() << true;
    QTest::newRow("the whole payment carried out as a reversal") << reversal << qint64(500) << QStringList() << true;
    QTest::newRow("a reversal is no return of part") << reversal << qint64(200) << QStringList() << false;
}

void tst_OrderReply::newRefund()
{
    QFETCH(QByteArray, returns);
    QFETCH(qint64, amount);
    QFETCH(QStringList, known);
    QFETCH(bool, shown);

    const OrderReply reply(parsed(R"({"order_operation_params":[
        {"operation_type":"PAY","operation_id":"p","operation_sum":500},)" + returns + "]}"));
    QCOMPARE(reply.showsNewRefund(amount, known), shown);
}

void tst_OrderReply::order_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("namesAsked");
    QTest::addColumn<bool>("namesOther");
    QTest::addColumn<QString>("state");

    QTest::newRow("same order") << QByteArray(R"({"order_id":"a1","order_state":"revoked"})") << true << false
                                << QStringLiteral("REVOKED");
    QTest::newRow("other order") << QByteArray(R"({"order_id":"b2","order_state":"REVOKED"})") << false << true
                                 << QStringLiteral("REVOKED");
    QTest::newRow("no order, status field") << QByteArray(R"({"order_status":"REFUNDED"})") << false << false
                                            << QStringLiteral("REFUNDED");
    QTest::newRow("order id a number") << QByteArray(R"({"order_id":12,"order_state":5})") << false << true << QString();
}

void tst_OrderReply::order()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, namesAsked);
    QFETCH(bool, namesOther);
    QFETCH(QString, state);

    const OrderReply order(parsed(reply));
    QCOMPARE(order.namesOrder(QStringLiteral("a1")), namesAsked);
    QCOMPARE(order.namesOtherOrder(QStringLiteral("a1")), namesOther);
    QCOMPARE(order.state(), state);
}

QTEST_GUILESS_MAIN(tst_OrderReply)
#include "tst_orderreply.moc"
