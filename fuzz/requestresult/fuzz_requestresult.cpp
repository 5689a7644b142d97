/*
 * Fuzzes the mapping of one finished exchange with the bank into a result and
 * every step that reads such a result afterwards: the payment and the cancel
 * reductions, the refund search and the state accessors.
 *
 * The input's first line is the HTTP client's error state as decimal text (text
 * that is no number reads as 0); the rest is the reply body. The exchange runs
 * through a scripted HTTP client, so nothing leaves the process. Besides not
 * crashing, each step must keep to its rules: the outcome table of the mapping
 * with its log lines, the choice of the latest operation, the members of the
 * payment and cancel data, and a record that its accessors leave unchanged.
 * requestresult.dict beside this file holds the reply's member names and texts
 * for libFuzzer's -dict option.
 */

#include "fuzz/requestresult/jsonparserleakguard.h"
#include "fuzzfinding.h"
#include "interface/interface.h"
#include "scriptedrestclient.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Joined to the client's base address, whose path is /api/, this must give /api/qr/order/v3/status
// with no doubled slash; checkExchange compares the whole address.
const QString RequestPath = QStringLiteral("/qr/order/v3/status");
const QByteArray RequestBody = R"({"order_id":"7c3f0a1e","tid":"24601"})";
// Must not be empty: checkMapping expects a result to succeed exactly when its message is empty.
const tr::Tr TransportFailure(QStringLiteral("transportFailure"), QStringLiteral("Соединение прервано"));

struct StateText
{
    OrderState state;
    const char *text;
};

// Undefined has no row, so a text that matches none of these falls through to it in stateOfText.
const StateText StateTexts[] = {
    {OrderState::Paid, "PAID"},           {OrderState::Created, "CREATED"},
    {OrderState::Reversed, "REVERSED"},   {OrderState::Refunded, "REFUNDED"},
    {OrderState::Revoked, "REVOKED"},     {OrderState::Declined, "DECLINED"},
    {OrderState::Expired, "EXPIRED"},     {OrderState::Authorized, "AUTHORIZED"},
    {OrderState::Confirmed, "CONFIRMED"}, {OrderState::OnPayment, "ON_PAYMENT"},
};

// Undefined belongs here as well: a reply without a known state text must still match the full
// list in checkStateAccessors.
const QList<OrderState> AllStates = {
    OrderState::Undefined, OrderState::Paid,    OrderState::Created,    OrderState::Reversed,
    OrderState::Refunded,  OrderState::Revoked, OrderState::Declined,   OrderState::Expired,
    OrderState::Authorized, OrderState::Confirmed, OrderState::OnPayment,
};

// A client set up as init would, without a configuration file or a certificate.
class FuzzedInterface : public Interface
{
public:
    FuzzedInterface()
    {
        url = QUrl(QStringLiteral("https://127.0.0.1:8443/api/"));
        clientId = QStringLiteral("fuzz-client");
        tid = QStringLiteral("24601");
        terminalId = tid;
        preparedCertificatePath = QStringLiteral("/nonexistent/client.pem");
        preparedCertificatePassword = QStringLiteral("pass phrase");
    }
};

struct Fixture
{
    // The members are built before this body runs, so lines already exists when the root logger
    // takes it. From then on the logger shares the appender, and what the client logs through it
    // can be counted.
    Fixture() { Log4Qt::LogManager::rootLogger()->addAppender(lines); }

    RestClientScript script;
    FuzzedInterface client;
    const QSharedPointer<Log4Qt::ListAppender> lines{new Log4Qt::ListAppender};
};

struct Input
{
    int errorState = 0;
    QByteArray body;
};

// Without a newline the whole input is the error state and the body stays empty. "7\n{}" gives
// state 7 and body "{}", while "\n{}" gives state 0, a finished exchange.
Input split(const uint8_t *data, size_t size)
{
    // This only borrows the fuzzer's buffer. The body taken below starts after the newline, so it
    // is a copy with bytes of its own and can outlive this view.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int end = bytes.indexOf('\n');
    Input input;
    input.errorState = (end < 0 ? bytes : bytes.left(end)).toInt();
    if (end >= 0)
        input.body = bytes.mid(end + 1);
    return input;
}

// Malformed text, an empty body and a top-level array all come out as an empty object, the same as
// "{}". checkMapping therefore has a single case for all of them.
QJsonObject replyObject(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

// A missing member and one that is not a string both read as an empty text, so callers cannot tell
// them apart.
QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Compares with '0' to '9' directly because QChar::isDigit() would also take the digits of other
// scripts. "-7" and "007" pass; an empty text, "-", "+7" and " 7" do not.
bool isAsciiDecimal(const QString &text)
{
    const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The bank's error code: -1 without a text or number code, 0 for one that is no whole number an int holds,
// 0 for 130000.
int bankCode(const QJsonObject &reply)
{
    // A missing member, null, a boolean, an array or an object is neither number nor string and
    // ends as -1 below.
    const QJsonValue value = reply.value(QLatin1String("error_code"));
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is tested before the conversion because turning a double outside int's range
        // into an int is undefined behaviour. 12.5 and 3000000000 both give 0 here.
        if (!std::isfinite(number) || number != std::trunc(number) || number < INT_MIN || number > INT_MAX)
            return 0;
        return number == 130000 ? 0 : int(number);
    }
    if (!value.isString())
        return -1;
    // Decimal text as sent: no blanks, no plus sign.
    const QString text = value.toString();
    if (!isAsciiDecimal(text))
        return 0;
    bool inRange = false;
    // Parsed wider than int so that "2147483648" is read in full and then refused by the range
    // test. Text too long even for qlonglong clears inRange and also gives 0.
    const qlonglong number = text.toLongLong(&inRange);
    if (!inRange || number < INT_MIN || number > INT_MAX)
        return 0;
    return number == 130000 ? 0 : int(number);
}

tr::Tr bankMessage(const QJsonObject &reply)
{
    // Presence alone decides: a description that is empty or not a string still takes this branch,
    // with an empty text, and not the general message below.
    if (reply.contains(QLatin1String("error_description")))
        return tr::Tr(QStringLiteral("undefined"), textOf(reply, "error_description"));
    return tr::Tr(QStringLiteral("platiQrUndefinedError"), QStringLiteral("Неизвестная ошибка от Плати QR"));
}

// The comparison is exact, so "paid" gives Undefined. A caller that wants case ignored has to
// raise the text to upper case first.
OrderState stateOfText(const QString &text)
{
    for (const StateText &entry : StateTexts) {
        if (text == QLatin1String(entry.text))
            return entry.state;
    }
    return OrderState::Undefined;
}

QString stateTextOf(const QJsonObject &reply)
{
    // order_state wins by being present, whatever it holds. If it is a number, the text is empty
    // and order_status is not consulted.
    const QLatin1String field(reply.contains(QLatin1String("order_state")) ? "order_state" : "order_status");
    return reply.value(field).toString();
}

QDateTime operationTime(const QJsonObject &operation)
{
    return QDateTime::fromString(textOf(operation, "operation_date_time"), Qt::ISODate);
}

// Invalid times equal one another and come before every valid time.
qint64 instantOf(const QDateTime &time)
{
    // The lowest value is also where the search for the latest time starts, so an invalid time
    // never raises that maximum.
    return time.isValid() ? time.toMSecsSinceEpoch() : LLONG_MIN;
}

bool hasZeroResponseCode(const QJsonObject &operation)
{
    // Follows a number read with 0 as its default: a missing code, a code sent as text and a
    // fraction such as 0.5 all count as 0, while 5 does not.
    const QJsonValue code = operation.value(QLatin1String("response_code"));
    return !code.isDouble() || code.toDouble() == 0 || code.toDouble() != std::trunc(code.toDouble());
}

// The latest operation; among the latest, the last after the first whose code reads 0, else the first.
QJsonObject expectedOperation(const QJsonArray &operations)
{
    // Without this return no index would be chosen, and at(-1) below would reach outside the
    // array.
    if (operations.isEmpty())
        return QJsonObject();
    qint64 latest = LLONG_MIN;
    // An element that is no object turns into an empty one with an invalid time. When no time is
    // valid, latest stays at LLONG_MIN and all the operations tie.
    for (const QJsonValue &element : operations)
        latest = qMax(latest, instantOf(operationTime(element.toObject())));
    int chosen = -1;
    for (int i = 0; i < operations.size(); ++i) {
        const QJsonObject operation = operations.at(i).toObject();
        if (instantOf(operationTime(operation)) != latest)
            continue;
        // For three operations of the same time with codes 5, 0 and 7, index 0 is taken as the
        // first, index 1 replaces it for its zero code, and index 2 changes nothing. With codes 0,
        // 5 and 0 the choice ends at index 2.
        if (chosen < 0 || hasZeroResponseCode(operation))
            chosen = i;
    }
    return operations.at(chosen).toObject();
}

QJsonArray operationsOf(const QJsonObject &reply)
{
    // A missing member or one that is not an array gives an empty array, so the callers need no
    // check of their own.
    return reply.value(QLatin1String("order_operation_params")).toArray();
}

// One matching refund is enough, wherever it stands in the list; otherwise the reply's own state
// holds. The response code is read as text here, unlike in hasZeroResponseCode: "5" rules an
// operation out, whereas a missing or numeric code reads as an empty text and so as 0.
OrderState expectedRefundState(const RequestResult &result, const QString &operationId)
{
    for (const QJsonValue &element : operationsOf(result.response)) {
        const QJsonObject operation = element.toObject();
        if (textOf(operation, "operation_type") == QLatin1String("REFUND")
            && textOf(operation, "operation_id") == operationId && textOf(operation, "response_code").toInt() == 0)
            return OrderState::Refunded;
    }
    return result.getState();
}

// Leaves out the two fields the payment reduction may replace, so that a change to any other field
// shows up.
bool sameExceptResponseAndSuccess(const RequestResult &first, const RequestResult &second)
{
    return first.networkError == second.networkError && first.errorCode == second.errorCode
        && first.message == second.message && first.state == second.state;
}

bool hasExactlyKeys(const QJsonObject &object, const QStringList &keys)
{
    // Both lists are sorted because only the set of names matters. Equality catches a surplus
    // member as well as a missing one.
    QStringList present = object.keys();
    QStringList wanted = keys;
    present.sort();
    wanted.sort();
    return present == wanted;
}

// True for an empty object too, so it says something about the payment data only together with
// hasExactlyKeys.
bool allStrings(const QJsonObject &object)
{
    for (const QJsonValue &value : object) {
        if (!value.isString())
            return false;
    }
    return true;
}

void checkExchange(const Fixture &fixture)
{
    const QList<RecordedExchange> exchanges = fixture.script.exchanges();
    // The count is checked ahead of first(), which needs a list that is not empty. It holds only
    // if the script was cleared before this input.
    check(exchanges.size() == 1, "the mapping did not post exactly once");
    const RecordedExchange &exchange = exchanges.first();
    check(exchange.url == QUrl(QStringLiteral("https://127.0.0.1:8443/api/qr/order/v3/status")),
          "the request went to another address");
    check(exchange.body == RequestBody, "the posted body differs from the prepared bytes");
    check(exchange.timeout == 10 && exchange.certificateFile == QLatin1String("/nonexistent/client.pem")
              && exchange.certificatePassPhrase == QLatin1String("pass phrase"),
          "the HTTP client was not set up with the client's settings");
}

// Recomputes the expected outcome from the raw input and compares the result field by field. The
// error state is judged first, then an empty reply, then the bank's code; each case also fixes how
// many lines the mapping may log.
void checkMapping(const Input &input, const RequestResult &result, const QList<Log4Qt::LoggingEvent> &events)
{
    const QJsonObject reply = replyObject(input.body);
    check(result.response == reply, "the result does not hold the reply object");
    check(result.state == OrderState::Undefined, "the mapping set a state");
    check(result.networkError == (input.errorState != 0), "the network flag does not follow the error state");

    const int code = bankCode(reply);
    // Only positive codes are errors. A reply without a code (-1), one with code 0 and one with
    // "-7" all count as success, and the result still carries the code.
    const bool bankError = code > 0;
    int loggedErrors = 0;
    // The bank's explanation outranks the transport's: error state 6 with a body holding
    // error_code "5" gives the bank's message, yet the error code stays -1. No log line is
    // expected in this case.
    if (input.errorState != 0) {
        check(!result.success, "a failed exchange succeeded");
        check(result.errorCode == -1, "a failed exchange carries an error code");
        check(result.message == (bankError ? bankMessage(reply) : TransportFailure),
              "a failed exchange has the wrong message");
    } else if (reply.isEmpty()) {
        check(!result.success, "an empty reply succeeded");
        check(result.errorCode == -1, "an empty reply carries an error code");
        // Only the key is compared, so the wording of this message can change without touching the
        // check.
        check(result.message.key() == QLatin1String("requestIncorrectAnswer"), "an empty reply has the wrong message");
        loggedErrors = 1;
    } else {
        check(result.errorCode == code, "the error code differs from the reply's");
        check(result.success == !bankError, "success does not follow the bank's error code");
        check(result.message == (bankError ? bankMessage(reply) : tr::Tr()), "a reply has the wrong message");
        if (bankError) {
            loggedErrors = 1;
            // The size test guards first(). endsWith() leaves the beginning of the line free and
            // fixes only that the bank's text closes it.
            check(events.size() == 1 && events.first().message().endsWith(bankMessage(reply).ru()),
                  "the error line does not carry the bank's text");
        }
    }
    check(result.success == result.message.isEmpty(), "a failure without a message, or a success with one");
    check(events.size() == loggedErrors, "the mapping wrote the wrong number of log lines");
    for (const Log4Qt::LoggingEvent &event : events)
        check(event.level() == Log4Qt::Level::ERROR_INT, "the mapping logged below error level");
}

void checkStateAccessors(const RequestResult &result)
{
    // Kept so that the last checks can show that reading left the record as it was.
    const RequestResult before = result;
    const OrderState state = result.getState();
    const QString text = stateTextOf(result.response);
    // getState() ignores case and getStateFromStr() does not: for "paid" the first must give Paid
    // and the second Undefined.
    check(state == stateOfText(text.toUpper()), "the state read from the reply is wrong");
    check(RequestResult::getStateFromStr(text) == stateOfText(text), "a state text matched other than exactly");
    check(result.getState() == state, "reading the state twice gave two states");
    check(!result.checkState({}), "an empty list of states matched");
    check(result.checkState(AllStates), "the list of every state did not match");
    // Asked one at a time, exactly one state may match, the one getState() gave.
    for (const OrderState candidate : AllStates)
        check(result.checkState({candidate}) == (candidate == state), "checkState disagrees with getState");

    // The accessors read the reply's top level, not the entries of its operation list, and give an
    // empty text for a missing member.
    check(result.getOrderId() == textOf(result.response, "order_id"), "getOrderId is wrong");
    check(result.getOperationId() == textOf(result.response, "operation_id"), "getOperationId is wrong");
    check(result.getAuthCode() == textOf(result.response, "auth_code"), "getAuthCode is wrong");
    check(result.getRrn() == textOf(result.response, "rrn"), "getRrn is wrong");
    check(result.getQrCode() == textOf(result.response, "order_form_url"), "getQrCode is wrong");

    check(result == before && !(result != before), "the accessors changed the record");
    RequestResult changed = before;
    // The copy detaches when it is written to, so before keeps its reply and the two records can
    // be compared.
    changed.response.insert(QStringLiteral("fuzz_extra"), true);
    check(changed != before, "results with different replies compare equal");
}

// Also runs for failed and empty replies, where the list is empty and the client must answer with
// an empty object.
void checkChosenOperation(const FuzzedInterface &client, const QJsonObject &reply)
{
    const QJsonArray operations = operationsOf(reply);
    check(client.getActualPaymentData(operations) == expectedOperation(operations),
          "another operation than the latest was chosen");
}

void checkPaymentReduction(const FuzzedInterface &client, const RequestResult &mapped)
{
    // The reduction works on its argument in place and returns it too, so it gets a copy and
    // mapped stays as the reference.
    RequestResult reduced = mapped;
    const RequestResult returned = client.getPaymentDataFromResponse(reduced);
    check(returned == reduced, "the payment reduction returned something else than its argument");
    if (!mapped.success) {
        check(reduced == mapped, "the payment reduction changed a failed result");
        return;
    }
    check(sameExceptResponseAndSuccess(reduced, mapped), "the payment reduction changed other fields");
    if (mapped.getState() != OrderState::Paid) {
        // A state other than Paid only clears success. The message stays empty as it was, since
        // sameExceptResponseAndSuccess has just compared it.
        check(!reduced.success && reduced.response == mapped.response, "an unpaid reply did not fail unchanged");
        return;
    }
    // A paid reply without operations is a valid case: the expected operation is empty, so the
    // data must hold the order and three empty texts.
    const QJsonObject operation = expectedOperation(operationsOf(mapped.response));
    const QJsonObject data = reduced.response;
    check(reduced.success, "a paid reply failed");
    check(hasExactlyKeys(data, {QStringLiteral("order_id"), QStringLiteral("operation_id"), QStringLiteral("auth_code"),
                                QStringLiteral("rrn")})
              && allStrings(data),
          "the payment data has other members than four texts");
    check(reduced.getOrderId() == mapped.getOrderId(), "the payment data lost the order");
    check(reduced.getOperationId() == textOf(operation, "operation_id")
              && reduced.getAuthCode() == textOf(operation, "auth_code")
              && reduced.getRrn() == textOf(operation, "rrn"),
          "the payment data is not the chosen operation's");
    // The data has replaced the reply, so neither state member is left to read, and the state
    // field was never set.
    check(reduced.getState() == OrderState::Undefined, "the payment data carries a state");
}

// Runs twice for each input: on the mapped result, whose state comes from the reply, and on the
// copy whose state the refund search has set.
void checkCancelReduction(const FuzzedInterface &client, const RequestResult &given)
{
    const RequestResult reduced = client.getCancelDataFromResponse(given);
    if (!given.success) {
        check(reduced == given, "the cancel reduction changed a failed result");
        return;
    }
    const OrderState state = given.getState();
    check(reduced.networkError == given.networkError, "the cancel reduction changed the network flag");
    check(reduced.errorCode == bankCode(given.response), "the cancel reduction has the wrong error code");
    // Undefined passes as a visible cancellation, so a successful reply without any state text is
    // reduced like a reversed one. Paid or Created, for example, is refused.
    if (state != OrderState::Reversed && state != OrderState::Refunded && state != OrderState::Undefined) {
        check(!reduced.success, "a cancellation that is not visible succeeded");
        // The refusal needs a message even though the bank sent no error: its description if there
        // is one, else the general text.
        check(reduced.message == bankMessage(given.response), "a refused cancellation has the wrong message");
        check(reduced.response == given.response && reduced.state == given.state,
              "a refused cancellation changed the reply or the state");
        return;
    }
    const QJsonObject operation = expectedOperation(operationsOf(given.response));
    const QJsonObject data = reduced.response;
    QStringList keys = {QStringLiteral("order_id"), QStringLiteral("auth_code"), QStringLiteral("rrn")};
    // operation_id is passed on only when the chosen operation has it, whereas the other three
    // members are present even when empty.
    if (operation.contains(QLatin1String("operation_id")))
        keys << QStringLiteral("operation_id");
    check(reduced.success && reduced.message == given.message, "a visible cancellation changed success or message");
    check(hasExactlyKeys(data, keys), "the cancel data has the wrong members");
    check(data.value(QLatin1String("order_id")) == QJsonValue(given.getOrderId())
              && data.value(QLatin1String("auth_code")) == QJsonValue(textOf(operation, "auth_code"))
              && data.value(QLatin1String("rrn")) == QJsonValue(textOf(operation, "rrn")),
          "the cancel data is not the chosen operation's");
    // Compared as JSON values, not texts: a numeric identifier must stay a number, and when it is
    // missing on both sides the two undefined values are equal.
    check(data.value(QLatin1String("operation_id")) == operation.value(QLatin1String("operation_id")),
          "the cancel data changed the operation identifier");
    // The reduced reply has no state text any more, so getState() can give this state only from
    // the field.
    check(reduced.state == state && reduced.getState() == state, "the cancel data lost its state");
}

void checkRefundSearch(const FuzzedInterface &client, const RequestResult &mapped)
{
    // Taken from the reply's top level. When it is missing, the empty text matches a refund that
    // has no operation_id either.
    const QString operationId = mapped.getOperationId();
    const OrderState state = client.processOrderParams(mapped, operationId);
    check(state == expectedRefundState(mapped, operationId), "the refund search gave the wrong state");

    RequestResult polled = mapped;
    // The state that is set takes precedence over the reply's text: a PAID reply with a matching
    // refund becomes Refunded, and the cancel reduction must then let it through.
    polled.setState(state);
    checkCancelReduction(client, polled);
}

} // namespace

// Runs before the first input, and so before the static Fixture first touches the root logger.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every line is checked in memory; the writer of the root logger would only slow the run down.
    qputenv("KESTRO_LOG_FILE", "/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once and kept for all inputs, so the appender is attached a single time. The script
    // and the lines must therefore be emptied on each run, or checkExchange and checkMapping would
    // count those of earlier inputs.
    static Fixture fixture;
    fixture.script.clear();
    fixture.lines->clearList();

    const Input input = split(data, size);
    // Declared before the first parsing of the body and alive until the return, so it covers the
    // client's parsing and the parsing in checkMapping alike.
    const JsonParserLeakGuard guard(input.body);
    ScriptedReply reply;
    reply.errorCode = input.errorState;
    reply.message = input.errorState != 0 ? TransportFailure : tr::Tr();
    reply.body = input.body;
    // The reply has to be queued before the request below, which is answered from the script.
    fixture.script.add(reply);

    QByteArray body = RequestBody;
    QHash<QString, QString> headers{{QStringLiteral("accept"), QStringLiteral("application/json")}};
    const RequestResult mapped = fixture.client.sendPostRequest(RequestPath, body, headers);

    checkExchange(fixture);
    // Compared before the later steps run, so that only lines written up to the end of the mapping
    // are counted.
    checkMapping(input, mapped, fixture.lines->list());
    checkStateAccessors(mapped);
    checkChosenOperation(fixture.client, mapped.response);
    checkPaymentReduction(fixture.client, mapped);
    checkCancelReduction(fixture.client, mapped);
    checkRefundSearch(fixture.client, mapped);
    return 0;
}
