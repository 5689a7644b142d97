/*
 * Runs the bank client against a scripted REST client, so the tests decide what the server answers
 * and can inspect what was sent. Rows from the data functions go to the test of the same name,
 * which queues replies, makes a call and compares the result, the recorded exchanges or the logged
 * lines. Replies are used in the order they were queued. A request sent with a scope first takes a
 * token reply and then, if that succeeded, the operation's own reply, while the overload taking
 * headers uses just one. The expected values repeat literals from the shared setup, so both have
 * to change together.
 */
#include "interfacetesting.h"

#include "fakemonotonicclock.h"
#include "fixedcurrenttime.h"
#include "scriptedrestclient.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// Passed as the scope wherever a test needs a token. jsonRequest expects it in the token request
// body exactly as written here, with its colon and slashes unescaped.
const QString statusScope = QStringLiteral("https://api.sberbank.ru/qr/order.status");

// Anchored at both ends and lower case only, so an identifier with dashes, braces or capital
// letters does not match.
const QRegularExpression requestIdPattern(QStringLiteral("^[0-9a-f]{32}$"));

// Serves both as the text given to a scripted failure and as the expected message, which shows
// whether the client kept the transport's text or put the bank's in its place.
tr::Tr transportMessage()
{
    return tr::Tr(QStringLiteral("restClientConnectFailed"), QStringLiteral("Нет соединения с сервером"));
}

// The address has a port, a path and a closing slash so that jsonRequest can check how they
// survive joining. The address, id, secret, timeout and certificate values reappear as literals in
// the expectations of jsonRequest and transportSettings.
void configure(TestableInterface &client)
{
    client.url = QUrl(QStringLiteral("https://bank.test:8443/api/"));
    client.clientId = QStringLiteral("merchant-id");
    client.clientSecret = QStringLiteral("s3cret");
    client.timeout = 25;
    client.preparedCertificatePath = QStringLiteral("/tmp/prepared.pem");
    client.preparedCertificatePassword = QStringLiteral("cGFzcw==");
}

// The brackets balance, so the text is well formed and can be refused for its depth alone. A depth
// of 2 gives {"error_code":[[]]}.
QByteArray deeplyNested(int depth)
{
    return QByteArray("{\"error_code\":") + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
}

// A depth of 2 gives {"a":{"a":1}}. A depth of 0 would give a bare 1, which is not an object.
QByteArray nestedObjects(int depth)
{
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + QByteArray(depth, '}');
}

// Builds a reply that is large but flat. It holds neither an error code nor an order state, so
// tests can expect the values for missing members. The comma goes before each element except the
// first: a size of 2 gives [{"operation_id":"x"},{"operation_id":"x"}] as the array.
QByteArray hugeArray(int size)
{
    QByteArray text = "{\"order_operation_params\":[";
    for (int i = 0; i < size; ++i)
        text += i ? ",{\"operation_id\":\"x\"}" : "{\"operation_id\":\"x\"}";
    return text + "]}";
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot ending in _data is not a test itself: it fills the table for the slot of the same
// name without the suffix, which then runs once per row.
class tst_InterfaceExchange : public QObject
{
    Q_OBJECT

private slots:
    void messages_data();
    void messages();
    void outcome_data();
    void outcome();
    void errorCode_data();
    void errorCode();
    void formUrl_data();
    void formUrl();
    void requestIdentifier();
    void jsonRequest();
    void queuedTimePlaceholder();
    void transportSettings();
    void tokenReply_data();
    void tokenReply();
    void tokenCredentials_data();
    void tokenCredentials();
    void tokenFailure_data();
    void tokenFailure();
    void freshTokenPerRequest();
    void oddRepliesToEveryOperation_data();
    void oddRepliesToEveryOperation();
};

// Every message of the client, each reached the way a cashier meets it.
void tst_InterfaceExchange::messages_data()
{
    // Column names and types must match the QFETCH lines of the test, because they are looked up
    // by name at run time and not checked by the compiler.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<tr::Tr>("message");

    QTest::newRow("reply without data") << "empty reply" << Expected::incorrectAnswer();
    QTest::newRow("bank error without description") << "bank error" << Expected::undefinedError();
    QTest::newRow("token refused") << "token refused" << Expected::authorizationError();
    QTest::newRow("cancel identifier not JSON") << "bad identifier" << Expected::incorrectData();
    // This situation has no branch of its own in the test and lands in the final else, as would a
    // misspelt one.
    QTest::newRow("bank description") << "bank description"
                                      << Expected::bankDescription(QStringLiteral("Заказ не найден"));
}

void tst_InterfaceExchange::messages()
{
    QFETCH(QString, situation);
    QFETCH(tr::Tr, message);

    const FixedCurrentTime clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    RestClientScript script;
    TestableInterface client;
    configure(client);
    QHash<QString, QString> headers;
    QJsonObject body;
    RequestResult result;
    // The situation chooses the call as well as the reply. Most branches use the overload with
    // ready headers, which asks for no token, so the single queued reply answers the operation
    // itself.
    if (situation == QLatin1String("empty reply")) {
        script.addReply(QByteArray());
        result = client.sendPostRequest(QStringLiteral("/x"), QByteArray(), headers);
    } else if (situation == QLatin1String("bank error")) {
        script.addReply(jsonObject(R"({"error_code":"5"})"));
        result = client.sendPostRequest(QStringLiteral("/x"), QByteArray(), headers);
    } else if (situation == QLatin1String("token refused")) {
        // This reply answers the token request, not the operation. The bank's "bad client" is
        // therefore not shown: a refused token gives the general authorization message.
        script.addReply(jsonObject(R"({"error_code":"401","error_description":"bad client"})"));
        result = client.sendPostRequest(QStringLiteral("/x"), statusScope, body);
    } else if (situation == QLatin1String("bad identifier")) {
        // No reply is queued, because the message has to come from the identifier alone. The
        // cancel operation reads its order data as JSON from the rrn, and this text cannot be
        // parsed.
        PaymentProcessingRequest request;
        request.setRrn(QStringLiteral("not json"));
        result = client.orderCancelQr(request);
    } else {
        script.addReply(jsonObject(R"({"error_code":"7","error_description":"Заказ не найден"})"));
        result = client.sendPostRequest(QStringLiteral("/x"), QByteArray(), headers);
    }

    QCOMPARE(result.success, false);
    QCOMPARE(result.message, message);
}

void tst_InterfaceExchange::outcome_data()
{
    // Zero means the reply arrived; any other value makes the test script a transport failure with
    // that state and the same body.
    QTest::addColumn<int>("errorState");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<tr::Tr>("message");
    QTest::addColumn<QStringList>("errorLines");

    // Rows using this expect no error line in the log. That covers the successes and also the
    // transport failures, which change the result but log nothing at error level here.
    const QStringList none;
    // A failed transfer may still carry a bank reply. The bank's description then replaces the
    // transport message, but the code stays -1 and the result still counts as a network error.
    QTest::newRow("failure with bank code and description")
        << 502 << QByteArray(R"({"error_code":"5","error_description":"Банк недоступен"})") << false << true << -1
        << Expected::bankDescription(QStringLiteral("Банк недоступен")) << none;
    QTest::newRow("failure with bank code only") << 500 << QByteArray(R"({"error_code":"5"})") << false << true << -1
                                                 << Expected::undefinedError() << none;
    // This code reads as 0, so the body reports no bank error and the transport message stays,
    // even though a description is present. The negative code below is treated the same way.
    QTest::newRow("failure with 130000") << 500 << QByteArray(R"({"error_code":"130000","error_description":"x"})")
                                         << false << true << -1 << transportMessage() << none;
    QTest::newRow("failure with negative code") << 7 << QByteArray(R"({"error_code":"-2","error_description":"x"})")
                                                << false << true << -1 << transportMessage() << none;
    QTest::newRow("failure without body") << 28 << QByteArray() << false << true << -1 << transportMessage() << none;
    QTest::newRow("failure with HTML") << 503 << QByteArray("<html>busy</html>") << false << true << -1
                                       << transportMessage() << none;
    // From here to the deeply nested row, every body gives the same message and the same single
    // log line. An empty object belongs to this group: it parses, but it holds no data.
    QTest::newRow("empty body") << 0 << QByteArray() << false << false << -1 << Expected::incorrectAnswer()
                                << QStringList{Expected::noDataLine()};
    QTest::newRow("not JSON") << 0 << QByteArray("OK") << false << false << -1 << Expected::incorrectAnswer()
                              << QStringList{Expected::noDataLine()};
    QTest::newRow("JSON array") << 0 << QByteArray(R"([{"error_code":"0"}])") << false << false << -1
                                << Expected::incorrectAnswer() << QStringList{Expected::noDataLine()};
    QTest::newRow("empty object") << 0 << QByteArray("{}") << false << false << -1 << Expected::incorrectAnswer()
                                  << QStringList{Expected::noDataLine()};
    QTest::newRow("too deeply nested") << 0 << deeplyNested(100000) << false << false << -1
                                       << Expected::incorrectAnswer() << QStringList{Expected::noDataLine()};
    QTest::newRow("bank error with description")
        << 0 << QByteArray(R"({"error_code":"5","error_description":"Неверная сумма"})") << false << false << 5
        << Expected::bankDescription(QStringLiteral("Неверная сумма"))
        << QStringList{Expected::bankErrorLine(QStringLiteral("Неверная сумма"))};
    // With no description to quote, the log line takes the Russian text of the message shown to
    // the user.
    QTest::newRow("bank error without description")
        << 0 << QByteArray(R"({"error_code":"5"})") << false << false << 5 << Expected::undefinedError()
        << QStringList{Expected::bankErrorLine(Expected::undefinedError().ru())};
    // A description that is present but not a string becomes an empty bank description. Only a
    // missing one leads to the undefined error of the row above.
    QTest::newRow("bank error with numeric description")
        << 0 << QByteArray(R"({"error_code":"12","error_description":404})") << false << false << 12
        << Expected::bankDescription(QString()) << QStringList{Expected::bankErrorLine(QString())};
    QTest::newRow("130000") << 0 << QByteArray(R"({"error_code":"130000","error_description":"x"})") << true << false
                            << 0 << tr::Tr() << none;
    QTest::newRow("000000") << 0 << QByteArray(R"({"error_code":"000000"})") << true << false << 0 << tr::Tr()
                            << none;
    QTest::newRow("JSON number") << 0 << QByteArray(R"({"error_code":40000,"error_description":"Операция запрещена"})")
                                 << false << false << 40000
                                 << Expected::bankDescription(QStringLiteral("Операция запрещена"))
                                 << QStringList{Expected::bankErrorLine(QStringLiteral("Операция запрещена"))};
    // Only codes above zero make a reply fail, so -3 is passed on in the result while the request
    // still succeeds.
    QTest::newRow("negative") << 0 << QByteArray(R"({"error_code":"-3","error_description":"x"})") << true << false
                              << -3 << tr::Tr() << none;
    // Text that is not a whole number reads as 0 and therefore as success. The next row gets there
    // by size: 99999999999 does not fit into an int, whose largest value is 2147483647.
    QTest::newRow("not a number") << 0 << QByteArray(R"({"error_code":"E5","error_description":"x"})") << true
                                  << false << 0 << tr::Tr() << none;
    QTest::newRow("out of range") << 0 << QByteArray(R"({"error_code":"99999999999"})") << true << false << 0
                                  << tr::Tr() << none;
    // A missing or null code gives -1, which keeps "no code sent" apart from a code that read as
    // 0. Both count as success.
    QTest::newRow("missing") << 0 << QByteArray(R"({"order_id":"1"})") << true << false << -1 << tr::Tr() << none;
    QTest::newRow("null") << 0 << QByteArray(R"({"error_code":null})") << true << false << -1 << tr::Tr() << none;
    QTest::newRow("huge array") << 0 << hugeArray(100000) << true << false << -1 << tr::Tr() << none;
}

void tst_InterfaceExchange::outcome()
{
    QFETCH(int, errorState);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    QFETCH(bool, networkError);
    QFETCH(int, errorCode);
    QFETCH(tr::Tr, message);
    QFETCH(QStringList, errorLines);

    RestClientScript script;
    if (errorState)
        script.addFailure(errorState, transportMessage(), body);
    else
        script.addReply(body);
    TestableInterface client;
    configure(client);
    // Created before the request so that the lines logged during the call are captured.
    const LogCapture log;
    QHash<QString, QString> headers;

    const RequestResult result = client.sendPostRequest(QStringLiteral("/qr/order/v3/status"), QByteArray("{}"),
                                                        headers);

    QCOMPARE(result.success, success);
    QCOMPARE(result.networkError, networkError);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(result.message, message);
    // Holds for every row: a plain request does not work out an order state, so it stays undefined
    // even when it succeeds.
    QCOMPARE(result.state, OrderState::Undefined);
    // The expected response comes from parsing the same body, so it also covers failed transfers,
    // whose JSON must still reach the caller. A body that is not an object, such as the array row,
    // expects an empty response.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QCOMPARE(result.response, document.isObject() ? document.object() : QJsonObject());
    // Compares the whole list, so an additional error line fails the test just as a missing one
    // does.
    QCOMPARE(log.messages(Log4Qt::Level::ERROR_INT), errorLines);
}

// Checks the two parsing helpers directly, without a request. In these rows a message belongs only
// to a code above zero; codes of 0, -1 and -3 give an empty one.
void tst_InterfaceExchange::errorCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<tr::Tr>("message");

    QTest::newRow("positive with description")
        << QByteArray(R"({"error_code":"6","error_description":"Нет"})") << 6
        << Expected::bankDescription(QStringLiteral("Нет"));
    QTest::newRow("positive without description") << QByteArray(R"({"error_code":"6"})") << 6
                                                  << Expected::undefinedError();
    QTest::newRow("null description") << QByteArray(R"({"error_code":"6","error_description":null})") << 6
                                      << Expected::bankDescription(QString());
    QTest::newRow("130000") << QByteArray(R"({"error_code":"130000","error_description":"x"})") << 0 << tr::Tr();
    QTest::newRow("000000") << QByteArray(R"({"error_code":"000000"})") << 0 << tr::Tr();
    // Leading zeros do not count: this reads as 130000 and so gives 0, just as 090009 below gives
    // 90009. The next row is one higher and stays an error.
    QTest::newRow("0130000") << QByteArray(R"({"error_code":"0130000"})") << 0 << tr::Tr();
    QTest::newRow("130001") << QByteArray(R"({"error_code":"130001"})") << 130001 << Expected::undefinedError();
    // Every digit counts: a code of nines is no code read as 0.
    QTest::newRow("900000") << QByteArray(R"({"error_code":"900000"})") << 900000 << Expected::undefinedError();
    QTest::newRow("090009") << QByteArray(R"({"error_code":"090009"})") << 90009 << Expected::undefinedError();
    QTest::newRow("number 99") << QByteArray(R"({"error_code":99})") << 99 << Expected::undefinedError();
    QTest::newRow("number") << QByteArray(R"({"error_code":6})") << 6 << Expected::undefinedError();
    QTest::newRow("number 130000") << QByteArray(R"({"error_code":130000})") << 0 << tr::Tr();
    QTest::newRow("number zero") << QByteArray(R"({"error_code":0})") << 0 << tr::Tr();
    // A JSON number has to be whole and fit into an int. 6.5 is not rounded to 6, and 1e12 is too
    // large, so both give 0.
    QTest::newRow("fractional number") << QByteArray(R"({"error_code":6.5})") << 0 << tr::Tr();
    QTest::newRow("number beyond int") << QByteArray(R"({"error_code":1e12})") << 0 << tr::Tr();
    // QString::toInt skips surrounding white space and would read this as 5. The expected 0 asks
    // for stricter parsing, as does the row with tab and newline.
    QTest::newRow("leading blank") << QByteArray(R"({"error_code":" 5"})") << 0 << tr::Tr();
    QTest::newRow("plus sign") << QByteArray(R"({"error_code":"+5"})") << 0 << tr::Tr();
    // An ordinary literal with doubled backslashes, so that the JSON holds the escapes \t and \n
    // and the parser turns them into real control characters around the 7.
    QTest::newRow("tab and newline") << QByteArray("{\"error_code\":\"\\t7\\n\"}") << 0 << tr::Tr();
    // The raw literal leaves the escape for the JSON parser, which yields a character that Unicode
    // also counts as a digit. Only ASCII digits may form a code.
    QTest::newRow("Arabic-Indic digit") << QByteArray(R"({"error_code":"\u0665"})") << 0 << tr::Tr();
    QTest::newRow("minus alone") << QByteArray(R"({"error_code":"-"})") << 0 << tr::Tr();
    // Values that are neither text nor number are treated like a missing code and give -1, not 0.
    // The object row shows that a code nested inside is not searched for.
    QTest::newRow("boolean") << QByteArray(R"({"error_code":true})") << -1 << tr::Tr();
    QTest::newRow("object") << QByteArray(R"({"error_code":{"code":"6"}})") << -1 << tr::Tr();
    QTest::newRow("negative") << QByteArray(R"({"error_code":"-3"})") << -3 << tr::Tr();
    QTest::newRow("fraction") << QByteArray(R"({"error_code":"1.5"})") << 0 << tr::Tr();
    QTest::newRow("hexadecimal") << QByteArray(R"({"error_code":"0x10"})") << 0 << tr::Tr();
    QTest::newRow("empty text") << QByteArray(R"({"error_code":""})") << 0 << tr::Tr();
    QTest::newRow("missing") << QByteArray("{}") << -1 << tr::Tr();
}

void tst_InterfaceExchange::errorCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(tr::Tr, message);

    const TestableInterface client;
    QCOMPARE(client.errorCodeFromResponse(jsonObject(reply)), code);
    QCOMPARE(client.getErrorFromResponse(jsonObject(reply)), message);
}

void tst_InterfaceExchange::formUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString status = QStringLiteral("/qr/order/v3/status");
    QTest::newRow("no path") << "https://bank.test" << status << "https://bank.test/qr/order/v3/status";
    QTest::newRow("root path") << "https://bank.test/" << status << "https://bank.test/qr/order/v3/status";
    QTest::newRow("path with slash") << "https://bank.test/api/" << status
                                     << "https://bank.test/api/qr/order/v3/status";
    QTest::newRow("path without slash") << "https://bank.test/api" << status
                                        << "https://bank.test/api/qr/order/v3/status";
    // The request path joins the path part of the address and not the end of its text, so the
    // query stays last.
    QTest::newRow("port and query kept") << "https://bank.test:8443/api/?branch=7" << status
                                         << "https://bank.test:8443/api/qr/order/v3/status?branch=7";
    // One slash at the joint is dropped, but further ones do not all vanish: "/api//" with "/x"
    // makes three and leaves two. The next row starts from four and also ends with two.
    QTest::newRow("three slashes keep two") << "https://bank.test/api//" << "/x" << "https://bank.test/api//x";
    QTest::newRow("four slashes keep two") << "https://bank.test/api///" << "/x" << "https://bank.test/api//x";
    // The escape must come through unchanged, neither decoded to a blank nor encoded again as
    // %2520.
    QTest::newRow("encoded blank") << "https://bank.test/a%20b/" << "/x" << "https://bank.test/a%20b/x";
    // With no address set, the result is just the path, without scheme or host.
    QTest::newRow("empty address") << "" << status << "/qr/order/v3/status";
}

void tst_InterfaceExchange::formUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    TestableInterface client;
    client.url = QUrl(base, QUrl::TolerantMode);
    // Fully encoded output makes the comparison see the escapes as they would be sent; a prettier
    // form could hide a changed %20.
    QCOMPARE(client.formUrl(path).toString(QUrl::FullyEncoded), expected);
}

void tst_InterfaceExchange::requestIdentifier()
{
    const TestableInterface client;
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString id = client.createRqUid();
        QVERIFY2(requestIdPattern.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // Equal identifiers collapse in the set, so a single repeat would leave 99.
    QCOMPARE(seen.size(), 100);
}

void tst_InterfaceExchange::jsonRequest()
{
    // Fixes the time that goes into rq_tm, which makes the request body predictable: 14:07:09 UTC
    // is expected as 2024-03-05T14:07:09Z.
    const FixedCurrentTime clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    RestClientScript script;
    script.addReply(jsonObject(R"({"access_token":"tok-1","expires_in":60})"));
    script.addReply(jsonObject(R"({"order_status":"PAID"})"));
    TestableInterface client;
    configure(client);
    // Not const, because the client adds rq_tm and rq_uid to the caller's own object. The last two
    // comparisons rely on that.
    QJsonObject body{{QStringLiteral("order_id"), QStringLiteral("ord-1")}};

    const RequestResult result = client.sendPostRequest(QStringLiteral("/qr/order/v3/status"), statusScope, body);

    QVERIFY(result.success);
    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 2);

    const RecordedExchange token = exchanges.at(0);
    QCOMPARE(token.url, QUrl(QStringLiteral("https://bank.test:8443/api/tokens/v2/oauth")));
    QCOMPARE(token.body, QByteArray("grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.status"));
    // The token request spells this header in lower case, while the operation below uses RqUID.
    // Lookups in a QHash are case-sensitive, so the two names cannot be swapped.
    const QString tokenId = token.headers.value(QStringLiteral("rquid"));
    QVERIFY(requestIdPattern.match(tokenId).hasMatch());
    // Comparing the complete hash also catches headers that should not be there. The identifier
    // differs on each run, so it is taken from the recording once its form has been checked.
    const QHash<QString, QString> tokenHeaders{
        {QStringLiteral("authorization"), QStringLiteral("Basic bWVyY2hhbnQtaWQ6czNjcmV0")},
        {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
        {QStringLiteral("rquid"), tokenId},
        {QStringLiteral("accept"), QStringLiteral("application/json")},
        {QStringLiteral("x-ibm-client-id"), QStringLiteral("merchant-id")},
    };
    QCOMPARE(token.headers, tokenHeaders);

    const RecordedExchange request = exchanges.at(1);
    QCOMPARE(request.url, QUrl(QStringLiteral("https://bank.test:8443/api/qr/order/v3/status")));
    const QString requestId = request.headers.value(QStringLiteral("RqUID"));
    QVERIFY(requestIdPattern.match(requestId).hasMatch());
    // Each of the two requests carries its own identifier, although both come from one call.
    QVERIFY(requestId != tokenId);
    const QHash<QString, QString> requestHeaders{
        {QStringLiteral("content-type"), QStringLiteral("application/json")},
        {QStringLiteral("authorization"), QStringLiteral("Bearer tok-1")},
        {QStringLiteral("RqUID"), requestId},
        {QStringLiteral("accept"), QStringLiteral("application/json")},
        {QStringLiteral("x-ibm-client-id"), QStringLiteral("merchant-id")},
    };
    QCOMPARE(request.headers, requestHeaders);
    // QJsonObject keeps its keys sorted, so the order order_id, rq_tm, rq_uid is stable and the
    // body can be compared byte for byte. It also proves that header and body carry the same
    // identifier.
    QCOMPARE(request.body, QByteArray(R"({"order_id":"ord-1","rq_tm":"2024-03-05T14:07:09Z","rq_uid":")")
                               + requestId.toLatin1() + "\"}");
    QCOMPARE(body.value(QStringLiteral("rq_uid")).toString(), requestId);
    QCOMPARE(body.value(QStringLiteral("rq_tm")).toString(), QStringLiteral("2024-03-05T14:07:09Z"));
}

// With false as the last argument, the time is left as the placeholder {rq_tm}, replacing even a
// value already there. The identifier is still filled in at once and matches the header, other
// members stay untouched, and the authorization text passes through with its {token} unfilled.
void tst_InterfaceExchange::queuedTimePlaceholder()
{
    const TestableInterface client;
    QHash<QString, QString> headers;
    QJsonObject body{{QStringLiteral("rq_tm"), QStringLiteral("old")}, {QStringLiteral("tid"), QStringLiteral("7")}};

    client.formRequestHeadersAndData(QStringLiteral("Bearer {token}"), headers, body, false);

    QCOMPARE(body.value(QStringLiteral("rq_tm")).toString(), QStringLiteral("{rq_tm}"));
    QCOMPARE(body.value(QStringLiteral("rq_uid")).toString(), headers.value(QStringLiteral("RqUID")));
    QCOMPARE(body.value(QStringLiteral("tid")).toString(), QStringLiteral("7"));
    QCOMPARE(headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer {token}"));
}

void tst_InterfaceExchange::transportSettings()
{
    RestClientScript script;
    script.addReply(jsonObject(R"({"access_token":"t"})"));
    script.addReply(jsonObject(R"({"order_status":"PAID"})"));
    TestableInterface client;
    configure(client);
    QJsonObject body;

    client.sendPostRequest(QStringLiteral("/qr/order/v3/status"), statusScope, body);

    const QList<RecordedExchange> exchanges = script.exchanges();
    // Checked before the loop, which would otherwise pass without comparing anything if nothing
    // had been recorded.
    QCOMPARE(exchanges.size(), 2);
    // Covers the token request as well as the operation: both have to use the configured timeout
    // and certificate.
    for (const RecordedExchange &exchange : exchanges) {
        QCOMPARE(exchange.timeout, 25);
        QCOMPARE(exchange.certificateFile, QStringLiteral("/tmp/prepared.pem"));
        QCOMPARE(exchange.certificatePassPhrase, QStringLiteral("cGFzcw=="));
    }
}

void tst_InterfaceExchange::tokenReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("token");

    QTest::newRow("access token") << QByteArray(R"({"access_token":"abc.def","scope":"s","expires_in":60})")
                                  << "Bearer abc.def";
    // A missing or non-text access token does not fail the request. The result is the bare prefix
    // with its trailing blank.
    QTest::newRow("no access token") << QByteArray(R"({"scope":"s"})") << "Bearer ";
    QTest::newRow("numeric access token") << QByteArray(R"({"access_token":5})") << "Bearer ";
    // Filling text in with chained QString::arg calls would treat %1 and %2 inside a token as
    // places to fill. The token must come out unchanged.
    QTest::newRow("placeholder-like token") << QByteArray(R"({"access_token":"%1%2"})") << "Bearer %1%2";
}

void tst_InterfaceExchange::tokenReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, token);

    RestClientScript script;
    script.addReply(reply);
    TestableInterface client;
    configure(client);

    const RequestResult result = client.getToken(statusScope);

    QVERIFY(result.success);
    // The reply's own members are all kept and exactly one, "token", is added, so the expectation
    // starts from the reply itself.
    QJsonObject expected = jsonObject(reply);
    expected.insert(QStringLiteral("token"), token);
    QCOMPARE(result.response, expected);
}

void tst_InterfaceExchange::tokenCredentials_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("clientSecret");
    QTest::addColumn<QString>("authorization");

    QTest::newRow("empty") << "" << "" << "Basic Og==";
    // An id that looks like a QString::arg place marker must not be replaced by the secret when
    // the two are joined.
    QTest::newRow("placeholders in id") << "%2" << "x" << "Basic JTI6eA==";
    // Basic authorization separates id and secret at the first colon, so a further colon in the
    // secret is allowed and needs no escaping.
    QTest::newRow("colon in secret") << "id" << "a:b" << "Basic aWQ6YTpi";
}

void tst_InterfaceExchange::tokenCredentials()
{
    QFETCH(QString, clientId);
    QFETCH(QString, clientSecret);
    QFETCH(QString, authorization);

    TestableInterface client;
    client.clientId = clientId;
    client.clientSecret = clientSecret;
    QHash<QString, QString> headers;
    client.formTokenHeaders(headers);
    QCOMPARE(headers.value(QStringLiteral("authorization")), authorization);
    QCOMPARE(headers.value(QStringLiteral("x-ibm-client-id")), clientId);
    // All five headers are set even when the id and the secret are empty.
    QCOMPARE(headers.size(), 5);
}

void tst_InterfaceExchange::tokenFailure_data()
{
    QTest::addColumn<int>("errorState");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<tr::Tr>("message");

    // The bank's code 401 is kept in the result, but its description "no" gives way to the
    // authorization message. An empty token reply gets the same message with code -1.
    QTest::newRow("refused by the bank") << 0 << QByteArray(R"({"error_code":"401","error_description":"no"})")
                                         << false << 401 << Expected::authorizationError();
    QTest::newRow("reply without data") << 0 << QByteArray() << false << -1 << Expected::authorizationError();
    QTest::newRow("network failure") << 7 << QByteArray() << true << -1 << transportMessage();
    // Unlike a refusal in a delivered reply, a failed transfer shows the bank's description when
    // there is one. The code is -1, since the body's 401 is not taken over.
    QTest::newRow("HTTP failure with bank description")
        << 401 << QByteArray(R"({"error_code":"401","error_description":"Неверный клиент"})") << true << -1
        << Expected::bankDescription(QStringLiteral("Неверный клиент"));
}

void tst_InterfaceExchange::tokenFailure()
{
    QFETCH(int, errorState);
    QFETCH(QByteArray, body);
    QFETCH(bool, networkError);
    QFETCH(int, errorCode);
    QFETCH(tr::Tr, message);

    RestClientScript script;
    if (errorState)
        script.addFailure(errorState, transportMessage(), body);
    else
        script.addReply(body);
    TestableInterface client;
    configure(client);
    QJsonObject request{{QStringLiteral("order_id"), QStringLiteral("1")}};

    const RequestResult result = client.sendPostRequest(QStringLiteral("/qr/order/v3/status"), statusScope, request);

    // Only the token request went out: without a token the operation is not sent.
    QCOMPARE(script.exchanges().size(), 1);
    QCOMPARE(result.success, false);
    QCOMPARE(result.networkError, networkError);
    QCOMPARE(result.errorCode, errorCode);
    QCOMPARE(result.message, message);
    // The caller's body is completed only after a token was obtained, so a failure here leaves it
    // without an identifier.
    QVERIFY(!request.contains(QStringLiteral("rq_uid")));
}

// Two operations make four exchanges: token, /a, token, /b. The client must not reuse the first
// token, and the identifiers of both token requests and both bodies have to differ.
void tst_InterfaceExchange::freshTokenPerRequest()
{
    RestClientScript script;
    for (int i = 0; i < 2; ++i) {
        script.addReply(jsonObject(R"({"access_token":"t"})"));
        script.addReply(jsonObject(R"({"order_status":"PAID"})"));
    }
    TestableInterface client;
    configure(client);
    QJsonObject first;
    QJsonObject second;

    client.sendPostRequest(QStringLiteral("/a"), statusScope, first);
    client.sendPostRequest(QStringLiteral("/b"), statusScope, second);

    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 4);
    QCOMPARE(exchanges.at(0).url.path(), QStringLiteral("/api/tokens/v2/oauth"));
    QCOMPARE(exchanges.at(2).url.path(), QStringLiteral("/api/tokens/v2/oauth"));
    QVERIFY(exchanges.at(0).headers.value(QStringLiteral("rquid"))
            != exchanges.at(2).headers.value(QStringLiteral("rquid")));
    QVERIFY(first.value(QStringLiteral("rq_uid")) != second.value(QStringLiteral("rq_uid")));
}

void tst_InterfaceExchange::oddRepliesToEveryOperation_data()
{
    QTest::addColumn<QByteArray>("reply");
    // True when the reply parses as a JSON object that is not empty. The next column adds that its
    // state is PAID, so a paid row is also a readable one.
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("paid");

    QTest::newRow("empty object") << QByteArray("{}") << false << false;
    QTest::newRow("array") << QByteArray("[1,2]") << false << false;
    QTest::newRow("null") << QByteArray("null") << false << false;
    QTest::newRow("string") << QByteArray("\"PAID\"") << false << false;
    // The closing brace is missing, so the PAID inside must not be picked up from a broken reply.
    QTest::newRow("cut short") << QByteArray(R"({"order_state":"PAID")") << false << false;
    QTest::newRow("too deeply nested") << deeplyNested(5000) << false << false;
    // At 500 levels the text still parses, while the 5000 brackets above are too deep. The pair
    // holds the client to accepting moderate nesting.
    QTest::newRow("deeply nested objects") << nestedObjects(500) << true << false;
    QTest::newRow("huge array") << hugeArray(100000) << true << false;
    // PAID inside an array is not a state. The reply remains readable, but the order is not paid.
    QTest::newRow("state of the wrong type") << QByteArray(R"({"order_state":5,"order_status":["PAID"]})") << true
                                             << false;
    // Damaged operation details must not undo a valid order state: this row and the ones after it
    // stay paid.
    QTest::newRow("operations not an array") << QByteArray(R"({"order_state":"PAID","order_operation_params":"x"})")
                                             << true << true;
    QTest::newRow("operations of arrays") << QByteArray(R"({"order_state":"PAID","order_operation_params":[[[]],[]]})")
                                          << true << true;
    QTest::newRow("operation members of wrong types")
        << QByteArray(R"({"order_state":"PAID","order_operation_params":[{"operation_date_time":{},)"
                      R"("response_code":"x","operation_id":null,"auth_code":1,"rrn":true,"operation_type":[]}]})")
        << true << true;
    // mid(1) removes the opening brace of the generated text, so that it continues the object
    // begun in the first literal.
    QTest::newRow("paid with many operations") << QByteArray(R"({"order_state":"PAID",)") + hugeArray(20000).mid(1)
                                               << true << true;
}

void tst_InterfaceExchange::oddRepliesToEveryOperation()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, readable);
    QFETCH(bool, paid);

    // Declared before the script, which holds its address, and so destroyed after it.
    FakeMonotonicClock clock;
    RestClientScript script(&clock);
    ScriptedReply token;
    token.body = R"({"access_token":"t"})";
    ScriptedReply odd;
    odd.body = reply;
    // Five token and reply pairs, one for each of the five calls below, since every request
    // fetches its own token.
    for (int i = 0; i < 5; ++i) {
        script.add(token);
        script.add(odd);
    }
    TestableInterface client;
    configure(client);
    // Leaves the payment no time for repeated status queries, so that the calls fit the ten queued
    // replies.
    client.getInfoDuration = 0;
    PaymentProcessingRequest request;
    request.setAmount(100);
    // The cancel operation needs identifiers it can parse; with plain text it would stop before
    // sending anything and leave replies unused.
    request.setRrn(QStringLiteral(R"({"order_id":"o","operation_id":"p","auth_code":"a"})"));

    const RequestResult created = client.orderCreateQr(request);
    const RequestResult payment = client.payQR(request);
    const RequestResult status = client.orderPaymentStatusRequestQr(QStringLiteral("o"));
    const RequestResult cancel = client.orderCancelQr(request);
    const RequestResult cancelStatus = client.getCancelStatus(QStringLiteral("o"), QStringLiteral("p"));

    // Proves that the calls really consumed the odd replies; a call that gave up early would leave
    // some behind.
    QCOMPARE(script.remainingReplies(), 0);
    QCOMPARE(created.success, readable);
    QCOMPARE(payment.success, paid);
    QCOMPARE(status.success, paid);
    // None of these replies may count as a completed cancellation, not even a readable or paid
    // one.
    QCOMPARE(cancel.success, false);
    // A readable reply is enough for the cancel status unless it says PAID: the huge array
    // succeeds, the paid rows do not.
    QCOMPARE(cancelStatus.success, readable && !paid);
    for (const RequestResult &result : {created, payment, status, cancel, cancelStatus}) {
        // The replies did arrive, so bad content must not be reported as a connection problem.
        QCOMPARE(result.networkError, false);
        if (!readable)
            QCOMPARE(result.message, Expected::incorrectAnswer());
    }
}

// Starts a QCoreApplication only, so the tests need no display. The moc output is included
// afterwards because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_InterfaceExchange)
#include "tst_interfaceexchange.moc"
