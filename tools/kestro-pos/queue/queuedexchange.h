#ifndef QUEUEDEXCHANGE_H
#define QUEUEDEXCHANGE_H

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

namespace Log4Qt {
class Logger;
}

/*
 * Sends one request prepared in a queue descriptor: first its token request,
 * then the request itself with "{token}" replaced by the access token just
 * obtained and "{rq_tm}" by the time of sending, over TLS with the client
 * certificate. A reply that carries a bank error counts as a refusal, a failure
 * of the exchange itself as a network failure. With an abort check, an
 * exchange under way when it holds ends at once, and one not yet begun is not
 * sent.
 */
class QueuedExchange
{
public:
    struct Reply
    {
        bool ok = false;
        bool networkFailure = false;
        // The abort check held: the request may or may not have reached the bank.
        bool interrupted = false;
        // The request itself went out, so the bank may have acted on it whatever came back.
        bool sent = false;
        // A whole answer of HTTP 2xx came back; with a refusal in it, the bank declined the request.
        bool answered = false;
        QString errorString;
        QJsonObject body;
        // The answer's Date header, and the till's clock when the answer came.
        QByteArray date;
        QDateTime received;

        // How many seconds the bank's clock runs ahead of the till's (negative: behind); none without a Date.
        std::optional<qint64> bankAheadSeconds() const;
    };

    // A request of a queue descriptor and its token request, its JSON body read once.
    struct Request
    {
        QMap<QString, QVariant> token;
        QMap<QString, QVariant> prepared;
        QJsonDocument body;
    };

    using AbortCheck = std::function<bool()>;
    // Called once the token is in hand, just before the request goes out; false keeps it from going out.
    using BeforeSending = std::function<bool()>;

    QueuedExchange(const QString &certificateFile, const QString &passPhrase, int timeout,
                   const AbortCheck &abortCheck = AbortCheck());

    // addedMembers go into the request's JSON body beside what the descriptor holds.
    Reply send(const Request &request, const QJsonObject &addedMembers = QJsonObject(),
               const BeforeSending &beforeSending = BeforeSending()) const;
    Reply send(const QMap<QString, QVariant> &tokenRequest, const QMap<QString, QVariant> &request) const;

    // The request stored under the name in a queue descriptor, with its token request stored under the name and "Token".
    static Request requestOf(const QMap<QString, QVariant> &descriptor, const QString &name);

    static QString requestTime();
    // The queue sender's log, which also gets the HTTP client's line of every exchange.
    static Log4Qt::Logger *logger();

private:
    Reply post(const QMap<QString, QVariant> &request, const QJsonDocument &document, const QString &token,
               const QJsonObject &addedMembers) const;
    static bool isComplete(const QMap<QString, QVariant> &request);
    static QHash<QString, QString> headers(const QMap<QString, QVariant> &request, const QString &token);

    const QString m_certificateFile;
    const QString m_passPhrase;
    const int m_timeout;
    const AbortCheck m_abortCheck;
};

#endif // QUEUEDEXCHANGE_H
