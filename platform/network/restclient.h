#ifndef RESTCLIENT_H
#define RESTCLIENT_H

#include "tr.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QUrl>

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
 */
class RestClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RestClient)

public:
    explicit RestClient(QObject *parent = nullptr);
    ~RestClient() override;

    void setLogger(const Log4Qt::Logger *logger);

    // Returns when the exchange is over: answered, failed or timed out. True when getErrorCode() is 0.
    virtual bool post(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers);
    // 0 after a successful exchange; the libcurl code of a transport failure, or the HTTP status from 400 on.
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
    QByteArray getResponseBody() const;
    // A longer answer is abandoned as a failure; 16 MiB unless set.
    void setMaximumResponseSize(qint64 bytes);

private:
    void exchange(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers);
    void finish(int errorCode, const tr::Tr &message);
    void logExchange(const QUrl &url, qint64 milliseconds) const;

    const Log4Qt::Logger *m_logger = nullptr;
    int m_timeout = 10;
    qint64 m_maximumResponseSize = 16 * 1024 * 1024;
    QString m_certificateFile;
    QString m_certificatePassPhrase;
    int m_errorCode = 0;
    int m_httpStatus = 0;
    tr::Tr m_errorMessage;
    QByteArray m_responseBody;
};

#endif // RESTCLIENT_H
