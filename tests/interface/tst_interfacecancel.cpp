/*
 * Exercises the cancel path of the client in three stages: orderCancelQr sends the request and
 * judges the bank's reply, getCancelResult confirms an accepted cancel by asking for its status,
 * and settleCancelResult decides a contradictory reply from the order's operations. The first
 * stage runs against a RestClientScript that queues a token reply and then the bank's reply. The
 * other two run on subclasses that override the status query and record what was asked. The stages
 * share the composite identifier, whose order is o-1, and the amount of 150, so the expected rows
 * depend on both.
 */
#include "interfacetesting.h"

#include "fixedcurrenttime.h"

#include <QTest>

// Needed before RequestResult can be a column type in addColumn and QFETCH. It has to stand at
// global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(RequestResult)

namespace {

void configure(TestableInterface &client)
{
    client.url = QUrl(QStringLiteral("https://bank.test"));
    client.tid = QStringLiteral("tid-2");
    client.idQr = QStringLiteral("idqr-1");
    client.terminalId = QStringLiteral("idqr-1");
    client.currency = QStringLiteral("643");
}

// The amount of 150 is repeated as cancel_operation_sum in the expected bodies and as the whole
// payment in the settlement rows, so a change here has to be carried into both tables.
PaymentProcessingRequest requestFor(const QString &rrn)
{
    PaymentProcessingRequest request;
    request.setAmount(150);
    request.setRrn(rrn);
    return request;
}

// The rrn field of a request carries a JSON object and not a bare number. The client takes the
// order, operation and authorization code out of it; the inner rrn member is not sent on.
const QString compositeIdentifier =
    QStringLiteral(R"({"auth_code":"A1","operation_id":"p-1","order_id":"o-1","rrn":"R1"})");

// Brackets are balanced, so a depth of 3 gives [[[]]]. Since a plain [] is accepted as an
// identifier, only the depth can make such a text unreadable.
QByteArray deepArray(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Answers the refund polling with a prepared result and notes what it was asked.
class ConfirmingInterface : public TestableInterface
{
public:
    // The overridden query is const, which is why the recorded arguments below are mutable.
    RequestResult getCancelStatus(const QString &orderId, const QString &operationId) const override
    {
        askedOrderId = orderId;
        askedOperationId = operationId;
        return status;
    }

    RequestResult status;
    mutable QString askedOrderId;
    mutable QString askedOperationId;
};

// Answers every status question with a prepared result and counts the questions.
class SettlingInterface : public TestableInterface
{
public:
    RequestResult getOrderStatus(const QString &orderId) const override
    {
        // Appends instead of overwriting, so a repeated question shows up as a longer list and not
        // just as the same last value.
        askedOrderIds.append(orderId);
        return status;
    }

    RequestResult status;
    mutable QStringList askedOrderIds;
};

// Builds the expected or prepared result from JSON text. The response is parsed, so comparisons go
// by members and not by spacing or order; a literal with a syntax error would silently become an
// empty object.
RequestResult result(bool success, int errorCode, const tr::Tr &message, const QByteArray &response,
                     OrderState state = OrderState::Undefined)
{
    RequestResult made;
    made.success = success;
    made.errorCode = errorCode;
    made.message = message;
    made.response = jsonObject(response);
    made.setState(state);
    return made;
}

// A refusal whose code or state still says that the money went back, kept whole for the order's status to settle.
RequestResult unsettled(int errorCode, const tr::Tr &message, const QByteArray &response)
{
    RequestResult made = result(false, errorCode, message, response);
    made.unsettled = true;
    return made;
}

} // namespace

// Qt Test runs each test slot once for every row that the slot of the same name ending in _data
// adds, with fresh local objects in every run.
class tst_InterfaceCancel : public QObject
{
    Q_OBJECT

private slots:
    void cancelRequest_data();
    void cancelRequest();
    void unreadableIdentifier_data();
    void unreadableIdentifier();
    void acceptance_data();
    void acceptance();
    void confirmation_data();
    void confirmation();
    void settlement_data();
    void settlement();
};

void tst_InterfaceCancel::cancelRequest_data()
{
    QTest::addColumn<QString>("rrn");
    // The expected body leaves out rq_uid and rq_tm, because postedBody strips them before the
    // comparison.
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("composite identifier")
        << compositeIdentifier
        << QByteArray(R"({"order_id":"o-1","operation_id":"p-1","auth_code":"A1","id_qr":"idqr-1",)"
                      R"("cancel_operation_sum":150,"operation_currency":"643","tid":"tid-2"})");
    // An array holds no named members, yet it parses, so the request still goes out with null for
    // all three identifiers. The bare literal is stored as a QString, matching the rrn column,
    // while the body needs an explicit QByteArray.
    QTest::newRow("empty array")
        << "[]"
        << QByteArray(R"({"order_id":null,"operation_id":null,"auth_code":null,"id_qr":"idqr-1",)"
                      R"("cancel_operation_sum":150,"operation_currency":"643","tid":"tid-2"})");
    QTest::newRow("numeric order")
        << R"({"order_id":17,"operation_id":"p-1"})"
        << QByteArray(R"({"order_id":17,"operation_id":"p-1","auth_code":null,"id_qr":"idqr-1",)"
                      R"("cancel_operation_sum":150,"operation_currency":"643","tid":"tid-2"})");
    // Values pass through with their JSON type unchanged, whether object, array or boolean. The
    // extra member is dropped, since only the three known names are copied.
    QTest::newRow("members of other types")
        << R"({"order_id":{"a":1},"operation_id":[1],"auth_code":true,"extra":"x"})"
        << QByteArray(R"({"order_id":{"a":1},"operation_id":[1],"auth_code":true,"id_qr":"idqr-1",)"
                      R"("cancel_operation_sum":150,"operation_currency":"643","tid":"tid-2"})");
    // 1 << 20 is 1048576 digits. They sit inside quotes, so the identifier must arrive as text of
    // full length and not be cut or turned into a number.
    QTest::newRow("very large identifier")
        << QStringLiteral(R"({"order_id":"%1"})").arg(QString(1 << 20, QLatin1Char('9')))
        << QByteArray(R"({"order_id":")") + QByteArray(1 << 20, '9')
               + R"(","operation_id":null,"auth_code":null,"id_qr":"idqr-1",)"
                 R"("cancel_operation_sum":150,"operation_currency":"643","tid":"tid-2"})";
}

void tst_InterfaceCancel::cancelRequest()
{
    QFETCH(QString, rrn);
    QFETCH(QByteArray, body);

    RestClientScript script;
    // The reply only lets the call finish; this test discards the result and looks at what was
    // sent.
    addBankReply(script, jsonObject(R"({"order_status":"REVERSED"})"));
    TestableInterface client;
    configure(client);

    client.orderCancelQr(requestFor(rrn));

    const QList<RecordedExchange> exchanges = script.exchanges();
    // Exchange 0 is the token request and exchange 1 the cancel itself, in the order in which
    // addBankReply queued the answers.
    QCOMPARE(exchanges.size(), 2);
    QCOMPARE(exchanges.at(0).body,
             QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.cancel"));
    QCOMPARE(exchanges.at(1).url, QUrl(QStringLiteral("https://bank.test/qr/order/v3/cancel")));
    // Counts the raw body before postedBody removes anything: seven expected members plus rq_uid
    // and rq_tm make 9. Without this check, a request lacking those two would still match the
    // comparison below.
    QCOMPARE(jsonObject(exchanges.at(1).body).size(), 9);
    QCOMPARE(postedBody(exchanges.at(1)), jsonObject(body));
}

void tst_InterfaceCancel::unreadableIdentifier_data()
{
    QTest::addColumn<QByteArray>("rrn");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("ABC123");
    // Valid as a JSON value, but neither an object nor an array, so there is nothing to take the
    // identifiers from. The number in the next row is refused for the same reason.
    QTest::newRow("JSON string") << QByteArray("\"o-1\"");
    QTest::newRow("JSON number") << QByteArray("123456");
    QTest::newRow("cut short") << QByteArray(R"({"order_id":"o-1")");
    // A complete object followed by one stray character must be refused as a whole, not read up to
    // its closing brace.
    QTest::newRow("trailing garbage") << QByteArray(R"({"order_id":"o-1"}x)");
    QTest::newRow("too deeply nested") << deepArray(100000);
    QTest::newRow("large garbage") << QByteArray(1 << 20, '{');
}

void tst_InterfaceCancel::unreadableIdentifier()
{
    QFETCH(QByteArray, rrn);

    RestClientScript script;
    TestableInterface client;
    configure(client);

    const RequestResult cancel = client.orderCancelQr(requestFor(QString::fromUtf8(rrn)));

    // The identifier is checked before authorization, so not even a token request goes out. The
    // script has no replies queued for the same reason.
    QCOMPARE(script.exchanges().size(), 0);
    QCOMPARE(cancel.success, false);
    QCOMPARE(cancel.networkError, false);
    QCOMPARE(cancel.errorCode, -1);
    QCOMPARE(cancel.message, Expected::incorrectData());
    QVERIFY(cancel.response.isEmpty());
}

// Accepted replies are reduced to five members, while refused ones keep the bank's reply whole.
// The errorCode alone does not decide: 0 is expected in accepted, refused and unsettled rows, so
// success has to come from the reply's state, code and description together.
void tst_InterfaceCancel::acceptance_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<RequestResult>("expected");

    QTest::newRow("reversed in lower case")
        << QByteArray(R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A","rrn":"R","order_status":"reversed",)"
                      R"("rq_uid":"x","error_code":"000000"})")
        << result(true, 0, tr::Tr(),
                  R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A","rrn":"R","order_status":"reversed"})");
    // Without error_code the result carries -1 and is still a success, because the state says the
    // money went back. Missing text members become empty strings, whereas a missing order_status
    // becomes null.
    QTest::newRow("refunded through order_state")
        << QByteArray(R"({"order_id":"o-1","order_state":"REFUNDED"})")
        << result(true, -1, tr::Tr(),
                  R"({"order_id":"o-1","operation_id":"","auth_code":"","rrn":"","order_status":null})");
    // The numeric operation_id 5 is not text and comes out as an empty string, while the absent
    // order_id stays null. The two identifiers are therefore not converted alike.
    QTest::newRow("no state, code 000000")
        << QByteArray(R"({"error_code":"000000","operation_id":5})")
        << result(true, 0, tr::Tr(), R"({"order_id":null,"operation_id":"","auth_code":"","rrn":"","order_status":null})");
    QTest::newRow("no state, no code") << QByteArray(R"({"order_id":"o-1"})")
                                       << result(false, -1, Expected::undefinedError(), R"({"order_id":"o-1"})");
    QTest::newRow("no state, negative code")
        << QByteArray(R"({"order_id":"o-1","error_code":"-4","error_description":"Отказ"})")
        << result(false, -4, Expected::bankDescription(QStringLiteral("Отказ")),
                  R"({"order_id":"o-1","error_code":"-4","error_description":"Отказ"})");
    // The code reports acceptance but the state is PAID and a description is given. The
    // contradiction makes the result unsettled instead of a plain refusal.
    QTest::newRow("paid with description")
        << QByteArray(R"({"order_status":"PAID","error_code":"000000","error_description":"Возврат невозможен"})")
        << unsettled(0, Expected::bankDescription(QStringLiteral("Возврат невозможен")),
                     R"({"order_status":"PAID","error_code":"000000","error_description":"Возврат невозможен"})");
    QTest::newRow("created without description")
        << QByteArray(R"({"order_status":"CREATED"})")
        << result(false, -1, Expected::undefinedError(), R"({"order_status":"CREATED"})");
    // A code that only reads as 0 is no acceptance: the bank did not say the money went back.
    QTest::newRow("no state, letters in the code")
        << QByteArray(R"({"error_code":"E40000","error_description":"Операция запрещена"})")
        << result(false, 0, Expected::bankDescription(QStringLiteral("Операция запрещена")),
                  R"({"error_code":"E40000","error_description":"Операция запрещена"})");
    QTest::newRow("no state, empty code") << QByteArray(R"({"error_code":""})")
                                          << result(false, 0, Expected::undefinedError(), R"({"error_code":""})");
    QTest::newRow("no state, 130000")
        << QByteArray(R"({"error_code":"130000","error_description":"Операция не выполнена"})")
        << result(false, 0, Expected::bankDescription(QStringLiteral("Операция не выполнена")),
                  R"({"error_code":"130000","error_description":"Операция не выполнена"})");
    // Here the state says the money went back and the code disagrees. The same code without a
    // state, in the row above, is a plain refusal.
    QTest::newRow("reversed, 130000")
        << QByteArray(R"({"order_status":"REVERSED","error_code":"130000"})")
        << unsettled(0, Expected::undefinedError(), R"({"order_status":"REVERSED","error_code":"130000"})");
    // A description is enough to contradict the state even when no code came with it, and
    // errorCode then stays at -1.
    QTest::newRow("refunded, description without a code")
        << QByteArray(R"({"order_status":"REFUNDED","error_description":"Возврат отклонён"})")
        << unsettled(-1, Expected::bankDescription(QStringLiteral("Возврат отклонён")),
                     R"({"order_status":"REFUNDED","error_description":"Возврат отклонён"})");
    QTest::newRow("no state, number zero")
        << QByteArray(R"({"order_id":"o-1","error_code":0})")
        << result(true, 0, tr::Tr(), R"({"order_id":"o-1","operation_id":"","auth_code":"","rrn":"","order_status":null})");
    QTest::newRow("number code with description")
        << QByteArray(R"({"error_code":40000,"error_description":"Операция запрещена"})")
        << result(false, 40000, Expected::bankDescription(QStringLiteral("Операция запрещена")),
                  R"({"error_code":40000,"error_description":"Операция запрещена"})");
    // A refund accepted for another order is not the one asked for.
    QTest::newRow("reversed, another order")
        << QByteArray(R"({"order_id":"o-2","order_status":"REVERSED","error_code":"000000"})")
        << result(false, 0, Expected::incorrectAnswer(),
                  R"({"order_id":"o-2","order_status":"REVERSED","error_code":"000000"})");
    // An order id of another type counts as a mismatch with o-1. The result is a plain refusal,
    // not an unsettled one, although both state and code report acceptance.
    QTest::newRow("reversed, order id a number")
        << QByteArray(R"({"order_id":1,"order_status":"REVERSED","error_code":"000000"})")
        << result(false, 0, Expected::incorrectAnswer(), R"({"order_id":1,"order_status":"REVERSED","error_code":"000000"})");
    QTest::newRow("no state, code -1 as a number") << QByteArray(R"({"error_code":-1})")
                                                   << result(false, -1, Expected::undefinedError(), R"({"error_code":-1})");
    // Refusals whose order is still paid, whatever the code reads as.
    QTest::newRow("paid, E40000")
        << QByteArray(R"({"order_id":"o-1","order_status":"PAID","error_code":"E40000"})")
        << result(false, 0, Expected::undefinedError(), R"({"order_id":"o-1","order_status":"PAID","error_code":"E40000"})");
    // The leading zero is read as decimal, giving 90000. With the order still PAID and the code no
    // acceptance, nothing suggests a return, so the result is not unsettled.
    QTest::newRow("paid, 090000")
        << QByteArray(R"({"order_id":"o-1","order_status":"PAID","error_code":"090000"})")
        << result(false, 90000, Expected::undefinedError(),
                  R"({"order_id":"o-1","order_status":"PAID","error_code":"090000"})");
    QTest::newRow("refunded, 130000")
        << QByteArray(R"({"order_id":"o-1","operation_id":"c-1","order_status":"REFUNDED","error_code":"130000"})")
        << unsettled(0, Expected::undefinedError(),
                     R"({"order_id":"o-1","operation_id":"c-1","order_status":"REFUNDED","error_code":"130000"})");
    QTest::newRow("bank error") << QByteArray(R"({"error_code":"5","error_description":"Нет заказа"})")
                                << result(false, 5, Expected::bankDescription(QStringLiteral("Нет заказа")),
                                          R"({"error_code":"5","error_description":"Нет заказа"})");
}

void tst_InterfaceCancel::acceptance()
{
    QFETCH(QByteArray, reply);
    QFETCH(RequestResult, expected);

    RestClientScript script;
    addBankReply(script, jsonObject(reply));
    TestableInterface client;
    configure(client);

    const RequestResult cancel = client.orderCancelQr(requestFor(compositeIdentifier));

    QCOMPARE(cancel.success, expected.success);
    QCOMPARE(cancel.networkError, false);
    QCOMPARE(cancel.errorCode, expected.errorCode);
    QCOMPARE(cancel.message, expected.message);
    QCOMPARE(cancel.response, expected.response);
    QCOMPARE(cancel.unsettled, expected.unsettled);
    // The state stays Undefined even for accepted replies; the bank's state is only found in the
    // response.
    QCOMPARE(cancel.state, OrderState::Undefined);
}

void tst_InterfaceCancel::confirmation_data()
{
    QTest::addColumn<RequestResult>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<tr::Tr>("message");
    QTest::addColumn<QStringList>("warnings");

    const tr::Tr timeout(QStringLiteral("restClientTimeout"), QStringLiteral("Сервер не ответил"));
    // A failed status with code 0 does not undo the accepted cancel. Success stays, the status
    // message is dropped and a warning is logged, whereas code -1 in the next row turns the cancel
    // into a failure carrying the status message.
    QTest::newRow("still paid, code 0")
        << result(false, 0, Expected::undefinedError(), R"({"order_state":"PAID"})", OrderState::Paid) << true
        << tr::Tr() << QStringList{Expected::unconfirmedCancelLine()};
    QTest::newRow("still paid, no code")
        << result(false, -1, Expected::undefinedError(), R"({"order_state":"PAID"})", OrderState::Paid) << false
        << Expected::undefinedError() << QStringList();
    QTest::newRow("polling failed") << result(false, 7, timeout, "{}") << false << timeout << QStringList();
    // The code is -1 here as well, yet the cancel stands, so the success of the status counts
    // before its code does.
    QTest::newRow("refunded") << result(true, -1, tr::Tr(), R"({"order_id":"o-1"})", OrderState::Refunded) << true
                              << tr::Tr() << QStringList();
}

void tst_InterfaceCancel::confirmation()
{
    QFETCH(RequestResult, status);
    QFETCH(bool, success);
    QFETCH(tr::Tr, message);
    QFETCH(QStringList, warnings);

    ConfirmingInterface client;
    client.status = status;
    // Has to exist before the call, since it only collects lines written while it lives.
    const LogCapture log;
    RequestResult cancel = result(true, 0, tr::Tr(), R"({"order_id":"o-1","operation_id":"c-1","order_status":"REVERSED"})");
    // Set so that the check below can show that the flag is carried over from the cancel and not
    // reset by the confirmation.
    cancel.networkError = true;

    const RequestResult confirmed = client.getCancelResult(cancel);

    QCOMPARE(client.askedOrderId, QStringLiteral("o-1"));
    QCOMPARE(client.askedOperationId, QStringLiteral("c-1"));
    QCOMPARE(confirmed.success, success);
    QCOMPARE(confirmed.message, message);
    QCOMPARE(confirmed.networkError, true);
    // Only success and message follow the status. The code stays 0 from the cancel even in the row
    // where the status reports 7.
    QCOMPARE(confirmed.errorCode, 0);
    QCOMPARE(confirmed.response, cancel.response);
    QCOMPARE(confirmed.state, OrderState::Undefined);
    QCOMPARE(log.messages(Log4Qt::Level::WARN_INT), warnings);
}

void tst_InterfaceCancel::settlement_data()
{
    QTest::addColumn<QByteArray>("cancelReply");
    QTest::addColumn<RequestResult>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("askedOrderIds");

    // Contradicts itself on purpose, with a REFUNDED state beside a refusing code, which is the
    // kind of reply that acceptance marks as unsettled.
    const QByteArray reply = R"({"order_id":"o-1","operation_id":"c-1","order_status":"REFUNDED","error_code":"130000"})";
    // Takes the inside of the operations array as raw JSON, so one call can pass several
    // operations separated by commas.
    const auto statusWith = [](const char *operation) {
        return result(true, 0, tr::Tr(),
                      QByteArray(R"({"order_id":"o-1","order_state":"REFUNDED","order_operation_params":[)") + operation
                          + "]}");
    };
    const QStringList once{QStringLiteral("o-1")};
    const QByteArray extract = R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A9","rrn":"R9","order_status":"REFUNDED"})";

    // An operation settles the cancel when its type is REFUND or REVERSE, its id equals the
    // reply's c-1 and its response code is 00. The rows after the two successes break one of these
    // conditions at a time. No payment is listed, so a match by id needs no sums.
    QTest::newRow("refund shown")
        << reply << statusWith(R"({"operation_type":"REFUND","operation_id":"c-1","response_code":"00","auth_code":"A9","rrn":"R9"})")
        << true << extract << once;
    QTest::newRow("reversal shown")
        << reply << statusWith(R"({"operation_type":"REVERSE","operation_id":"c-1","response_code":"00","auth_code":"A9","rrn":"R9"})")
        << true << extract << once;
    QTest::newRow("refund of another operation")
        << reply << statusWith(R"({"operation_type":"REFUND","operation_id":"c-2","response_code":"00"})") << false
        << reply << once;
    QTest::newRow("refund not carried out")
        << reply << statusWith(R"({"operation_type":"REFUND","operation_id":"c-1","response_code":"05"})") << false
        << reply << once;
    QTest::newRow("refund without a response code")
        << reply << statusWith(R"({"operation_type":"REFUND","operation_id":"c-1"})") << false << reply << once;
    QTest::newRow("payment under the operation")
        << reply << statusWith(R"({"operation_type":"PAY","operation_id":"c-1","response_code":"00"})") << false
        << reply << once;
    // Operation types are matched by exact case, unlike the order state, which acceptance also
    // takes in lower case.
    QTest::newRow("type in lower case")
        << reply << statusWith(R"({"operation_type":"refund","operation_id":"c-1","response_code":"00"})") << false
        << reply << once;
    QTest::newRow("status failed")
        << reply << result(false, 5, Expected::undefinedError(), R"({"error_code":"5"})") << false << reply << once;
    // The whole payment back shows a return of all of it, whichever operation carried it; a part
    // cannot be told apart from an earlier return of the same part.
    const QByteArray anonymous = R"({"order_id":"o-1","order_status":"REVERSED","error_code":"130000"})";
    // Ends with a comma because a returning operation is always appended to it; on its own it
    // would leave the array invalid.
    const char *payment = R"({"operation_type":"PAY","operation_id":"p-1","response_code":"00","operation_sum":150},)";
    // The identifiers come from the operation that was found, c-9, and the state from the status
    // answer. That is why REFUNDED is expected even where the cancel reply said REVERSED.
    const QByteArray reversal =
        R"({"order_id":"o-1","operation_id":"c-9","auth_code":"A9","rrn":"R9","order_status":"REFUNDED"})";
    // A payment of 150 and a reversal of 150 leave nothing with the merchant, so the return is
    // recognised without an operation id in the reply. The constData pointer stays valid because
    // the joined temporary lives until the whole expression ends, after statusWith has parsed it.
    QTest::newRow("whole payment back, reply names no operation")
        << anonymous
        << statusWith((QByteArray(payment) + R"({"operation_type":"REVERSE","operation_id":"c-9","response_code":"00",)"
                                              R"("operation_sum":150,"auth_code":"A9","rrn":"R9"})").constData())
        << true << reversal << once;
    // The reply names c-1 but the return is listed as c-9, so the match rests on the sums. The
    // text "150" has to count as equal to the number 150.
    QTest::newRow("whole payment back under another operation")
        << reply
        << statusWith((QByteArray(payment) + R"({"operation_type":"REFUND","operation_id":"c-9","response_code":"00",)"
                                              R"("operation_sum":"150","auth_code":"A9","rrn":"R9"})").constData())
        << true << reversal << once;
    // The return of 150 equals the amount asked for but not the payment of 300, so the refusal
    // stands.
    QTest::newRow("part back, reply names no operation")
        << anonymous
        << statusWith(R"({"operation_type":"PAY","operation_id":"p-1","response_code":"00","operation_sum":300},)"
                      R"({"operation_type":"REFUND","operation_id":"c-9","response_code":"00","operation_sum":150})")
        << false << anonymous << once;
    QTest::newRow("whole payment back by a failed return")
        << anonymous
        << statusWith((QByteArray(payment) + R"({"operation_type":"REFUND","operation_id":"c-9","response_code":"05",)"
                                              R"("operation_sum":150})").constData())
        << false << anonymous << once;
}

void tst_InterfaceCancel::settlement()
{
    QFETCH(QByteArray, cancelReply);
    QFETCH(RequestResult, status);
    QFETCH(bool, success);
    QFETCH(QByteArray, response);
    QFETCH(QStringList, askedOrderIds);

    SettlingInterface client;
    // With the polling time at zero, one question is expected in every row, including those where
    // the answer does not settle the cancel.
    client.getInfoDuration = 0;
    client.status = status;
    const tr::Tr refusal = Expected::bankDescription(QStringLiteral("Операция не выполнена"));
    const RequestResult cancel = unsettled(0, refusal, cancelReply);

    const RequestResult settled = client.settleCancelResult(requestFor(compositeIdentifier), cancel);

    QCOMPARE(client.askedOrderIds, askedOrderIds);
    QCOMPARE(settled.success, success);
    // When the status does not show the return, the bank's original refusal is kept and not
    // replaced by the message of the status query.
    QCOMPARE(settled.message, success ? tr::Tr() : refusal);
    QCOMPARE(settled.response, jsonObject(response));
    // The flag is cleared on both outcomes: after settlement the result is final, as a success or
    // as a refusal.
    QCOMPARE(settled.unsettled, false);
}

QTEST_GUILESS_MAIN(tst_InterfaceCancel)
#include "tst_interfacecancel.moc"
