/*
 * Creates, pays, checks and cancels QR-code orders through the bank's REST service. init comes
 * first: it reads the settings and prepares the certificate file that requests present. An
 * operation builds a JSON body and gives it to sendPostRequest, which fetches a token for the
 * scope, adds the request's id and time, posts, and has getRequestResult sort the answer into
 * network error, bank error or usable reply. The operation then checks the reply against the order
 * or sum asked for and cuts it down to what the host keeps. orderCreateQr also stores the order's
 * number, id and sum for later status checks.
 */
#include "interface/interface.h"

#include "interface/bankapi.h"
#include "interface/compactjsonwriter.h"
#include "interface/pkcs12converter.h"
#include "interface/queuedrequest.h"
#include "interface/settingstable.h"

#include "config.h"
#include "currenttime.h"
#include "dbqueuebroker.h"
#include "mockfactory.h"
#include "processing/monotonicclock.h"
#include "restclient.h"
#include "singleton.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cmath>


namespace {

using namespace BankApi;

const QString jsonType = QStringLiteral("application/json");
const QString queuedToken = QStringLiteral("Bearer ") + QueuedRequest::tokenPlaceholder;
// Sent as sbp_member_id, and only for orders created in sbp mode.
const QString sbpMemberId = QStringLiteral("100000000111");

// Tries at a free file name; only a name already taken leads to another try.
const int certificateNameAttempts = 5;

// 64-bit on purpose: a setting of 3000 ms times this is 3000000000 ns, which an int cannot hold.
constexpr qint64 nanosecondsPerMillisecond = 1000000;
constexpr qint64 nanosecondsPerSecond = 1000000000;

// Given for an empty reply, for an answer about another order and for a paid sum that differs from
// the one asked.
tr::Tr incorrectAnswerMessage()
{
    return tr::Tr(QStringLiteral("requestIncorrectAnswer"), QStringLiteral("Некорректный ответ от сервера"));
}

tr::Tr undefinedErrorMessage()
{
    return tr::Tr(QStringLiteral("platiQrUndefinedError"), QStringLiteral("Неизвестная ошибка от Плати QR"));
}

// Replaces the bank's text when the token request was answered but refused; a network failure
// keeps its own message.
tr::Tr authorizationErrorMessage()
{
    return tr::Tr(QStringLiteral("platiQrAuthorizationError"), QStringLiteral("Ошибка при авторизации в Плати QR"));
}

const QString otherOrderLine = QStringLiteral("Ответ сервера относится к другому заказу");

// Returned by orderCancelQr before anything is sent, when the identifier handed back by the host
// is not JSON.
tr::Tr incorrectDataMessage()
{
    return tr::Tr(QStringLiteral("platiQrIncorrectData"), QStringLiteral("Некорректные данные для отмены/возврата"));
}

// The bank's own description of a reply, or the undefined error when it sent none.
tr::Tr bankMessage(const QJsonObject &reply)
{
    if (reply.contains(QLatin1String("error_description")))
        return tr::Tr(QStringLiteral("undefined"), reply.value(QLatin1String("error_description")).toString());
    return undefinedErrorMessage();
}

// Optional sign and ASCII digits only: blanks, "+", other scripts' digits and fractions are not a code.
int decimalCodeOf(const QString &text)
{
    // The sign is skipped so that the loop sees digits only; an empty text and a lone "-" have
    // none and give 0.
    const int digits = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == digits)
        return 0;
    // Checked by hand because QString::toInt also accepts surrounding blanks and a leading "+". So
    // "-15" gives -15 and "007" gives 7, while "+7" and "1.5" give 0, as does a number too large
    // for an int, through ok below.
    for (int i = digits; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const int code = text.toInt(&ok);
    return ok ? code : 0;
}

// A fraction, an infinity, NaN or a number outside the int range gives 0. The range is tested
// before the cast because converting a double that does not fit an int is undefined behaviour.
int numericCodeOf(double number)
{
    const bool whole = std::isfinite(number) && number == std::trunc(number);
    return whole && number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number) : 0;
}

// The bank's own word of success: a code that is zero as sent ("000000"), not one that only reads as 0.
bool reportsSuccess(const QJsonObject &reply)
{
    const QJsonValue value = reply.value(QLatin1String("error_code"));
    if (value.isDouble())
        return value.toDouble() == 0;
    // Every character has to be "0": "000000" counts six zeros in six characters and passes, while
    // "130000" fails here although errorCodeFromResponse turns it into 0. An empty text is ruled
    // out separately, since zero zeros in zero characters would match.
    const QString text = value.toString();
    return value.isString() && !text.isEmpty() && text.count(QLatin1Char('0')) == text.size();
}

// An answer naming an order is about that order; one about another is no answer to the question.
bool namesOtherOrder(const QJsonObject &reply, const QJsonValue &orderId)
{
    // QJsonValue compares type as well as content, so an order_id sent as a number differs from
    // the same digits held as text. A reply without order_id passes as being about the order asked
    // for.
    return reply.contains(QLatin1String("order_id")) && reply.value(QLatin1String("order_id")) != orderId;
}

// Inserting an undefined value into a QJsonObject removes the key, so an absent member is turned
// into an explicit null to keep the key in the request or extract.
QJsonValue valueOrNull(const QJsonObject &object, const QString &key)
{
    return object.contains(key) ? object.value(key) : QJsonValue(QJsonValue::Null);
}

// An absent member, or one that is not an array, gives an empty array, so callers can loop over it
// without a check.
QJsonArray operationsOf(const QJsonObject &reply)
{
    return reply.value(QLatin1String("order_operation_params")).toArray();
}

// Gives an empty text for a missing member and also for a number, because QJsonValue::toString
// does not convert other types.
QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A non-negative 63-bit number from the system's secure source, as Base64 of its decimal digits.
QString randomBase64Number()
{
    const quint64 number = QRandomGenerator::system()->generate64() >> 1;
    // Base64 of ASCII digits yields letters, digits and "=" padding but no "/" or "+", which is
    // why the result can serve as a file name as it is.
    return QString::fromLatin1(QByteArray::number(number).toBase64());
}

// Reserves a fresh "NAME.pem" in the process's temporary folder; an empty text when no name could be taken.
QString createPreparedCertificateFile()
{
    // reserveTarget claims the name itself and reports an errno value, so there is no gap between
    // finding a name free and taking it.
    for (int attempt = 0; attempt < certificateNameAttempts; ++attempt) {
        const QString path = QDir::tempPath() + QLatin1Char('/') + randomBase64Number() + QLatin1String(".pem");
        const int failure = Pkcs12Converter::reserveTarget(path);
        if (failure == 0)
            return path;
        // Another name helps only against a collision; other failures, such as a folder that
        // cannot be written, would repeat with each name.
        if (failure != EEXIST)
            break;
    }
    return QString();
}

// A code present must be the bank's own zero; without one, only a reversed or refunded state that no
// description contradicts says that the money went back.
bool isCancellationAccepted(const RequestResult &result)
{
    const QJsonObject &reply = result.response;
    // With a code of "000000" and a state of Paid the reply is not accepted, since the state
    // contradicts the code; isCancellationUnsettled then marks it for a check of the order. An
    // undefined state is enough beside a zero code, but not without a code.
    if (reply.contains(QLatin1String("error_code")))
        return reportsSuccess(reply)
            && result.checkState({OrderState::Undefined, OrderState::Reversed, OrderState::Refunded});
    return result.checkState({OrderState::Reversed, OrderState::Refunded})
        && textOf(reply, "error_description").isEmpty();
}

// A refusal that still says, by its code or by its state, that the money went back: only the order can tell.
bool isCancellationUnsettled(const RequestResult &result)
{
    // Asked only after isCancellationAccepted has said no, so a match here means that the code and
    // the rest of the reply disagree. For example, code "130000" with a refunded state is refused
    // there and unsettled here.
    return reportsSuccess(result.response) || result.checkState({OrderState::Reversed, OrderState::Refunded});
}

// What a cancellation's result keeps: the order, the return operation and the order's state.
QJsonObject cancelExtractOf(const QJsonObject &order, const QJsonObject &operation, const QString &stateKey)
{
    // stateKey differs by source: a cancellation's reply carries the state as order_status, a
    // status reply as order_state. The extract stores it as order_status in both cases.
    QJsonObject extract;
    extract.insert(QStringLiteral("order_id"), valueOrNull(order, QStringLiteral("order_id")));
    extract.insert(QStringLiteral("operation_id"), textOf(operation, "operation_id"));
    extract.insert(QStringLiteral("auth_code"), textOf(operation, "auth_code"));
    extract.insert(QStringLiteral("rrn"), textOf(operation, "rrn"));
    extract.insert(QStringLiteral("order_status"), valueOrNull(order, stateKey));
    return extract;
}

// The payment's identifier that the host hands back; an empty object for a text that is not JSON.
QJsonObject identifierOf(const PaymentProcessingRequest &request, bool *readable = nullptr)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.getRrn().toUtf8(), &parseError);
    if (readable)
        *readable = parseError.error == QJsonParseError::NoError;
    // Valid JSON that is not an object, such as an array, is readable but still gives an empty
    // object here.
    return document.object();
}

// Kopecks as sent, or -1 for a sum that is neither a whole number nor ASCII digits.
qint64 sentKopecksOf(const QJsonValue &sum)
{
    if (sum.isDouble()) {
        const double number = sum.toDouble();
        // The bound of 1e15 lies below 2^53, so each whole number accepted is held exactly by the
        // double and fits 64 bits.
        return std::isfinite(number) && number == std::trunc(number) && number >= 0 && number < 1e15
            ? static_cast<qint64>(number)
            : -1;
    }
    const QString text = sum.toString();
    bool ok = !text.isEmpty();
    for (const QChar digit : text)
        ok = ok && digit >= QLatin1Char('0') && digit <= QLatin1Char('9');
    // toLongLong clears ok when the digits overflow 64 bits, and the result is then -1 like any
    // unreadable sum. "1500" gives 1500; "15.00" and an empty text give -1.
    const qint64 number = ok ? text.toLongLong(&ok) : -1;
    return ok ? number : -1;
}

// The return that an order's status shows for a cancellation: the reply's own return operation carried
// out; or, for a return of the whole payment, the last return once the whole payment is back, which
// says that the money went back whichever return carried it.
QJsonObject returnShownIn(const QJsonObject &status, const QString &operationId, qint64 amount)
{
    const QJsonArray operations = operationsOf(status);
    qint64 paid = 0;
    qint64 returned = 0;
    int lastReturn = -1;
    for (int i = 0; i < operations.size(); ++i) {
        const QJsonObject operation = operations.at(i).toObject();
        // Only operations carried out count, and that takes the text "00"; a refused refund adds
        // nothing to the sums.
        if (textOf(operation, "response_code") != QLatin1String("00"))
            continue;
        const QString type = textOf(operation, "operation_type");
        // An unreadable sum comes back as -1 and is raised to 0, so that it cannot lower a total.
        const qint64 sum = qMax<qint64>(0, sentKopecksOf(operation.value(QLatin1String("operation_sum"))));
        if (type == QLatin1String("PAY")) {
            paid += sum;
        } else if (type == QLatin1String("REFUND") || type == QLatin1String("REVERSE")) {
            // The cancellation's own operation settles the question at once, whatever its sum. An
            // empty id is not compared, or it would match operations that carry no id.
            if (!operationId.isEmpty() && textOf(operation, "operation_id") == operationId)
                return operation;
            returned += sum;
            lastReturn = i;
        }
    }
    // Example: PAY 10000, REFUND 4000 and REFUND 6000, with 10000 asked, give paid 10000 and
    // returned 10000, so the second refund is shown. Had 4000 been asked without a matching id,
    // the result would be empty, because sums cannot tell one partial return from another.
    // returned >= paid > 0 also guarantees that lastReturn is a valid index.
    const bool wholePaymentBack = paid > 0 && amount == paid && returned >= paid;
    return wholePaymentBack ? operations.at(lastReturn).toObject() : QJsonObject();
}

QString unitsOf(qint64 kopecks)
{
    // For log lines only: 12345 becomes "123.45".
    return QString::number(kopecks * 0.01, 'f', 2);
}

// Created on first use and left in the Singleton, so callers share the instance and must not
// delete it.
Config *configuration()
{
    if (!Singleton<Config>::instance)
        Singleton<Config>::instance = new Config;
    return Singleton<Config>::instance;
}

DBQueueBroker *queueBroker()
{
    if (!Singleton<DBQueueBroker>::instance)
        Singleton<DBQueueBroker>::instance = new DBQueueBroker;
    return Singleton<DBQueueBroker>::instance;
}

qint64 nanosecondsOf(const struct timespec &reading)
{
    return qint64(reading.tv_sec) * nanosecondsPerSecond + reading.tv_nsec;
}

// Waits and time limits are measured on this clock rather than the wall clock, so setting the
// system time neither stretches nor cuts them.
qint64 monotonicNow()
{
    return nanosecondsOf(MonotonicClock::instance().now());
}

qint64 elapsedMilliseconds(qint64 start)
{
    return (monotonicNow() - start) / nanosecondsPerMillisecond;
}

void waitUntil(qint64 deadline)
{
    // A deadline already reached returns at once; the polling loops rely on this when a request
    // took longer than the interval.
    if (deadline - monotonicNow() < 1)
        return;
    struct timespec target;
    // Splits the absolute time into whole seconds and the rest: 1500000000 ns becomes 1 s and
    // 500000000 ns.
    target.tv_sec = static_cast<time_t>(deadline / nanosecondsPerSecond);
    target.tv_nsec = static_cast<long>(deadline % nanosecondsPerSecond);
    MonotonicClock::instance().sleepUntil(target);
}

// Seconds as configured to milliseconds; a count beyond the int range stops at its end instead of overflowing.
int millisecondsOf(int seconds)
{
    return static_cast<int>(qBound<qint64>(INT_MIN, qint64(seconds) * 1000, INT_MAX));
}

// In the C locale whatever the process's is: the bank reads Latin digits only.
QString requestTimeOf(const QDateTime &time)
{
    return QLocale::c().toString(time, BankApi::timeFormat);
}

QString requestTime()
{
    return requestTimeOf(MockFactory<CurrentTime>::creator()->getCurrentDateTime());
}

// Currency units to kopecks, truncated toward zero; a sum no int can hold is clamped, not undefined.
int kopecksOf(double units)
{
    // 12.5 units become 1250 kopecks. NaN is caught before the clamp because it compares false
    // with both bounds and would reach the cast.
    const double kopecks = std::trunc(units * 100);
    if (std::isnan(kopecks))
        return 0;
    return static_cast<int>(qBound(double(INT_MIN), kopecks, double(INT_MAX)));
}

QJsonObject positionOf(const QVariant &element)
{
    const QMap<QString, QVariant> position = element.toMap();
    QJsonObject object;
    object.insert(QStringLiteral("position_name"), position.value(QStringLiteral("name")).toString());
    object.insert(QStringLiteral("position_sum"), kopecksOf(position.value(QStringLiteral("sumb")).toDouble()));
    return object;
}

QJsonArray positionsOf(const PaymentProcessingRequest &request)
{
    // Without "positions" in the additional data the array stays empty, and the order is still
    // sent with an empty order_params_type.
    QJsonArray positions;
    const QList<QVariant> elements = request.getAdditionalData().value(QStringLiteral("positions")).toList();
    for (const QVariant &element : elements)
        positions.append(positionOf(element));
    return positions;
}

QDateTime operationTime(const QJsonObject &operation)
{
    // A missing or malformed time gives an invalid QDateTime, which isEarlier and isSameTime place
    // before valid ones.
    return QDateTime::fromString(textOf(operation, "operation_date_time"), Qt::ISODate);
}

// Invalid times equal one another and come before every valid time.
bool isEarlier(const QDateTime &first, const QDateTime &second)
{
    if (!first.isValid() || !second.isValid())
        return !first.isValid() && second.isValid();
    return first < second;
}

bool isSameTime(const QDateTime &first, const QDateTime &second)
{
    if (!first.isValid() || !second.isValid())
        return first.isValid() == second.isValid();
    return first == second;
}

// Only a whole JSON number other than zero counts as a failed operation.
bool hasZeroResponseCode(const QJsonObject &operation)
{
    const QJsonValue code = operation.value(QLatin1String("response_code"));
    if (!code.isDouble())
        return true;
    const double number = code.toDouble();
    return number == 0 || number != std::trunc(number);
}

QMap<QString, QVariant> headerVariants(const QHash<QString, QString> &headers)
{
    QMap<QString, QVariant> variants;
    // Values are stored as UTF-8 byte arrays, not as strings, so a reader of the queued descriptor
    // has to expect QByteArray.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        variants.insert(it.key(), it.value().toUtf8());
    return variants;
}

} // namespace

// Until init runs, the currency and the logger hold these defaults; init replaces both.
Interface::Interface()
    : currency(QStringLiteral("643")), logger(Log4Qt::LogManager::logger(QStringLiteral("platiqrinterface")))
{
}

Interface::~Interface()
{
    // The prepared file belongs to this object alone. The configured certificate is a different
    // file and is left in place.
    if (!ownCertificatePath.isEmpty())
        QFile::remove(ownCertificatePath);
}

void Interface::init(const QString &name, bool sbpMode)
{
    // The order matters: sbpMode decides which terminal id readConfiguration picks, and
    // prepareCertificate needs the certificate path and password read there.
    this->sbpMode = sbpMode;
    logger = Log4Qt::LogManager::logger(name);
    readConfiguration(name);
    prepareCertificate();
}

void Interface::readConfiguration(const QString &name)
{
    using Setting = SettingsTable::Setting;
    Config *config = configuration();
    config->loadConfig(SettingsTable::configurationPath(name), name);
    const auto text = [config, &name](Setting setting) { return SettingsTable::text(*config, name, setting); };
    // SettingsTable reports a questionable value through the warning and still returns a number,
    // so reading goes on after the log line.
    const auto number = [this, config, &name](Setting setting) {
        QString warning;
        const int value = SettingsTable::number(*config, name, setting, &warning);
        if (!warning.isEmpty())
            logger->warn(warning);
        return value;
    };

    url = QUrl(text(Setting::Url), QUrl::TolerantMode);
    // A password in the address stays out of the log.
    logger->debug(QStringLiteral(" адрес сервера: %1"), url.toString(QUrl::RemovePassword));
    timeout = number(Setting::Timeout);
    logger->debug(QStringLiteral(" таймаут обращения к серверу (сек): %1"), timeout);
    clientId = text(Setting::ClientId);
    clientSecret = text(Setting::ClientSecret);
    memberId = text(Setting::MemberId);
    currency = text(Setting::Currency);
    idQr = text(Setting::IdQr);
    tid = text(Setting::Tid);
    // Sent as id_qr when creating, paying and cancelling; in sbp mode the tid takes its place.
    terminalId = sbpMode ? tid : idQr;
    // These three settings are turned from seconds into milliseconds. timeout above and
    // intervalBetweenStatusRequests below keep the unit they are configured in.
    waitPaymentByQRCodeDuration = millisecondsOf(number(Setting::WaitPaymentByQRCodeDuration));
    getInfoDuration = millisecondsOf(number(Setting::GetInfoDuration));
    getInfoFrequency = millisecondsOf(number(Setting::GetInfoFrequency));
    intervalBetweenStatusRequests = number(Setting::IntervalBetweenStatusRequests);
    certificatePath = text(Setting::CertificatePath);
    certificatePassword = text(Setting::CertificatePassword);
}

void Interface::prepareCertificate()
{
    // Judged from the file's metadata, so that a FIFO cannot hold init.
    if (certificatePath.isEmpty() || !Pkcs12Converter::isConvertible(certificatePath)) {
        // Returning here leaves the prepared path and password untouched: empty after a first
        // init, those of the earlier file after a repeated one.
        logger->error(QStringLiteral("Ошибка чтения сертификата %1"), certificatePath);
        return;
    }

    const QString generationError = QStringLiteral("Ошибка генерации сертификата");
    // The prepared file gets a fresh pass phrase of its own, held in memory and handed to the
    // client with each request; the configured password only opens the source.
    const QString passPhrase = randomBase64Number();
    const QString path = createPreparedCertificateFile();
    if (path.isEmpty()) {
        logger->error(generationError);
        return;
    }
    if (Pkcs12Converter().convert(certificatePath, path, certificatePassword, passPhrase)
        != Pkcs12Converter::Outcome::Converted) {
        logger->error(generationError);
    }

    // A repeated init drops the file of the previous one before taking over the new path, so the
    // destructor has a single file to remove.
    if (!ownCertificatePath.isEmpty())
        QFile::remove(ownCertificatePath);
    ownCertificatePath = path;
    preparedCertificatePath = path;
    preparedCertificatePassword = passPhrase;
}

QString Interface::createRqUid() const
{
    // Id128 is the form without braces and hyphens: 32 hexadecimal digits.
    return QUuid::createUuid().toString(QUuid::Id128);
}

QUrl Interface::formUrl(const QString &path) const
{
    return BankApi::urlOf(url, path);
}

void Interface::formRequestHeaders(QHash<QString, QString> &headers) const
{
    headers.insert(QStringLiteral("accept"), jsonType);
    headers.insert(QStringLiteral("x-ibm-client-id"), clientId);
}

void Interface::formRequestHeaders(const QString &token, const QString &rqUid, QHash<QString, QString> &headers) const
{
    headers.insert(QStringLiteral("content-type"), jsonType);
    headers.insert(QStringLiteral("authorization"), token);
    headers.insert(QStringLiteral("RqUID"), rqUid);
    formRequestHeaders(headers);
}

void Interface::formRequestData(const QString &rqUid, const QString &rqTm, QJsonObject &body) const
{
    // insert overwrites existing members, so a body that is sent again gets a new id and time
    // instead of keeping the old ones.
    body.insert(QStringLiteral("rq_uid"), rqUid);
    body.insert(QStringLiteral("rq_tm"), rqTm);
}

void Interface::formRequestHeadersAndData(const QString &token, QHash<QString, QString> &headers, QJsonObject &body,
                                          bool withTime) const
{
    // One id goes into both the RqUID header and the body's rq_uid, so the two agree within a
    // request.
    const QString rqUid = createRqUid();
    formRequestHeaders(token, rqUid, headers);
    // A queued request may be sent much later, so it carries a placeholder in place of the time of
    // queuing.
    formRequestData(rqUid, withTime ? requestTime() : QueuedRequest::timePlaceholder, body);
}

RequestResult Interface::sendPostRequest(const QString &path, const QString &scope, QJsonObject &body) const
{
    RequestResult tokenResult = getToken(scope);
    // No request is sent without a token. The failed token result is returned as the operation's
    // own, and its networkError flag lets getOrderStatus retry in this case too.
    if (!tokenResult.success) {
        if (!tokenResult.networkError)
            tokenResult.message = authorizationErrorMessage();
        return tokenResult;
    }
    const QString token = tokenResult.response.value(QLatin1String("token")).toString();

    QHash<QString, QString> headers;
    formRequestHeadersAndData(token, headers, body, true);
    // Serialized last, after the id and time have been added to the body. This calls the overload
    // for raw bytes, which fetches no token; getToken uses that overload as well, which keeps the
    // two from calling each other endlessly.
    return sendPostRequest(path, CompactJsonWriter::bytesOf(body), headers);
}

RequestResult Interface::sendPostRequest(const QString &path, const QByteArray &data,
                                         QHash<QString, QString> &headers) const
{
    // The client is given the logger, timeout and certificate for each request, so a later init
    // takes effect from the next request on.
    const QSharedPointer<RestClient> client = MockFactory<RestClient>::creator();
    client->setLogger(logger);
    client->setTimeout(timeout);
    client->setCertificateFile(preparedCertificatePath);
    client->setCertificatePassPhrase(preparedCertificatePassword);
    client->post(formUrl(path), data, headers);
    return getRequestResult(client);
}

RequestResult Interface::getRequestResult(const QSharedPointer<RestClient> &client) const
{
    RequestResult result;
    // An answer that is not a JSON object yields an empty object and, without a network error,
    // ends in the "no data" branch below.
    const QJsonObject reply = client->getResponseDocument().object();
    if (client->getErrorCode() != 0) {
        result.success = false;
        result.networkError = true;
        result.message = client->getErrorMessage();
        // The body may still explain a failed exchange, for instance with a positive error_code;
        // the bank's words are then preferred to the client's.
        const tr::Tr bankError = getErrorFromResponse(reply);
        if (!bankError.isEmpty())
            result.message = bankError;
    } else if (reply.isEmpty()) {
        logger->error(QStringLiteral("Некорректный ответ от сервера (нет данных)"));
        result.success = false;
        result.message = incorrectAnswerMessage();
    } else {
        result.errorCode = errorCodeFromResponse(reply);
        const tr::Tr bankError = getErrorFromResponse(reply);
        if (!bankError.isEmpty()) {
            logger->error(QStringLiteral("Сервер вернул сообщение об ошибке: %1"), bankError.ru());
            result.message = bankError;
            result.success = false;
        }
    }
    // The reply is kept on failure too, so callers can still read its members.
    result.response = reply;
    return result;
}

// Returns -1 when error_code is missing or is neither text nor a number, and 0 for a text or
// number that is not a usable code. 130000 is folded into 0, so it does not count as an error. As
// getErrorFromResponse treats only positive codes as errors, a reply without a code passes.
int Interface::errorCodeFromResponse(const QJsonObject &reply) const
{
    const QJsonValue value = reply.value(QLatin1String("error_code"));
    if (!value.isString() && !value.isDouble())
        return -1;
    const int code = value.isDouble() ? numericCodeOf(value.toDouble()) : decimalCodeOf(value.toString());
    return code == 130000 ? 0 : code;
}

tr::Tr Interface::getErrorFromResponse(const QJsonObject &reply) const
{
    if (errorCodeFromResponse(reply) <= 0)
        return tr::Tr();
    return bankMessage(reply);
}

void Interface::formTokenHeaders(QHash<QString, QString> &headers) const
{
    // Basic authentication splits the pair at the first colon, so the client id must not contain
    // one; the secret may.
    const QString credentials = clientId + QLatin1Char(':') + clientSecret;
    headers.insert(QStringLiteral("authorization"),
                   QStringLiteral("Basic %1").arg(QString::fromLatin1(credentials.toLocal8Bit().toBase64())));
    headers.insert(QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded"));
    headers.insert(QStringLiteral("rquid"), createRqUid());
    formRequestHeaders(headers);
}

QByteArray Interface::formTokenData(const QString &scope) const
{
    // The scope goes into the form data as it is, so it has to be given in a form that needs no
    // percent-encoding.
    return QByteArrayLiteral("grant_type=client_credentials&scope=") + scope.toUtf8();
}

RequestResult Interface::getToken(const QString &scope) const
{
    QHash<QString, QString> headers;
    formTokenHeaders(headers);
    const QByteArray body = formTokenData(scope);
    RequestResult result = sendPostRequest(tokenPath, body, headers);
    if (result.success) {
        // Stored with the "Bearer " prefix under a key of its own, so that sendPostRequest can use
        // it as the authorization header unchanged.
        result.response.insert(QStringLiteral("token"),
                               QStringLiteral("Bearer %1").arg(textOf(result.response, "access_token")));
    }
    return result;
}

QString Interface::getPartnerOrderNumber(const PaymentProcessingRequest &request) const
{
    const qint64 milliseconds = MockFactory<CurrentTime>::creator()->getCurrentDateTime().toMSecsSinceEpoch();
    // Pads on the left to 36 characters and keeps the first 36 of a longer text. Document "42" at
    // 1700000000000 ms gives "42_1700000000000", 16 characters, with 20 zeros in front.
    return (request.getDocumentId() + QLatin1Char('_') + QString::number(milliseconds))
        .rightJustified(36, QLatin1Char('0'), true);
}

RequestResult Interface::orderCreateQr(const PaymentProcessingRequest &request)
{
    QJsonObject body;
    body.insert(QStringLiteral("id_qr"), terminalId);
    body.insert(QStringLiteral("member_id"), memberId);
    // Kept in the object because status requests and the queued cancellation have to send the same
    // number again; computing it anew would give another one, as it contains the current time.
    partnerOrderNumber = getPartnerOrderNumber(request);
    body.insert(QStringLiteral("order_number"), partnerOrderNumber);
    body.insert(QStringLiteral("order_create_date"), requestTimeOf(request.getDateTime()));
    body.insert(QStringLiteral("order_params_type"), positionsOf(request));
    body.insert(QStringLiteral("order_sum"), request.getAmount());
    body.insert(QStringLiteral("currency"), currency);
    if (sbpMode)
        body.insert(QStringLiteral("sbp_member_id"), sbpMemberId);
    const RequestResult result = sendPostRequest(creationPath, createScope, body);
    // A failed creation clears the id, so orderPaymentStatusRequestQr does not hold some other
    // order against this sum.
    createdOrderId = result.success ? result.getOrderId() : QString();
    createdOrderSum = request.getAmount();
    return result;
}

RequestResult Interface::payQR(const PaymentProcessingRequest &request) const
{
    QJsonObject body;
    body.insert(QStringLiteral("member_id"), memberId);
    body.insert(QStringLiteral("partner_order_number"), getPartnerOrderNumber(request));
    body.insert(QStringLiteral("tid"), tid);
    body.insert(QStringLiteral("id_qr"), terminalId);
    body.insert(QStringLiteral("pay_load"), request.getCardNumber());
    body.insert(QStringLiteral("amount"), request.getAmount());
    body.insert(QStringLiteral("currency"), currency);
    RequestResult result = sendPostRequest(payPath, payScope, body);
    // Has to come before the extraction: getPaymentDataFromResponse replaces the reply with four
    // fields and drops the operations that carry the sum.
    checkPaidAmount(result, request.getAmount());
    return getPaymentDataFromResponse(result);
}

bool Interface::isMerchantQr() const
{
    return merchantQr;
}

int Interface::getWaitPaymentByQRCodeDuration() const
{
    return waitPaymentByQRCodeDuration;
}

RequestResult Interface::getOrderStatus(const QString &orderId) const
{
    QJsonObject body;
    body.insert(QStringLiteral("order_id"), orderId);
    body.insert(QStringLiteral("tid"), tid);
    body.insert(QStringLiteral("partner_order_number"), partnerOrderNumber);

    RequestResult result;
    const qint64 start = monotonicNow();
    // Already reached when the first wait comes, so the first network error is retried without a
    // pause.
    qint64 deadline = monotonicNow();
    for (;;) {
        // The body is reused, but each pass fetches a token and overwrites rq_uid and rq_tm. Only
        // network errors are repeated; a refusal by the bank ends the loop like a success.
        result = sendPostRequest(statusPath, statusScope, body);
        if (result.success || !result.networkError)
            break;
        // With an interval of 1000 ms and a first attempt failing at 200 ms, the second starts at
        // 200 ms and sets the deadline to 1200 ms. If it fails at 400 ms, the third starts at 1200
        // ms. Once getInfoDuration has passed, the last failure is returned.
        waitUntil(deadline);
        deadline = monotonicNow() + getInfoFrequency * nanosecondsPerMillisecond;
        if (elapsedMilliseconds(start) >= getInfoDuration)
            break;
    }
    if (result.success && namesOtherOrder(result.response, orderId))
        answerAboutOtherOrder(result);
    return result;
}

RequestResult Interface::orderPaymentStatusRequestQr(const QString &orderId) const
{
    RequestResult result = getOrderStatus(orderId);
    // The sum asked is known only for the order that this object created last; for other orders
    // the reply is taken without comparing sums.
    if (!createdOrderId.isEmpty() && orderId == createdOrderId)
        checkPaidAmount(result, createdOrderSum);
    return getPaymentDataFromResponse(result);
}

// A payment is the one asked for only when the operation that confirms it is for the sum asked; an
// operation without a sum says nothing against it.
void Interface::checkPaidAmount(RequestResult &result, qint64 amount) const
{
    if (!result.success || result.getState() != OrderState::Paid)
        return;
    // The operation judged here is chosen the same way as in getPaymentDataFromResponse, so the
    // sum checked belongs to the payment reported to the host.
    const QJsonObject operation = getActualPaymentData(operationsOf(result.response));
    if (!operation.contains(QLatin1String("operation_sum")))
        return;
    const QJsonValue sum = operation.value(QLatin1String("operation_sum"));
    const qint64 paid = sentKopecksOf(sum);
    if (paid == amount)
        return;
    // A sum that could not be read is logged as the bank sent it; a readable one is shown in
    // currency units.
    logger->error(QStringLiteral("Сумма оплаты в ответе сервера %1 не равна запрошенной %2"),
                  paid < 0 ? sum.toVariant().toString() : unitsOf(paid), unitsOf(amount));
    result.success = false;
    result.message = incorrectAnswerMessage();
}

RequestResult Interface::getCancelStatus(const QString &orderId, const QString &operationId) const
{
    RequestResult result;
    const qint64 start = monotonicNow();
    for (;;) {
        // Taken before the request, so that the request's own duration counts towards the
        // interval: at 2000 ms, a reply after 500 ms leaves a wait of 1500 ms.
        const qint64 deadline = monotonicNow() + getInfoFrequency * nanosecondsPerMillisecond;
        result = getOrderStatus(orderId);
        // A refund may be listed among the operations while the order still reads as Paid. Setting
        // the state from that operation ends the loop as soon as the refund appears.
        result.setState(processOrderParams(result, operationId));
        if (result.getState() != OrderState::Paid)
            break;
        waitUntil(deadline);
        // Checked after the wait, so the last round also waits before it gives up. The Paid state
        // is then still in the result, and getCancelResult looks for it.
        if (elapsedMilliseconds(start) >= getInfoDuration)
            break;
    }
    return getCancelDataFromResponse(result);
}

int Interface::getIntervalBetweenStatusRequests() const
{
    return intervalBetweenStatusRequests;
}

void Interface::setIntervalBetweenStatusRequests(int interval)
{
    intervalBetweenStatusRequests = interval;
}

QJsonObject Interface::getActualPaymentData(const QJsonArray &operations) const
{
    // One object returned from one place: a second return would move it, and
    // QJsonObject's move constructor is exported only from Qt 5.15 on.
    QJsonObject candidate = operations.isEmpty() ? QJsonObject() : operations.first().toObject();
    // Times are read only to compare: the usual reply, with one operation, needs none.
    QDateTime candidateTime = operations.size() > 1 ? operationTime(candidate) : QDateTime();
    // Starts at the second operation, since the first is already the candidate.
    for (int i = 1; i < operations.size(); ++i) {
        const QJsonObject operation = operations.at(i).toObject();
        const QDateTime time = operationTime(operation);
        // The latest operation wins. At equal times a later entry takes over only if its code
        // counts as zero: of two at 10:05, a success followed by one with code 5 keeps the
        // success, and in the reverse order the success replaces the failure. Entries without a
        // valid time count as equal to one another and lose to any valid time.
        if (isEarlier(candidateTime, time) || (isSameTime(candidateTime, time) && hasZeroResponseCode(operation))) {
            candidate = operation;
            candidateTime = time;
        }
    }
    return candidate;
}

// Changes the result passed in as well as returning it. For a paid order the reply shrinks to the
// identifier fields that a later cancellation reads back; otherwise the reply stays whole, so its
// state can still be read.
RequestResult Interface::getPaymentDataFromResponse(RequestResult &result) const
{
    if (!result.success)
        return result;
    if (result.getState() == OrderState::Paid) {
        const QJsonObject operation = getActualPaymentData(operationsOf(result.response));
        QJsonObject paymentData;
        paymentData.insert(QStringLiteral("order_id"), result.getOrderId());
        paymentData.insert(QStringLiteral("operation_id"), textOf(operation, "operation_id"));
        paymentData.insert(QStringLiteral("auth_code"), textOf(operation, "auth_code"));
        paymentData.insert(QStringLiteral("rrn"), textOf(operation, "rrn"));
        result.response = paymentData;
    } else {
        // An answer without an error is still no success here while the order is in a state other
        // than Paid.
        result.success = false;
    }
    return result;
}

// Looks for the refund with this operation id and a response code that reads as 0, such as "00".
// Without one, the order's own state is returned unchanged.
OrderState Interface::processOrderParams(const RequestResult &result, const QString &operationId) const
{
    const QJsonArray operations = operationsOf(result.response);
    for (const QJsonValue &element : operations) {
        const QJsonObject operation = element.toObject();
        if (textOf(operation, "operation_type") == QLatin1String("REFUND")
            && textOf(operation, "operation_id") == operationId && textOf(operation, "response_code").toInt() == 0) {
            return OrderState::Refunded;
        }
    }
    return result.getState();
}

RequestResult Interface::getCancelDataFromResponse(const RequestResult &result) const
{
    if (!result.success)
        return result;
    RequestResult cancel = result;
    const OrderState state = result.getState();
    cancel.errorCode = errorCodeFromResponse(result.response);
    // An undefined state is let through like a return, so only a state that is known and says
    // otherwise, such as Paid, turns the result into a failure.
    const bool visible = state == OrderState::Reversed || state == OrderState::Refunded || state == OrderState::Undefined;
    if (visible) {
        const QJsonObject operation = getActualPaymentData(operationsOf(result.response));
        QJsonObject cancelData;
        cancelData.insert(QStringLiteral("order_id"), result.getOrderId());
        // Left out when the bank sent none, unlike auth_code and rrn, which are then inserted as
        // empty texts.
        if (operation.contains(QLatin1String("operation_id")))
            cancelData.insert(QStringLiteral("operation_id"), operation.value(QLatin1String("operation_id")));
        cancelData.insert(QStringLiteral("auth_code"), textOf(operation, "auth_code"));
        cancelData.insert(QStringLiteral("rrn"), textOf(operation, "rrn"));
        cancel.response = cancelData;
        // The response has just been replaced by the extract, so the state read beforehand, which
        // may come from a refund operation, is set on the result again.
        cancel.setState(state);
    } else {
        cancel.success = false;
        cancel.message = bankMessage(result.response);
    }
    return cancel;
}

RequestResult Interface::orderCancelQr(const PaymentProcessingRequest &request) const
{
    RequestResult result;
    bool readable = false;
    const QJsonObject identifier = identifierOf(request, &readable);
    if (!readable) {
        result.success = false;
        result.message = incorrectDataMessage();
        return result;
    }

    QJsonObject body;
    // Parts missing from the identifier are sent as null rather than left out.
    body.insert(QStringLiteral("order_id"), valueOrNull(identifier, QStringLiteral("order_id")));
    body.insert(QStringLiteral("operation_id"), valueOrNull(identifier, QStringLiteral("operation_id")));
    body.insert(QStringLiteral("auth_code"), valueOrNull(identifier, QStringLiteral("auth_code")));
    body.insert(QStringLiteral("id_qr"), terminalId);
    body.insert(QStringLiteral("cancel_operation_sum"), request.getAmount());
    body.insert(QStringLiteral("operation_currency"), currency);
    body.insert(QStringLiteral("tid"), tid);

    result = sendPostRequest(cancelPath, cancelScope, body);
    if (!result.success)
        return result;

    // Kept apart because result.response may be replaced by the extract, while the checks and
    // messages below need the whole reply.
    const QJsonObject reply = result.response;
    result.errorCode = errorCodeFromResponse(reply);
    // Checked before acceptance, since a success reported for another order says nothing about
    // this one. Without an order_id in the identifier there is nothing to compare.
    if (identifier.contains(QLatin1String("order_id")) && namesOtherOrder(reply, identifier.value(QLatin1String("order_id")))) {
        answerAboutOtherOrder(result);
    } else if (isCancellationAccepted(result)) {
        result.response = cancelExtractOf(reply, reply, QStringLiteral("order_status"));
    } else {
        result.success = false;
        // Tells the caller that the refusal contradicts itself and can be passed to
        // settleCancelResult. The response still holds the whole reply at this point, which both
        // this check and the later one read.
        result.unsettled = isCancellationUnsettled(result);
        result.message = bankMessage(reply);
    }
    return result;
}

void Interface::answerAboutOtherOrder(RequestResult &result) const
{
    logger->error(otherOrderLine);
    result.success = false;
    result.message = incorrectAnswerMessage();
}

// Confirms an accepted cancellation through the order's status. The response stays that of the
// cancellation; only success and message are taken from the status.
RequestResult Interface::getCancelResult(const RequestResult &cancelResult) const
{
    const RequestResult status = getCancelStatus(cancelResult.getOrderId(), cancelResult.getOperationId());
    RequestResult result = cancelResult;
    // A status that still reads Paid after the polling time does not overturn the bank's earlier
    // acceptance, so the result stays a success with a warning. This needs an error code of 0; a
    // status without a code has -1 and is judged by its own success flag.
    if (status.errorCode == 0 && status.getState() == OrderState::Paid) {
        logger->warn(QStringLiteral("Не удалось получить корректный статус отмены оплаты"));
        result.success = true;
    } else {
        result.success = status.success;
        result.message = status.message;
    }
    return result;
}

RequestResult Interface::settleCancelResult(const PaymentProcessingRequest &request,
                                           const RequestResult &cancelResult) const
{
    RequestResult result = cancelResult;
    // Cleared at the start, so whichever way the check ends, the result is not handed in for
    // settling again.
    result.unsettled = false;
    const QString operationId = textOf(cancelResult.response, "operation_id");
    logger->warn(QStringLiteral("Ответ сервера на отмену оплаты противоречив, проверяется статус заказа"));

    const QString orderId = textOf(identifierOf(request), "order_id");
    const qint64 start = monotonicNow();
    for (;;) {
        const qint64 deadline = monotonicNow() + getInfoFrequency * nanosecondsPerMillisecond;
        const RequestResult status = getOrderStatus(orderId);
        // A failed status request counts as "return not visible yet" and the loop goes on.
        // getOrderStatus can itself spend up to about getInfoDuration on network errors, so one
        // round may outlast the interval.
        const QJsonObject operation =
            status.success ? returnShownIn(status.response, operationId, request.getAmount()) : QJsonObject();
        if (!operation.isEmpty()) {
            logger->info(QStringLiteral("Возврат виден в статусе заказа"));
            result.success = true;
            // The refusal's text has to go, or a success would carry an error message.
            result.message = tr::Tr();
            result.response = cancelExtractOf(status.response, operation, QStringLiteral("order_state"));
            return result;
        }
        // Checked before the wait, so no time is spent waiting when no further request would
        // follow. The original refusal is then returned with its message.
        if (elapsedMilliseconds(start) >= getInfoDuration)
            break;
        waitUntil(deadline);
    }
    logger->error(QStringLiteral("Возврат не виден в статусе заказа"));
    return result;
}

// Stores three operations, status, revocation and cancellation, each as a token request and the
// request that uses the token. Nothing is sent from here: the descriptor goes to the queue with
// the timeout and certificate that its processor needs.
void Interface::cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) const
{
    const QString orderId = request.getRrn();
    QMap<QString, QVariant> descriptor;

    QMap<QString, QVariant> statusToken;
    formTokenRequestForQueue(statusScope, statusToken);
    descriptor.insert(QStringLiteral("orderStatusToken"), statusToken);

    QJsonObject statusBody;
    statusBody.insert(QStringLiteral("partner_order_number"), partnerOrderNumber);
    statusBody.insert(QStringLiteral("tid"), tid);
    QMap<QString, QVariant> status;
    // Passed before the id, time and order_id are in the body; formRequestForQueue adds them and
    // then serializes it, so members added to statusBody after this call would not be sent.
    formRequestForQueue(statusPath, orderId, statusBody, status);
    descriptor.insert(QStringLiteral("orderStatus"), status);

    QMap<QString, QVariant> revokeToken;
    formTokenRequestForQueue(revokeScope, revokeToken);
    descriptor.insert(QStringLiteral("orderRevokeToken"), revokeToken);

    QJsonObject revokeBody;
    QMap<QString, QVariant> revoke;
    formRequestForQueue(revocationPath, orderId, revokeBody, revoke);
    descriptor.insert(QStringLiteral("orderRevoke"), revoke);

    QMap<QString, QVariant> cancelToken;
    formTokenRequestForQueue(cancelScope, cancelToken);
    descriptor.insert(QStringLiteral("orderCancelToken"), cancelToken);

    QJsonObject cancelBody;
    cancelBody.insert(QStringLiteral("id_qr"), terminalId);
    cancelBody.insert(QStringLiteral("cancel_operation_sum"), request.getAmount());
    cancelBody.insert(QStringLiteral("operation_currency"), currency);
    cancelBody.insert(QStringLiteral("tid"), tid);
    QMap<QString, QVariant> cancel;
    formRequestForQueue(cancelPath, orderId, cancelBody, cancel);
    descriptor.insert(QStringLiteral("orderCancel"), cancel);

    descriptor.insert(QStringLiteral("timeout"), static_cast<uint>(timeout));
    // The configured certificate is queued, not the prepared file: that one is deleted with this
    // object and could be gone when the queue is processed.
    descriptor.insert(QStringLiteral("certificatePath"), certificatePath);
    descriptor.insert(QStringLiteral("certificatePassword"), certificatePassword);

    queueBroker()->enqueueMessage(QueuedRequest::processing, descriptor, QString());
}

// Unlike the requests that follow them, token requests are complete when queued: they need no
// bearer token and carry no time, so they hold no placeholders.
void Interface::formTokenRequestForQueue(const QString &scope, QMap<QString, QVariant> &request) const
{
    request.insert(QStringLiteral("url"), formUrl(tokenPath));
    QHash<QString, QString> headers;
    formTokenHeaders(headers);
    request.insert(QStringLiteral("headers"), headerVariants(headers));
    request.insert(QStringLiteral("data"), formTokenData(scope));
}

void Interface::formRequestForQueue(const QString &path, const QString &orderId, QJsonObject &body,
                                    QMap<QString, QVariant> &request) const
{
    request.insert(QStringLiteral("url"), formUrl(path));
    QHash<QString, QString> headers;
    // The token is not known yet, so the authorization header holds a placeholder, as does rq_tm
    // in the body. The rq_uid is final and is set at queuing time.
    formRequestHeadersAndData(queuedToken, headers, body, false);
    body.insert(QStringLiteral("order_id"), orderId);
    request.insert(QStringLiteral("headers"), headerVariants(headers));
    request.insert(QStringLiteral("data"), CompactJsonWriter::bytesOf(body));
}
