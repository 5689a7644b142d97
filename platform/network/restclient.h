#ifndef RESTCLIENT_H
#define RESTCLIENT_H

#include "tr.h"
#include "vevavirorizodezaglobal.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace Log4Qt {
class Logger;
}

/*
 * An HTTPS client for one exchange: one POST with exactly the given headers and
 * body, over TLS with an optional client certificate, verifying the server
 * against the system's trust store plus the bundle named by KESTRO_CA_BUNDLE.
 *
 * Connections, TLS sessions and DNS answers are shared by all clients of the
 * process that use the same certificate file and pass phrase, so consecutive
 * exchanges with one server reuse one connection.
 *
 * With a logger, every exchange leaves one line: at debug level when it went
 * through, at warn level when it failed or the bank refused the request. The
 * line names the address without user info or query, the HTTP status, the time
 * taken, the request's RqUID, the bank's order id and error code and, for a
 * failed transfer, libcurl's error; never a header value or a body.
 *
 * A caller that must be able to give up on an exchange (a command-line tool
 * asked to stop) sets an abort check: it is asked before the request goes out
 * and several times a second while the exchange runs, and once it holds the
 * exchange ends at once as a failure of its own, on a connection that is then
 * closed rather than kept.
 */
class VEVAVIRORIZODEZA_EXPORT RestClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RestClient)

public:
    using AbortCheck = std::function<bool()>;

    explicit RestClient(QObject *parent = nullptr);
    ~RestClient() override;

    void setLogger(const Log4Qt::Logger *logger);

    // Returns when the exchange is over: answered, failed or timed out. True when getErrorCode() is 0.
    virtual bool post(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers);
    // 0 after a successful exchange; the libcurl code of a transport failure, or an HTTP status outside 2xx.
    virtual int getErrorCode() const;
    virtual tr::Tr getErrorMessage() const;
    // The body as JSON, also after a failure; a body that is not a JSON object gives an empty object.
    virtual QJsonDocument getResponseDocument() const;
    virtual void setTimeout(int seconds);
    // A PEM file holding the client certificate and its encrypted key; empty for none.
    virtual void setCertificateFile(const QString &path);
    virtual void setCertificatePassPhrase(const QString &passPhrase);

    // The status line's code of the last answer, 0 when none arrived.
    int getHttpStatus() const;
    // Whether the last request went out to the server: false when the exchange failed before it was written
    // (no connection, a failed TLS handshake, an address or a header refused here), which the server never saw.
    bool isRequestSent() const;
    QByteArray getResponseBody() const;
    // A header of the last answer, its name matched without regard to case; empty when it had none.
    QByteArray getResponseHeader(const QByteArray &name) const;
    // A longer answer is abandoned as a failure; 16 MiB unless set.
    void setMaximumResponseSize(qint64 bytes);

    // True when it holds, the exchange under way is abandoned; none by default.
    void setAbortCheck(const AbortCheck &check);
    // True when the last exchange ended because the abort check held.
    bool isAborted() const;

    // The file of CA certificates trusted besides the system's, as KESTRO_CA_BUNDLE names it; empty for none.
    static QString extraCaBundle();
    static constexpr char extraCaBundleVariable[] = "KESTRO_CA_BUNDLE";

private:
    void exchange(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers);
    void finish(int errorCode, const tr::Tr &message);
    void logExchange(const QUrl &url, const QHash<QString, QString> &headers, const QByteArray &data,
                     qint64 milliseconds) const;
    QString exchangeLine(const QUrl &url, const QHash<QString, QString> &headers, const QByteArray &data,
                         qint64 milliseconds, const QJsonObject &reply) const;

    const Log4Qt::Logger *m_logger = nullptr;
    AbortCheck m_abortCheck;
    int m_timeout = 10;
    qint64 m_maximumResponseSize = 16 * 1024 * 1024;
    QString m_certificateFile;
    QString m_certificatePassPhrase;
    int m_errorCode = 0;
    int m_httpStatus = 0;
    bool m_requestSent = false;
    tr::Tr m_errorMessage;
    // libcurl's code and text of a transfer that failed, for the log.
    QString m_transferError;
    QByteArray m_responseBody;
    // The body read as JSON once, by the log line or the first caller, whichever asks first.
    mutable QJsonDocument m_responseDocument;
    mutable bool m_responseParsed = false;
    // The header lines of the last answer, split only when a header is asked for.
    QByteArray m_responseHeaders;
};

#endif // RESTCLIENT_H
