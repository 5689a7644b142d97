#ifndef BANKCONNECTIONCHECK_H
#define BANKCONNECTIONCHECK_H

#include "bank/checkfinding.h"

#include <QDateTime>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

class QSslCertificate;
class RestClient;

/*
 * The bank as the plugin reaches it: a TLS connection to the configured
 * address, verified against the CAs that the HTTP client trusts, a failure
 * named precisely (an unknown CA and the root certificate to install, a
 * certificate for another host, an expired one, a refused client
 * certificate); one token exchange per scope that the plugin asks for, with
 * the merchant's credentials; and the bank's clock, read from the Date header
 * of its answers, against the till's.
 */
class BankConnectionCheck
{
public:
    struct Settings
    {
        QUrl url;
        int timeoutSeconds = 10;
        QString clientId;
        QString clientSecret;
        // The converted client certificate; empty when there is none, and then no token is asked for.
        QString certificateFile;
        QString certificatePassPhrase;
    };

    // Clocks further apart than this are a problem.
    static constexpr int clockToleranceSeconds = 60;

    explicit BankConnectionCheck(const Settings &settings);

    QList<CheckFinding> run();

private:
    bool checkTls();
    CheckFinding tlsFailure(const QList<QSslError> &errors, const QList<QSslCertificate> &chain) const;
    bool exchangeToken(const QString &scope);
    CheckFinding tokenFailure(const QString &scope, const RestClient &client) const;
    void compareClocks();
    QUrl tokenUrl() const;

    const Settings m_settings;
    QList<CheckFinding> m_findings;
    QByteArray m_bankDate;
    QDateTime m_answeredAt;
};

#endif // BANKCONNECTIONCHECK_H
