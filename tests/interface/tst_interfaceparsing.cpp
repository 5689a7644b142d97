/*
 * Checks how the client turns bank replies that are already parsed into payment data, an order
 * state or cancel data, with no exchange scripted. Each data slot fills a table of inputs and
 * outcomes, and the slot of the same name runs once per row on a new const client. Small builders
 * turn JSON text into the arrays and results that the rows use. The payment and cancel tables also
 * share a failed result, which both methods must hand back unchanged.
 */
#include "interfacetesting.h"

#include <QJsonArray>
#include <QTest>

// Lets QVariant hold a RequestResult, which addColumn and QFETCH need to carry it from a data slot
// to its test.
Q_DECLARE_METATYPE(RequestResult)

namespace {

QJsonArray jsonArray(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).array();
}

// The error code starts at 0, so a row that expects -1 shows that the tested method wrote it. With
// the default Undefined, the state has to come from order_state in the reply; a state passed here
// is explicit, and the rows expect it to outrank the reply.
RequestResult resultWith(const QByteArray &reply, OrderState state = OrderState::Undefined)
{
    RequestResult result;
    result.errorCode = 0;
    result.response = jsonObject(reply);
    result.setState(state);
    return result;
}

// The reply says REVERSED although the exchange failed. A method that looked at the state before
// success would take this for a completed cancellation, so the rows that use it expect the same
// result back.
RequestResult failedResult()
{
    RequestResult result;
    result.success = false;
    result.networkError = true;
    result.message = tr::Tr(QStringLiteral("restClientTimeout"), QStringLiteral("Сервер не ответил"));
    result.response = jsonObject(R"({"order_state":"REVERSED","order_id":"o"})");
    return result;
}

// Builds a PAID reply with count refunds that have code 00 but the identifier "other". A search
// for "c-1" finds no match and has to go through the whole array. A count of 0 leaves the array
// empty.
QByteArray manyOperations(int count)
{
    QByteArray text = R"({"order_state":"PAID","order_operation_params":[)";
    for (int i = 0; i < count; ++i) {
        text += i ? "," : "";
        text += R"({"operation_type":"REFUND","operation_id":"other","response_code":"00",)"
                R"("operation_date_time":"2024-03-05T10:00:00Z"})";
    }
    return text + "]}";
}

} // namespace

// QtTest finds the private slots by name and takes the rows for X from X_data, so the two names of
// a pair have to change together.
class tst_InterfaceParsing : public QObject
{
    Q_OBJECT

private slots:
    void actualPaymentData_data();
    void actualPaymentData();
    void paymentData_data();
    void paymentData();
    void processOrderParams_data();
    void processOrderParams();
    void cancelData_data();
    void cancelData();
};

// The rows describe one rule. The latest valid time wins, and a missing or unreadable time loses
// to a valid one. When the times are equal or both absent, a later element replaces the chosen one
// if its response_code reads as the integer 0; otherwise the earlier one stays.
void tst_InterfaceParsing::actualPaymentData_data()
{
    QTest::addColumn<QByteArray>("operations");
    QTest::addColumn<int>("chosen"); // index into the array, -1 for an empty object

    QTest::newRow("empty") << QByteArray("[]") << -1;
    QTest::newRow("later second") << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00+03:00"},)"
                                                R"({"operation_date_time":"2024-03-05T10:05:00+03:00"}])")
                                  << 1;
    QTest::newRow("later first") << QByteArray(R"([{"operation_date_time":"2024-03-05T10:05:00+03:00"},)"
                                               R"({"operation_date_time":"2024-03-05T10:00:00+03:00"}])")
                                 << 0;
    // 10:00 at +03:00 is 07:00 UTC, so 08:30Z is the later moment although its text sorts first.
    QTest::newRow("points in time, not texts") << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00+03:00"},)"
                                                             R"({"operation_date_time":"2024-03-05T08:30:00Z"}])")
                                               << 1;
    QTest::newRow("same time, string codes")
        << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":"05"},)"
                      R"({"operation_date_time":"2024-03-05T10:00:00Z","response_code":"99"}])")
        << 1;
    QTest::newRow("same time, second code 5")
        << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":0},)"
                      R"({"operation_date_time":"2024-03-05T10:00:00Z","response_code":5}])")
        << 0;
    QTest::newRow("same time, second code 0")
        << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":5},)"
                      R"({"operation_date_time":"2024-03-05T10:00:00Z","response_code":0}])")
        << 1;
    // QJsonValue::toInt() returns its default 0 for a fraction, just as it does for the string
    // codes above, so the second element takes over from code 5.
    QTest::newRow("same time, fractional code reads 0")
        << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":5},)"
                      R"({"operation_date_time":"2024-03-05T10:00:00Z","response_code":0.5}])")
        << 1;
    QTest::newRow("last zero code among equals")
        << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z"},{"operation_date_time":"2024-03-05T10:00:00Z"},)"
                      R"({"operation_date_time":"2024-03-05T10:00:00Z","response_code":3}])")
        << 1;
    // Here and in the next row the timed element has code 7 and the other has none. If a missing
    // time counted as equal, the code rule would pick the untimed element in both orders, so time
    // has to be weighed first.
    QTest::newRow("missing time loses, first") << QByteArray(R"([{"rrn":"a"},{"operation_date_time":"2024-03-05T10:00:00Z","response_code":7}])")
                                               << 1;
    QTest::newRow("missing time loses, second") << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":7},{"rrn":"a"}])")
                                                << 0;
    QTest::newRow("unparseable time loses") << QByteArray(R"([{"operation_date_time":"2024-03-05T10:00:00Z","response_code":7},)"
                                                          R"({"operation_date_time":"yesterday"}])")
                                            << 0;
    QTest::newRow("no times, codes decide") << QByteArray(R"([{"rrn":"a","response_code":4},{"rrn":"b","response_code":2}])")
                                            << 0;
    QTest::newRow("no times, zero codes") << QByteArray(R"([{"rrn":"a"},{"rrn":"b"}])") << 1;
    QTest::newRow("time not a string") << QByteArray(R"([{"operation_date_time":20240305,"response_code":1},{"rrn":"b","response_code":1}])")
                                       << 0;
    // Elements that are not objects have no operation time. They neither stop the search nor shift
    // the index, so the object at 2 wins.
    QTest::newRow("elements not objects") << QByteArray(R"([5,"x",{"operation_date_time":"2024-03-05T10:00:00Z"}])")
                                          << 2;
    QTest::newRow("only a non-object") << QByteArray(R"([null])") << -1;
}

void tst_InterfaceParsing::actualPaymentData()
{
    QFETCH(QByteArray, operations);
    QFETCH(int, chosen);

    const TestableInterface client;
    const QJsonArray array = jsonArray(operations);
    const QJsonObject expected = chosen < 0 ? QJsonObject() : array.at(chosen).toObject();
    QCOMPARE(client.getActualPaymentData(array), expected);
}

// A paid result gets a response of four members: order_id from the reply, the rest from the latest
// operation. A created order, or one without a state, gets success false and otherwise stays as it
// was.
void tst_InterfaceParsing::paymentData_data()
{
    QTest::addColumn<RequestResult>("given");
    QTest::addColumn<RequestResult>("expected");

    const QByteArray paid = R"({"order_id":"o-1","order_state":"PAID","order_operation_params":[)"
                            R"({"operation_id":"p-0","auth_code":"A0","rrn":"R0","operation_date_time":"2024-03-05T10:00:00Z"},)"
                            R"({"operation_id":"p-1","auth_code":"A1","rrn":"R1","operation_date_time":"2024-03-05T10:01:00Z"}]})";
    RequestResult expected = resultWith(R"({"order_id":"o-1","operation_id":"p-1","auth_code":"A1","rrn":"R1"})");
    QTest::newRow("paid") << resultWith(paid) << expected;

    // Without an operation to read, the three members are still present as empty strings. The next
    // row expects the same when an object stands in place of the array.
    expected = resultWith(R"({"order_id":"o-1","operation_id":"","auth_code":"","rrn":""})");
    QTest::newRow("paid without operations") << resultWith(R"({"order_id":"o-1","order_state":"PAID","order_operation_params":[]})")
                                             << expected;
    QTest::newRow("paid, operations not an array")
        << resultWith(R"({"order_id":"o-1","order_state":"PAID","order_operation_params":{"operation_id":"p"}})")
        << expected;
    QTest::newRow("paid, members of other types")
        << resultWith(R"({"order_id":1,"order_state":"PAID","order_operation_params":[{"operation_id":2,"auth_code":[],"rrn":{}}]})")
        << resultWith(R"({"order_id":"","operation_id":"","auth_code":"","rrn":""})");

    // The explicit Paid outranks CREATED in the reply, so the data is extracted. Code 3 and the
    // message have to survive, because extraction is not expected to reset them.
    RequestResult explicitPaid = resultWith(R"({"order_id":"o-1","order_state":"CREATED"})", OrderState::Paid);
    explicitPaid.errorCode = 3;
    explicitPaid.message = Expected::undefinedError();
    expected = resultWith(R"({"order_id":"o-1","operation_id":"","auth_code":"","rrn":""})", OrderState::Paid);
    expected.errorCode = 3;
    expected.message = Expected::undefinedError();
    QTest::newRow("explicit state and message kept") << explicitPaid << expected;

    RequestResult created = resultWith(R"({"order_id":"o-1","order_state":"CREATED"})");
    expected = created;
    expected.success = false;
    QTest::newRow("created") << created << expected;
    RequestResult stateless = resultWith(R"({"order_id":"o-1"})");
    expected = stateless;
    expected.success = false;
    QTest::newRow("no state") << stateless << expected;
    QTest::newRow("failed exchange") << failedResult() << failedResult();
}

void tst_InterfaceParsing::paymentData()
{
    QFETCH(RequestResult, given);
    QFETCH(RequestResult, expected);

    const TestableInterface client;
    // The argument is compared as well as the return value, because the method changes it in
    // place. QFETCH made given a local copy, so the table keeps its own value.
    const RequestResult returned = client.getPaymentDataFromResponse(given);
    QCOMPARE(returned, expected);
    QCOMPARE(given, expected);
}

// A PAID order becomes Refunded when one operation has type REFUND, the wanted identifier and an
// acceptable code. The code is treated as text here: "05" keeps Paid, while "00", "0", "OK", a
// missing code and the number 5 give Refunded. An explicit state, or no state, comes back as it
// is.
void tst_InterfaceParsing::processOrderParams_data()
{
    QTest::addColumn<RequestResult>("result");
    QTest::addColumn<QString>("operationId");
    QTest::addColumn<OrderState>("state");

    const auto paidWith = [](const QByteArray &operations) {
        return resultWith(R"({"order_state":"PAID","order_operation_params":)" + operations + '}');
    };
    QTest::newRow("refund with code 00")
        << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1","response_code":"00"}])") << "c-1"
        << OrderState::Refunded;
    QTest::newRow("refund with code 05") << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1","response_code":"05"}])")
                                         << "c-1" << OrderState::Paid;
    // The first operation fails on code 05 and the second on type PAY; the third meets the
    // conditions. A search that stopped at the first matching identifier would return Paid.
    QTest::newRow("later operation matches")
        << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1","response_code":"05"},)"
                    R"({"operation_type":"PAY","operation_id":"c-1","response_code":"00"},)"
                    R"({"operation_type":"REFUND","operation_id":"c-1","response_code":"0"}])")
        << "c-1" << OrderState::Refunded;
    QTest::newRow("lower-case type") << paidWith(R"([{"operation_type":"refund","operation_id":"c-1","response_code":"00"}])")
                                     << "c-1" << OrderState::Paid;
    QTest::newRow("numeric code") << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1","response_code":5}])")
                                  << "c-1" << OrderState::Refunded;
    QTest::newRow("missing code") << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1"}])") << "c-1"
                                  << OrderState::Refunded;
    QTest::newRow("non-numeric code") << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-1","response_code":"OK"}])")
                                      << "c-1" << OrderState::Refunded;
    QTest::newRow("other identifier") << paidWith(R"([{"operation_type":"REFUND","operation_id":"c-2","response_code":"00"}])")
                                      << "c-1" << OrderState::Paid;
    QTest::newRow("numeric identifier") << paidWith(R"([{"operation_type":"REFUND","operation_id":1,"response_code":"00"}])")
                                        << "1" << OrderState::Paid;
    QTest::newRow("operations not an array") << paidWith(R"({"operation_type":"REFUND","operation_id":"c-1"})") << "c-1"
                                             << OrderState::Paid;
    QTest::newRow("elements not objects") << paidWith(R"([1,"REFUND",null])") << "c-1" << OrderState::Paid;
    QTest::newRow("explicit state") << resultWith(R"({"order_state":"PAID"})", OrderState::Reversed) << "c-1"
                                    << OrderState::Reversed;
    QTest::newRow("no state") << resultWith(R"({"order_id":"o"})") << "c-1" << OrderState::Undefined;
    QTest::newRow("many operations") << resultWith(manyOperations(50000)) << "c-1" << OrderState::Paid;
}

void tst_InterfaceParsing::processOrderParams()
{
    QFETCH(RequestResult, result);
    QFETCH(QString, operationId);
    QFETCH(OrderState, state);

    const TestableInterface client;
    QCOMPARE(client.processOrderParams(result, operationId), state);
}

// Cancel data is taken for Reversed, Refunded and a missing state, and refused for Paid and
// Created. The error code follows error_code in the reply and is -1 when that member is absent,
// even on success. A refused result gets the bank's description as its message, or the undefined
// error if there is none.
void tst_InterfaceParsing::cancelData_data()
{
    QTest::addColumn<RequestResult>("given");
    QTest::addColumn<RequestResult>("expected");

    const QByteArray operations = R"("order_operation_params":[{"operation_id":"c-1","auth_code":"A","rrn":"R",)"
                                  R"("operation_date_time":"2024-03-05T10:00:00Z"}])";
    // "000000" reads as 0 and replaces the -1 set here, while the message already in the result
    // stays.
    RequestResult given = resultWith(R"({"order_id":"o-1","error_code":"000000",)" + operations + '}');
    given.errorCode = -1;
    given.message = Expected::undefinedError();
    RequestResult expected = resultWith(R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A","rrn":"R"})");
    expected.message = Expected::undefinedError();
    QTest::newRow("no state accepted") << given << expected;

    // The state is recognised in lower case too. It has to be stored in the result, because the
    // reduced response has no order_state to read it from later.
    given = resultWith(R"({"order_id":"o-1","order_state":"reversed",)" + operations + '}');
    expected = resultWith(R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A","rrn":"R"})",
                          OrderState::Reversed);
    expected.errorCode = -1;
    QTest::newRow("reversed") << given << expected;

    given = resultWith(R"({"order_id":"o-1","order_state":"PAID",)" + operations + '}', OrderState::Refunded);
    expected = resultWith(R"({"order_id":"o-1","operation_id":"c-1","auth_code":"A","rrn":"R"})",
                          OrderState::Refunded);
    expected.errorCode = -1;
    QTest::newRow("refund operation while paid") << given << expected;

    given = resultWith(R"({"order_state":"REFUNDED","order_operation_params":[{"operation_id":7}]})");
    expected = resultWith(R"({"order_id":"","operation_id":7,"auth_code":"","rrn":""})", OrderState::Refunded);
    expected.errorCode = -1;
    QTest::newRow("numeric operation kept") << given << expected;

    // A missing operation_id leaves no key, while a missing auth_code becomes an empty string.
    // This fits an identifier copied as a raw JSON value, like the number 7 above: QJsonObject
    // keeps no key for an undefined value.
    given = resultWith(R"({"order_id":"o-1","order_state":"REFUNDED","order_operation_params":[{"rrn":"R"}]})");
    expected = resultWith(R"({"order_id":"o-1","auth_code":"","rrn":"R"})", OrderState::Refunded);
    expected.errorCode = -1;
    QTest::newRow("operation without identifier") << given << expected;

    given = resultWith(R"({"order_id":"o-1","order_state":"PAID","error_code":"000000"})");
    expected = given;
    expected.success = false;
    expected.message = Expected::undefinedError();
    QTest::newRow("paid without description") << given << expected;

    given = resultWith(R"({"order_state":"CREATED","error_code":"5","error_description":"Не оплачен"})");
    expected = given;
    expected.success = false;
    expected.errorCode = 5;
    expected.message = Expected::bankDescription(QStringLiteral("Не оплачен"));
    QTest::newRow("created with description") << given << expected;

    given = resultWith(R"({"order_state":"PAID"})", OrderState::Paid);
    expected = given;
    expected.success = false;
    expected.errorCode = -1;
    expected.message = Expected::undefinedError();
    QTest::newRow("explicit paid") << given << expected;

    QTest::newRow("failed query") << failedResult() << failedResult();
}

void tst_InterfaceParsing::cancelData()
{
    QFETCH(RequestResult, given);
    QFETCH(RequestResult, expected);

    const TestableInterface client;
    // The members are compared one at a time, so a failure names the one that differs. The last
    // check reads the stored state itself, not getState().
    const RequestResult result = client.getCancelDataFromResponse(given);
    QCOMPARE(result.success, expected.success);
    QCOMPARE(result.networkError, expected.networkError);
    QCOMPARE(result.errorCode, expected.errorCode);
    QCOMPARE(result.message, expected.message);
    QCOMPARE(result.response, expected.response);
    QCOMPARE(result.state, expected.state);
}

QTEST_GUILESS_MAIN(tst_InterfaceParsing)
#include "tst_interfaceparsing.moc"
