#include "queue/queuedexchange.h"

#include "queue/orderreply.h"
#include "currenttime.h"
#include "interface/bankapi.h"
#include "interface/queuedrequest.h"
#include "mockfactory.h"
#include "restclient.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <QJsonDocument>
#include <QLocale>

namespace {

const QStringList timeMembers = {QStringLiteral("rq_tm"), QStringLiteral("rqTm")};

// "130000" stays a success here, as the status of an unpaid order may carry it; a revocation and a cancel
// are judged more strictly by the sender. Any other code, a non-numeric one too, is a refusal.
bool isRefusal(const QJsonObject &body)
{
    const QJsonValue code = body.value(QStringLiteral("error_code"));
    return !code.isUndefined() && code != QJsonValue(QStringLiteral("000000"))
        && code != QJsonValue(QStringLiteral("130000"));
}

// The HTTP client fails every status outside 2xx; a redirection it does not follow is the bank's own
// answer, though, so the sender counts it as a refusal rather than as a network failure.
bool isRedirection(int httpStatus)
{
    return httpStatus >= 300 && httpStatus < 400;
}

} // namespace


QueuedExchange::QueuedExchange(const QString &certificateFile, const QString &passPhrase, int timeout,
                               const AbortCheck &abortCheck)
    : m_certificateFile(certificateFile), m_passPhrase(passPhrase), m_timeout(timeout), m_abortCheck(abortCheck)
{
}

QueuedExchange::Request QueuedExchange::requestOf(const QMap<QString, QVariant> &descriptor, const QString &name)
{
    Request request;
    request.token = descriptor.value(name + QStringLiteral("Token")).toMap();
    request.prepared = descriptor.value(name).toMap();
    request.body = QJsonDocument::fromJson(request.prepared.value(QStringLiteral("data")).toByteArray());
    return request;
}

QueuedExchange::Reply QueuedExchange::send(const QMap<QString, QVariant> &tokenRequest,
                                           const QMap<QString, QVariant> &request) const
{
    return send({tokenRequest, request, QJsonDocument::fromJson(request.value(QStringLiteral("data")).toByteArray())});
}

QueuedExchange::Reply QueuedExchange::send(const Request &request, const QJsonObject &addedMembers,
                                           const BeforeSending &beforeSending) const
{
    Reply reply;
    if (!isComplete(request.token) || !isComplete(request.prepared)) {
        reply.errorString = QStringLiteral("the queued request is incomplete");
        return reply;
    }

    reply = post(request.token, QJsonDocument(), QString(), QJsonObject());
    // Only the token request went out: the bank holds nothing of the request itself.
    reply.sent = false;
    if (!reply.ok) {
        reply.errorString = QStringLiteral("token: ") + reply.errorString;
        return reply;
    }
    const QString token = reply.body.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty()) {
        reply.ok = false;
        reply.errorString = QStringLiteral("token: the reply holds no access_token");
        return reply;
    }
    if (beforeSending && !beforeSending()) {
        reply.ok = false;
        reply.errorString = QStringLiteral("held back before it went out");
        return reply;
    }
    return post(request.prepared, request.body, token, addedMembers);
}

Log4Qt::Logger *QueuedExchange::logger()
{
    return Log4Qt::LogManager::logger(QStringLiteral("queuesender"));
}

QString QueuedExchange::requestTime()
{
    // The bank reads Latin digits whatever the till's locale writes.
    return QLocale::c().toString(MockFactory<CurrentTime>::creator()->getCurrentDateTime(), BankApi::timeFormat);
}

// document is the request's data read as JSON; a token request's form goes out as it is stored.
QueuedExchange::Reply QueuedExchange::post(const QMap<QString, QVariant> &request, const QJsonDocument &document,
                                           const QString &token, const QJsonObject &addedMembers) const
{
    Reply reply;
    QByteArray data = request.value(QStringLiteral("data")).toByteArray();
    if (!token.isEmpty()) {
        if (!document.isObject()) {
            reply.errorString = QStringLiteral("the queued request body is not a JSON object");
            return reply;
        }
        QJsonObject body = document.object();
        for (const QString &member : timeMembers) {
            if (body.value(member).toString() == QueuedRequest::timePlaceholder)
                body.insert(member, requestTime());
        }
        for (auto it = addedMembers.constBegin(); it != addedMembers.constEnd(); ++it)
            body.insert(it.key(), it.value());
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }

    const QSharedPointer<RestClient> client = MockFactory<RestClient>::creator();
    client->setLogger(logger());
    client->setTimeout(m_timeout);
    client->setCertificateFile(m_certificateFile);
    client->setCertificatePassPhrase(m_passPhrase);
    client->setAbortCheck(m_abortCheck);
    reply.sent = true;
    client->post(request.value(QStringLiteral("url")).toUrl(), data, headers(request, token));

    reply.body = client->getResponseDocument().object();
    reply.date = client->getResponseHeader("Date");
    reply.received = MockFactory<CurrentTime>::creator()->getCurrentDateTime().toUTC();
    reply.answered = client->getErrorCode() == 0 && !client->isAborted();
    const OrderReply bank(reply.body);
    if (client->isAborted()) {
        reply.interrupted = true;
        reply.errorString = client->getErrorMessage().ru();
    } else if (isRefusal(reply.body)) {
        reply.errorString = QStringLiteral("the bank refused (%1): %2").arg(bank.codeText(), bank.description());
    } else if (isRedirection(client->getHttpStatus())) {
        reply.errorString = QStringLiteral("the bank answered with HTTP status %1").arg(client->getHttpStatus());
    } else if (client->getErrorCode() != 0) {
        reply.networkFailure = true;
        reply.errorString = client->getErrorMessage().ru();
    } else if (reply.body.isEmpty()) {
        reply.errorString = QStringLiteral("the bank's reply holds no data");
    } else {
        reply.ok = true;
    }
    return reply;
}

std::optional<qint64> QueuedExchange::Reply::bankAheadSeconds() const
{
    const QDateTime bankTime = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    if (!bankTime.isValid() || !received.isValid())
        return std::nullopt;
    // The header names whole seconds: the bank's clock read up to a second more when it wrote it.
    return received.secsTo(bankTime);
}

bool QueuedExchange::isComplete(const QMap<QString, QVariant> &request)
{
    return request.value(QStringLiteral("url")).toUrl().isValid() && request.contains(QStringLiteral("headers"))
        && request.contains(QStringLiteral("data"));
}

QHash<QString, QString> QueuedExchange::headers(const QMap<QString, QVariant> &request, const QString &token)
{
    QHash<QString, QString> result;
    const QMap<QString, QVariant> prepared = request.value(QStringLiteral("headers")).toMap();
    for (auto it = prepared.cbegin(); it != prepared.cend(); ++it) {
        QString value = QString::fromUtf8(it.value().toByteArray());
        if (!token.isEmpty())
            value.replace(QueuedRequest::tokenPlaceholder, token);
        result.insert(it.key(), value);
    }
    return result;
}
