/*
 * Fuzzes a cancellation's reading of the payment reference that the host hands
 * back: the input, as UTF-8, is the request's RRN text. The token exchange and
 * the cancel reply are scripted, so nothing leaves the process. Whatever the
 * text holds, a reference that is no JSON object or array is refused before
 * anything is sent; any other is carried into a cancel body of exactly the
 * expected members, its identifiers copied with their JSON types, and the
 * bank's acceptance is read back as usual. ordercancel.dict beside this file
 * holds the reference's member names for libFuzzer's -dict option.
 */

#include "fixedcurrenttime.h"
#include "fuzz/requestresult/jsonparserleakguard.h"
#include "fuzzfinding.h"
#include "interface/interface.h"
#include "scriptedrestclient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Set on the request and expected back as the number in cancel_operation_sum, with no scaling:
// 15050 goes in and 15050 must come out.
const int Amount = 15050;
// The access_token here must stay the same as the one in the Bearer header that checkBody expects.
const QByteArray TokenReply = R"({"access_token":"4f1c2b9e7d","token_type":"Bearer","expires_in":60})";
// The order_id decides which outcome checkSent expects. Five of these seven members reappear in
// the extract in checkAcceptance, so a change here has to be made there as well.
const QByteArray CancelReply =
    R"({"order_id":"b1e2c3d4","operation_id":"c0ffee01","operation_date_time":"2024-03-05T14:07:11Z",)"
    R"("auth_code":"318204","rrn":"406514072301","order_status":"REVERSED","error_code":"000000"})";
// Compared with the sent body as a whole, so the order of the parameters and the unescaped scope
// both count.
const QByteArray TokenBody = "grant_type=client_credentials&scope=https://api.sberbank.ru/qr/order.cancel";
const QString IdentifierMembers[] = {QStringLiteral("order_id"), QStringLiteral("operation_id"),
                                     QStringLiteral("auth_code")};

// A client in SBP mode set up as init would, without a configuration file or a certificate.
class FuzzedInterface : public Interface
{
public:
    // The idQr value differs from tid on purpose of the test: checkBody wants 24601 in id_qr, so
    // sending QR-77 there would be noticed.
    FuzzedInterface()
    {
        url = QUrl(QStringLiteral("https://127.0.0.1:8443"));
        clientId = QStringLiteral("fuzz-client");
        idQr = QStringLiteral("QR-77");
        tid = QStringLiteral("24601");
        // Copies tid, so it has to come after the assignment above.
        terminalId = tid;
        currency = QStringLiteral("643");
        sbpMode = true;
    }
};

// Members are built in this order and destroyed in reverse, so the script and the clock exist
// before the client and outlast it. The clock's 14:07:09 UTC is the time checkBody expects in
// rq_tm.
struct Fixture
{
    RestClientScript script;
    FixedCurrentTime clock{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC)};
    FuzzedInterface client;
};

// For a missing key QJsonObject::value gives Undefined, which does not equal Null. The cancel body
// must spell a missing identifier as null, so the reference {} calls for three nulls.
QJsonValue valueOrNull(const QJsonObject &object, const QString &key)
{
    return object.contains(key) ? object.value(key) : QJsonValue(QJsonValue::Null);
}

// Both lists are sorted, so member order is ignored while a missing or an extra member fails. The
// keys come by value because the sort changes them.
bool hasExactlyKeys(const QJsonObject &object, QStringList keys)
{
    QStringList present = object.keys();
    present.sort();
    keys.sort();
    return present == keys;
}

// No exchange at all may be recorded, not even the token request. The code -1 tells this refusal
// from the incorrect answer in checkOtherOrder, which has 0.
void checkRefusal(const Fixture &fixture, const RequestResult &result)
{
    check(fixture.script.exchanges().isEmpty(), "an unreadable reference was sent");
    check(!result.success && !result.networkError && result.errorCode == -1, "an unreadable reference was not refused");
    check(result.message.key() == QLatin1String("platiQrIncorrectData"),
          "an unreadable reference has the wrong message");
    check(result.response.isEmpty() && result.state == OrderState::Undefined, "a refusal carries a reply or a state");
}

void checkBody(const QJsonObject &identifier, const RecordedExchange &exchange)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(exchange.body, &error);
    check(error.error == QJsonParseError::NoError && document.isObject(), "the cancel body is no JSON object");
    const QJsonObject body = document.object();
    check(hasExactlyKeys(body, {QStringLiteral("order_id"), QStringLiteral("operation_id"), QStringLiteral("auth_code"),
                                QStringLiteral("id_qr"), QStringLiteral("cancel_operation_sum"),
                                QStringLiteral("operation_currency"), QStringLiteral("tid"), QStringLiteral("rq_uid"),
                                QStringLiteral("rq_tm")}),
          "the cancel body has the wrong members");
    // QJsonValue compares the type too, so an order_id of 5 that came out as "5" fails here.
    for (const QString &member : IdentifierMembers)
        check(body.value(member) == valueOrNull(identifier, member), "an identifier was not copied unchanged");
    check(body.value(QLatin1String("id_qr")) == QJsonValue(QStringLiteral("24601"))
              && body.value(QLatin1String("tid")) == QJsonValue(QStringLiteral("24601"))
              && body.value(QLatin1String("operation_currency")) == QJsonValue(QStringLiteral("643")),
          "the cancel body names the wrong terminal or currency");
    check(body.value(QLatin1String("cancel_operation_sum")) == QJsonValue(Amount), "the cancel body has the wrong sum");
    check(body.value(QLatin1String("rq_tm")) == QJsonValue(QStringLiteral("2024-03-05T14:07:09Z")),
          "the cancel body has the wrong request time");

    // The \A and \z anchors cover the whole text; a $ would let a trailing newline through. A
    // rq_uid that is no string becomes empty text below and fails the match.
    static const QRegularExpression requestId(QStringLiteral("\\A[0-9a-f]{32}\\z"));
    const QString rqUid = body.value(QLatin1String("rq_uid")).toString();
    check(requestId.match(rqUid).hasMatch(), "the request identifier is not 32 lower-case hexadecimal digits");
    check(exchange.headers.value(QStringLiteral("RqUID")) == rqUid, "the header and the body name two requests");
    check(exchange.headers.value(QStringLiteral("authorization")) == QLatin1String("Bearer 4f1c2b9e7d"),
          "the cancel request carries the wrong token");
}

// The canned reply is about order b1e2c3d4: a reference naming another order gets an incorrect answer.
void checkOtherOrder(const RequestResult &result)
{
    // The exchange itself worked, so networkError stays false and the code stays 0; only success
    // and the message key show the refusal.
    check(!result.success && !result.networkError && result.errorCode == 0
              && result.message.key() == QLatin1String("requestIncorrectAnswer"),
          "a reply about another order was not refused as an incorrect answer");
}

void checkAcceptance(const RequestResult &result)
{
    const QJsonObject extract = QJsonDocument::fromJson(
                                    R"({"order_id":"b1e2c3d4","operation_id":"c0ffee01","auth_code":"318204",)"
                                    R"("rrn":"406514072301","order_status":"REVERSED"})")
                                    .object();
    check(result.success && !result.networkError && result.errorCode == 0 && result.message.isEmpty(),
          "the bank's acceptance was not read as one");
    // Whole objects are compared, so operation_date_time and error_code from the canned reply must
    // be gone.
    check(result.response == extract, "the accepted reply was not reduced to its extract");
    check(result.getState() == OrderState::Reversed, "the accepted cancellation lost its state");
}

void checkSent(const Fixture &fixture, const QJsonObject &identifier, const RequestResult &result)
{
    const QList<RecordedExchange> exchanges = fixture.script.exchanges();
    // Also guards the at(0) and at(1) below, since a failed check aborts.
    check(exchanges.size() == 2, "a readable reference did not make one token and one cancel request");
    check(exchanges.at(0).body == TokenBody, "the token was asked for another scope");
    check(exchanges.at(1).url == QUrl(QStringLiteral("https://127.0.0.1:8443/qr/order/v3/cancel")),
          "the cancellation went to another address");
    checkBody(identifier, exchanges.at(1));
    const QJsonObject reply = QJsonDocument::fromJson(CancelReply).object();
    // A present order_id of another type counts as another order: null or 7 leads to
    // checkOtherOrder. Without an order_id there is nothing to contradict the reply, so acceptance
    // is expected.
    if (identifier.contains(QLatin1String("order_id"))
        && identifier.value(QLatin1String("order_id")) != reply.value(QLatin1String("order_id")))
        checkOtherOrder(result);
    else
        checkAcceptance(result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built once and shared by all inputs, so the script is cleared first: the checks count
    // exchanges from zero, and a refused input uses neither reply. The replies are added in the
    // order of the requests, token before cancel.
    static Fixture fixture;
    fixture.script.clear();
    fixture.script.addReply(TokenReply);
    fixture.script.addReply(CancelReply);

    // Malformed UTF-8 is replaced during decoding, so the raw input may differ from what the
    // client gets. The parse below therefore starts from rrn, not from data.
    const QString rrn = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const JsonParserLeakGuard guard(rrn.toUtf8());
    PaymentProcessingRequest request;
    request.setAmount(Amount);
    request.setRrn(rrn);
    const RequestResult result = fixture.client.orderCancelQr(request);

    QJsonParseError error;
    // Parses the same text on its own to decide which outcome is due. Empty input is a parse
    // error, so it must be refused.
    const QJsonDocument reference = QJsonDocument::fromJson(rrn.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        checkRefusal(fixture, result);
        return 0;
    }
    check(reference.isObject() || reference.isArray(), "the parser accepted a reference that is no object or array");
    // For an array object() is empty, so [1] is expected to send three null identifiers and be
    // accepted.
    checkSent(fixture, reference.object(), result);
    return 0;
}
