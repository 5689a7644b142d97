#include "bank/bankreply.h"

#include <QtTest>

class tst_BankReply : public QObject
{
    Q_OBJECT

private slots:
    void paymentOperation_data();
    void paymentOperation();
    void orderState_data();
    void orderState();
    void errorCode_data();
    void errorCode();
};

void tst_BankReply::paymentOperation_data()
{
    QTest::addColumn<QByteArray>("operations");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("none") << QByteArray("[]") << "";
    QTest::newRow("later first") << QByteArray(R"([{"operation_id":"b","operation_date_time":"2024-03-05T10:05:00+03:00"},
                                                  {"operation_id":"a","operation_date_time":"2024-03-05T10:00:00+03:00"}])")
                                 << "b";
    QTest::newRow("later second") << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00+03:00"},
                                                   {"operation_id":"b","operation_date_time":"2024-03-05T10:05:00+03:00"}])")
                                  << "b";
    QTest::newRow("offsets compared as points in time")
        << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00Z"},
                         {"operation_id":"b","operation_date_time":"2024-03-05T12:30:00+03:00"}])")
        << "a";
    QTest::newRow("equal times, codes as text")
        << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00Z","response_code":"05"},
                         {"operation_id":"b","operation_date_time":"2024-03-05T10:00:00Z","response_code":"05"}])")
        << "b";
    QTest::newRow("equal times, later refused")
        << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00Z","response_code":0},
                         {"operation_id":"b","operation_date_time":"2024-03-05T10:00:00Z","response_code":5}])")
        << "a";
    QTest::newRow("equal times, later succeeded")
        << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00Z","response_code":5},
                         {"operation_id":"b","operation_date_time":"2024-03-05T10:00:00Z","response_code":0}])")
        << "b";
    QTest::newRow("missing time loses")
        << QByteArray(R"([{"operation_id":"a","operation_date_time":"2024-03-05T10:00:00Z"},{"operation_id":"b"}])")
        << "a";
    QTest::newRow("only missing times")
        << QByteArray(R"([{"operation_id":"a","response_code":0},{"operation_id":"b","response_code":7},
                         {"operation_id":"c"}])")
        << "c";
}

void tst_BankReply::paymentOperation()
{
    QFETCH(QByteArray, operations);
    QFETCH(QString, chosen);

    QJsonObject reply;
    reply.insert(QStringLiteral("order_operation_params"), QJsonDocument::fromJson(operations).array());
    QCOMPARE(BankReply(reply).paymentOperation().value(QStringLiteral("operation_id")).toString(), chosen);
}

void tst_BankReply::orderState_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("state");

    QTest::newRow("order_state upper-cased") << QByteArray(R"({"order_state":"paid"})") << "PAID";
    QTest::newRow("order_status alone") << QByteArray(R"({"order_status":"CREATED"})") << "CREATED";
    QTest::newRow("order_state wins") << QByteArray(R"({"order_state":"PAID","order_status":"CREATED"})") << "PAID";
    QTest::newRow("empty order_state wins") << QByteArray(R"({"order_state":"","order_status":"PAID"})") << "";
    QTest::newRow("number") << QByteArray(R"({"order_state":1})") << "";
    QTest::newRow("none") << QByteArray("{}") << "";
}

void tst_BankReply::orderState()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, state);

    QCOMPARE(BankReply(QJsonDocument::fromJson(reply).object()).orderState(), state);
}

void tst_BankReply::errorCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("refusal");

    QTest::newRow("success") << QByteArray(R"({"error_code":"000000"})") << 0 << false;
    QTest::newRow("success in progress") << QByteArray(R"({"error_code":"130000"})") << 0 << false;
    QTest::newRow("refusal") << QByteArray(R"({"error_code":"5","error_description":"no"})") << 5 << true;
    QTest::newRow("negative") << QByteArray(R"({"error_code":"-3"})") << -3 << false;
    QTest::newRow("not a number") << QByteArray(R"({"error_code":"abc"})") << 0 << false;
    QTest::newRow("number") << QByteArray(R"({"error_code":5})") << -1 << false;
    QTest::newRow("none") << QByteArray("{}") << -1 << false;
}

void tst_BankReply::errorCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(bool, refusal);

    const BankReply bank(QJsonDocument::fromJson(reply).object());
    QCOMPARE(bank.errorCode(), code);
    QCOMPARE(bank.isRefusal(), refusal);
}

QTEST_APPLESS_MAIN(tst_BankReply)
#include "tst_bankreply.moc"
