/*
 * Builds requests to the bank and sends them. Each question puts its members into request(), and
 * send() pairs the result with a token request for the matching scope and hands both to a new
 * QueuedExchange. A prepared request is a map of url, headers and data in which placeholders stand
 * for the token and the time. prepare() has to succeed before a question is asked, because it
 * converts the certificate whose path and pass phrase send() passes on.
 */
#include "bank/bankclient.h"

#include "bank/registryperiod.h"
#include "interface/bankapi.h"
#include "interface/queuedrequest.h"
#include "terminal/interruption.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

const QString jsonType = QStringLiteral("application/json");

// Id128 gives 32 hexadecimal digits without braces or hyphens. Each call makes a new id.
QString requestId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Stores each value as UTF-8 bytes, so the variants hold a QByteArray rather than a QString.
QMap<QString, QVariant> headerVariants(const QMap<QString, QString> &headers)
{
    QMap<QString, QVariant> variants;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        variants.insert(it.key(), it.value().toUtf8());
    return variants;
}

} // namespace

const BankClient::RequestNames BankClient::orderNames{QStringLiteral("rq_uid"), QStringLiteral("rq_tm")};
const BankClient::RequestNames BankClient::registryNames{QStringLiteral("rqUid"), QStringLiteral("rqTm")};
const QString BankClient::registryType = QStringLiteral("REGISTRY");
const QString BankClient::quantityType = QStringLiteral("QUANTITY");

BankClient::BankClient(const BankSettings &settings) : m_settings(settings)
{
}

// Writes to errorString only on failure, so the pointer must be valid but its text is left alone
// on success.
bool BankClient::prepare(QString *errorString)
{
    if (m_certificate.convert(m_settings.certificatePath, m_settings.certificatePassword))
        return true;
    *errorString = m_certificate.errorString();
    return false;
}

// Leaves the names argument out, so the id and time go under the default rq_uid and rq_tm.
QueuedExchange::Reply BankClient::orderStatus(const QString &orderId) const
{
    // The partner's order number is not known here; the bank finds the order by its id.
    return send(BankApi::statusScope,
                request(BankApi::statusPath,
                        {{QStringLiteral("order_id"), orderId},
                         {QStringLiteral("tid"), m_settings.terminalId},
                         {QStringLiteral("partner_order_number"), QString()}}));
}

// The scope comes from the settings here, whereas orderStatus() takes a fixed one. The period
// itself supplies its two ends in the bank's form.
QueuedExchange::Reply BankClient::registry(const RegistryPeriod &period, const QString &type) const
{
    // The registry alone takes camelCase members, and no others than these.
    return send(m_settings.registryScope,
                request(BankApi::registryPath,
                        {{QStringLiteral("idQR"), m_settings.terminalId},
                         {QStringLiteral("startPeriod"), period.bankStart()},
                         {QStringLiteral("endPeriod"), period.bankEnd()},
                         {QStringLiteral("registryType"), type}},
                        registryNames));
}

// HTTP Basic credentials are the id and the secret joined by a colon, then base64: "a" and "b"
// become "a:b" and then "YTpi". The body is a form, not JSON. In the scope, ":" and "/" stay as
// they are, while "&" would become %26 and so cannot start another field.
QMap<QString, QVariant> BankClient::tokenRequest(const QString &scope) const
{
    const QByteArray credentials = (m_settings.clientId + QLatin1Char(':') + m_settings.clientSecret).toUtf8();
    const QMap<QString, QString> headers{
        {QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
        {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
        {QStringLiteral("rquid"), requestId()},
        {QStringLiteral("accept"), jsonType},
        {QStringLiteral("x-ibm-client-id"), m_settings.clientId},
    };
    // The scope is a setting: encoded, it stays one value of the form whatever it holds.
    return {{QStringLiteral("url"), urlOf(BankApi::tokenPath)},
            {QStringLiteral("headers"), headerVariants(headers)},
            {QStringLiteral("data"), QByteArrayLiteral("grant_type=client_credentials&scope=")
                                         + QUrl::toPercentEncoding(scope, ":/")}};
}

QMap<QString, QVariant> BankClient::request(const QString &path, const QJsonObject &members,
                                            const RequestNames &names) const
{
    // Made once and used twice: the id in the body and the one in the RqUID header must be the
    // same.
    const QString id = requestId();
    QJsonObject body = members;
    // These two inserts come after the copy, so they replace any member of the same name that the
    // caller passed.
    body.insert(names.id, id);
    // No token has been obtained and no time chosen at this point; the body and the authorization
    // header carry placeholders instead.
    body.insert(names.time, QueuedRequest::timePlaceholder);
    const QMap<QString, QString> headers{
        {QStringLiteral("content-type"), jsonType},
        {QStringLiteral("authorization"), QStringLiteral("Bearer ") + QueuedRequest::tokenPlaceholder},
        {QStringLiteral("RqUID"), id},
        {QStringLiteral("accept"), jsonType},
        {QStringLiteral("x-ibm-client-id"), m_settings.clientId},
    };
    return {{QStringLiteral("url"), urlOf(path)},
            {QStringLiteral("headers"), headerVariants(headers)},
            {QStringLiteral("data"), QJsonDocument(body).toJson(QJsonDocument::Compact)}};
}

QueuedExchange::Reply BankClient::send(const QString &scope, const QMap<QString, QVariant> &prepared) const
{
    // An interruption abandons the exchange under way: these questions change nothing at the bank.
    const QueuedExchange exchange(m_certificate.pemPath(), m_certificate.passPhrase(), m_settings.timeout,
                                  &Interruption::isRequested);
    // The token request is built anew for each send, so it has its own id, different from that of
    // the request it goes with.
    return exchange.send(tokenRequest(scope), prepared);
}

QUrl BankClient::urlOf(const QString &path) const
{
    return BankApi::urlOf(m_settings.url, path);
}
