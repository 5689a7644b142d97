#include "interface/requestresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(OrderState)
Q_DECLARE_METATYPE(RequestResult)

namespace {

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class tst_RequestResult : public QObject
{
    Q_OBJECT

private slots:
    void newResult();
    void stateFromText_data();
    void stateFromText();
    void stateOfResponse_data();
    void stateOfResponse();
    void explicitState();
    void checkState_data();
    void checkState();
    void fieldAccessors_data();
    void fieldAccessors();
    void equality_data();
    void equality();
};

void tst_RequestResult::newResult()
{
    const RequestResult result;
    QCOMPARE(result.success, true);
    QCOMPARE(result.networkError, false);
    QCOMPARE(result.errorCode, -1);
    QVERIFY(result.message.isEmpty());
    QVERIFY(result.response.isEmpty());
    QCOMPARE(result.state, OrderState::Undefined);
    QCOMPARE(result.getState(), OrderState::Undefined);
}

void tst_RequestResult::stateFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<OrderState>("state");
    QTest::addColumn<int>("value");

    QTest::newRow("PAID") << "PAID" << OrderState::Paid << 1;
    QTest::newRow("CREATED") << "CREATED" << OrderState::Created << 2;
    QTest::newRow("REVERSED") << "REVERSED" << OrderState::Reversed << 3;
    QTest::newRow("REFUNDED") << "REFUNDED" << OrderState::Refunded << 4;
    QTest::newRow("REVOKED") << "REVOKED" << OrderState::Revoked << 5;
    QTest::newRow("DECLINED") << "DECLINED" << OrderState::Declined << 6;
    QTest::newRow("EXPIRED") << "EXPIRED" << OrderState::Expired << 7;
    QTest::newRow("AUTHORIZED") << "AUTHORIZED" << OrderState::Authorized << 8;
    QTest::newRow("CONFIRMED") << "CONFIRMED" << OrderState::Confirmed << 9;
    QTest::newRow("ON_PAYMENT") << "ON_PAYMENT" << OrderState::OnPayment << 10;
    QTest::newRow("blank for underscore") << "ON PAYMENT" << OrderState::Undefined << 0;
    QTest::newRow("lower case") << "paid" << OrderState::Undefined << 0;
    QTest::newRow("empty") << "" << OrderState::Undefined << 0;
    QTest::newRow("unknown") << "PENDING" << OrderState::Undefined << 0;
    QTest::newRow("trailing blank") << "PAID " << OrderState::Undefined << 0;
}

void tst_RequestResult::stateFromText()
{
    QFETCH(QString, text);
    QFETCH(OrderState, state);
    QFETCH(int, value);
    QCOMPARE(RequestResult::getStateFromStr(text), state);
    QCOMPARE(int(RequestResult::getStateFromStr(text)), value);
}

void tst_RequestResult::stateOfResponse_data()
{
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<OrderState>("state");

    QTest::newRow("order_state lower case") << json(R"({"order_state":"paid"})") << OrderState::Paid;
    QTest::newRow("order_status only") << json(R"({"order_status":"CREATED"})") << OrderState::Created;
    QTest::newRow("order_state wins") << json(R"({"order_state":"PAID","order_status":"CREATED"})")
                                      << OrderState::Paid;
    QTest::newRow("empty order_state still chosen") << json(R"({"order_state":"","order_status":"PAID"})")
                                                    << OrderState::Undefined;
    QTest::newRow("null order_state still chosen") << json(R"({"order_state":null,"order_status":"PAID"})")
                                                   << OrderState::Undefined;
    QTest::newRow("number") << json(R"({"order_state":1})") << OrderState::Undefined;
    QTest::newRow("object") << json(R"({"order_status":{"state":"PAID"}})") << OrderState::Undefined;
    QTest::newRow("mixed case status") << json(R"({"order_status":"On_Payment"})") << OrderState::OnPayment;
    QTest::newRow("none") << json(R"({"order_id":"1"})") << OrderState::Undefined;
}

void tst_RequestResult::stateOfResponse()
{
    QFETCH(QJsonObject, response);
    QFETCH(OrderState, state);
    RequestResult result;
    result.response = response;
    QCOMPARE(result.getState(), state);
    QCOMPARE(result.state, OrderState::Undefined);
    QCOMPARE(result.response, response);
}

void tst_RequestResult::explicitState()
{
    RequestResult result;
    result.response = json(R"({"order_status":"PAID"})");
    result.setState(OrderState::Refunded);
    QCOMPARE(result.getState(), OrderState::Refunded);
    result.setState(OrderState::Undefined);
    QCOMPARE(result.getState(), OrderState::Paid);
}

void tst_RequestResult::checkState_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<OrderState>>("states");
    QTest::addColumn<bool>("holds");

    const QList<OrderState> cancelled{OrderState::Reversed, OrderState::Refunded};
    QTest::newRow("refunded") << "REFUNDED" << cancelled << true;
    QTest::newRow("reversed lower case") << "reversed" << cancelled << true;
    QTest::newRow("paid") << "PAID" << cancelled << false;
    QTest::newRow("empty list") << "PAID" << QList<OrderState>() << false;
    QTest::newRow("undefined listed") << "" << QList<OrderState>{OrderState::Undefined} << true;
}

void tst_RequestResult::checkState()
{
    QFETCH(QString, status);
    QFETCH(QList<OrderState>, states);
    QFETCH(bool, holds);
    RequestResult result;
    result.response.insert(QStringLiteral("order_status"), status);
    QCOMPARE(result.checkState(states), holds);
}

void tst_RequestResult::fieldAccessors_data()
{
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<QStringList>("texts"); // order id, operation id, auth code, rrn, QR code

    QTest::newRow("strings") << json(R"({"order_id":"o","operation_id":"p","auth_code":"a","rrn":"r",)"
                                     R"("order_form_url":"https://qr"})")
                             << QStringList{"o", "p", "a", "r", "https://qr"};
    QTest::newRow("numbers") << json(R"({"order_id":1,"operation_id":2,"auth_code":3,"rrn":4,"order_form_url":5})")
                             << QStringList{"", "", "", "", ""};
    QTest::newRow("null, boolean, object, array")
        << json(R"({"order_id":null,"operation_id":true,"auth_code":{},"rrn":[],"order_form_url":false})")
        << QStringList{"", "", "", "", ""};
    QTest::newRow("nested only") << json(R"({"data":{"order_id":"o"}})") << QStringList{"", "", "", "", ""};
    QTest::newRow("missing") << QJsonObject() << QStringList{"", "", "", "", ""};
}

void tst_RequestResult::fieldAccessors()
{
    QFETCH(QJsonObject, response);
    QFETCH(QStringList, texts);
    RequestResult result;
    result.response = response;
    QCOMPARE(QStringList({result.getOrderId(), result.getOperationId(), result.getAuthCode(), result.getRrn(),
                          result.getQrCode()}),
             texts);
}

void tst_RequestResult::equality_data()
{
    QTest::addColumn<RequestResult>("other");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << RequestResult() << true;
    RequestResult changed;
    changed.success = false;
    QTest::newRow("success") << changed << false;
    changed = RequestResult();
    changed.networkError = true;
    QTest::newRow("networkError") << changed << false;
    changed = RequestResult();
    changed.unsettled = true;
    QTest::newRow("unsettled") << changed << false;
    changed = RequestResult();
    changed.errorCode = 0;
    QTest::newRow("errorCode") << changed << false;
    changed = RequestResult();
    changed.message = tr::Tr(QStringLiteral("undefined"), QStringLiteral("x"));
    QTest::newRow("message") << changed << false;
    changed = RequestResult();
    changed.response.insert(QStringLiteral("order_id"), QStringLiteral("1"));
    QTest::newRow("response") << changed << false;
    changed = RequestResult();
    changed.setState(OrderState::Paid);
    QTest::newRow("state") << changed << false;
}

void tst_RequestResult::equality()
{
    QFETCH(RequestResult, other);
    QFETCH(bool, equal);
    const RequestResult result;
    QCOMPARE(result == other, equal);
    QCOMPARE(result != other, !equal);
}

QTEST_APPLESS_MAIN(tst_RequestResult)
#include "tst_requestresult.moc"
