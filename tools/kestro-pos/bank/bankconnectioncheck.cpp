/*
 * Finds out why a till can or cannot talk to the bank, and adds each result to one list of
 * findings. run() goes in stages: a bare TLS connection that verifies the server, then a token
 * request for each scope with the client certificate, then a comparison of the clocks. A failed
 * TLS stage ends the run, as the later stages need that connection. The token stage also keeps the
 * Date header of an answer, which the clock stage uses. Each problem carries an exit status that
 * tells a local setup fault, a refusal and a network failure apart.
 */
#include "bank/bankconnectioncheck.h"

#include "bank/bankreply.h"
#include "interface/bankapi.h"
#include "restclient.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUuid>

#include <cstdlib>

namespace {

const QString tlsArea = QStringLiteral("connection");
const QString tokenArea = QStringLiteral("token");
const QString clockArea = QStringLiteral("clock");

// The last part of a scope, as the bank's documents name the operation: "order.create".
QString operationOf(const QString &scope)
{
    return scope.section(QLatin1Char('/'), -1);
}

// A certificate may hold several common names, which are joined, or none, as with the null
// certificate used when the server sent no chain.
QString nameOf(const QSslCertificate &certificate, bool issuer)
{
    const QStringList names = issuer ? certificate.issuerInfo(QSslCertificate::CommonName)
                                     : certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("(no name)") : names.join(QStringLiteral(", "));
}

// Groups the errors that share one remedy, installing a root certificate. Expiry and a wrong host
// name are left out because they need other advice.
bool isUnknownAuthority(QSslError::SslError error)
{
    switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

// Works out which root to name from the last certificate the server sent, as the chain starts with
// the server's own. If that last one is self-signed, it is the root and is named with its SHA-256
// fingerprint, so it can be compared with the file to install. Otherwise its issuer is named: for
// a chain of A issued by B and B issued by R, the hint says "R". With no chain the wording stays
// general.
QString installHint(const QList<QSslCertificate> &chain)
{
    const QSslCertificate top = chain.isEmpty() ? QSslCertificate() : chain.last();
    // Judged by equal common names of issuer and subject, not by checking the signature.
    const bool selfSigned = !top.isNull() && top.issuerInfo(QSslCertificate::CommonName)
                                                 == top.subjectInfo(QSslCertificate::CommonName);
    const QString root = top.isNull() ? QStringLiteral("the bank's root CA")
                         : selfSigned
                             ? QStringLiteral("\"%1\" (SHA-256 %2)")
                                   .arg(nameOf(top, false),
                                        QString::fromLatin1(top.digest(QCryptographicHash::Sha256).toHex(':')))
                             : QStringLiteral("\"%1\"").arg(nameOf(top, true));
    return QStringLiteral("the server's certificate leads to %1, a CA this till does not trust: install that root "
                          "certificate into the system trust store (as a .crt file in /usr/local/share/ca-certificates/, "
                          "then run update-ca-certificates)")
        .arg(root);
}

// Returns the system's authorities plus those of the extra bundle, if one is set. The out
// parameter is written only when a bundle is set but yields no certificate, so the caller must
// pass an empty string and test it afterwards.
QList<QSslCertificate> trustedAuthorities(QString *unreadable)
{
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    const QString extra = RestClient::extraCaBundle();
    if (extra.isEmpty())
        return authorities;
    const QList<QSslCertificate> added = QSslCertificate::fromPath(extra, QSsl::Pem);
    if (added.isEmpty())
        *unreadable = extra;
    return authorities + added;
}

// A refusal of the client certificate reaches the client as a TLS alert once its handshake is done.
bool isRefusedClientCertificate(const QString &reason)
{
    // The alert is recognised by its wording inside the error text, in upper or lower case. A
    // refusal phrased in another way falls through to the later tests in tokenFailure().
    for (const char *alert : {"alert unknown ca", "alert bad certificate", "alert certificate required",
                              "alert certificate unknown", "alert access denied", "alert handshake failure",
                              "alert certificate expired", "alert certificate revoked"}) {
        if (reason.contains(QLatin1String(alert), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// libcurl's codes for a connection that the peer ended: connecting, handshaking, sending or receiving.
bool isDroppedConnection(int curlCode)
{
    return curlCode == 7 || curlCode == 35 || curlCode == 55 || curlCode == 56;
}

} // namespace

BankConnectionCheck::BankConnectionCheck(const Settings &settings) : m_settings(settings)
{
}

QList<CheckFinding> BankConnectionCheck::run()
{
    if (!checkTls())
        return m_findings;
    // Only a warning: the server has been reached and verified, but without a certificate there is
    // nothing to ask for a token with.
    if (m_settings.certificateFile.isEmpty()) {
        m_findings << CheckFinding::warning(tokenArea, QStringLiteral("not asked for: no usable client certificate"));
        return m_findings;
    }
    // Goes on after a refusal, since another scope may be granted, and stops when no answer came
    // at all.
    for (const QString &scope : BankApi::scopes) {
        if (!exchangeToken(scope))
            break;
    }
    // Runs even if the loop stopped early, because an earlier answer may have left its Date
    // header.
    compareClocks();
    return m_findings;
}

// Sets no client certificate on the connection. A failure here therefore concerns the network or
// the server's certificate, and tokenFailure() relies on this when it explains a connection
// dropped later.
bool BankConnectionCheck::checkTls()
{
    const QString host = m_settings.url.host();
    // 443 applies only when the url names no port.
    const int port = m_settings.url.port(443);
    QString unreadable;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, which is why the system's own have
    // to be part of what is passed.
    configuration.setCaCertificates(trustedAuthorities(&unreadable));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Reported before connecting. Otherwise the missing authority could show up as an unknown CA,
    // and the advice would be to install a root rather than to correct the bundle's path.
    if (!unreadable.isEmpty()) {
        m_findings << CheckFinding::problem(tlsArea,
                                            QStringLiteral("KESTRO_CA_BUNDLE names %1, which holds no readable CA "
                                                           "certificate").arg(unreadable),
                                            ExitLocalSetup);
        return false;
    }

    QSslSocket socket;
    socket.setSslConfiguration(configuration);
    socket.setPeerVerifyName(host);
    socket.connectToHostEncrypted(host, quint16(port));
    // Blocks until the handshake ends or time runs out. A timeout of 0 or less counts as one
    // second, that is 1000 ms.
    const bool encrypted = socket.waitForEncrypted(qMax(m_settings.timeoutSeconds, 1) * 1000);
    const QList<QSslCertificate> chain = socket.peerCertificateChain();
    const QList<QSslError> errors = socket.sslHandshakeErrors();
    // Certificate errors mean that the server was reached but did not pass; tlsFailure() needs at
    // least one of them. Without any, the failure below is reported as an unreachable host, with
    // the socket's own text.
    if (!encrypted && !errors.isEmpty()) {
        m_findings << tlsFailure(errors, chain);
        return false;
    }
    if (!encrypted) {
        m_findings << CheckFinding::problem(
            tlsArea, QStringLiteral("%1:%2 cannot be reached: %3").arg(host).arg(port).arg(socket.errorString()),
            ExitNetworkFailure);
        return false;
    }
    const QSslCertificate server = socket.peerCertificate();
    // The last four strings go in with one arg() call, so a "%1" inside a certificate's name is
    // not mistaken for a marker.
    m_findings << CheckFinding::ok(tlsArea, QStringLiteral("%1:%2 over %3, server certificate \"%4\" issued by \"%5\", "
                                                           "valid until %6")
                                                .arg(host)
                                                .arg(port)
                                                .arg(socket.sessionCipher().protocolString(), nameOf(server, false),
                                                     nameOf(server, true),
                                                     server.expiryDate().toUTC().toString(Qt::ISODate)));
    socket.disconnectFromHost();
    return true;
}

// Picks one finding out of possibly several errors. An unknown authority comes first wherever it
// stands in the list: a host name mismatch followed by a self-signed certificate in the chain
// gives the install hint. After that, the first error with its own text below decides. The list
// must not be empty, because the last resort reads its first element.
CheckFinding BankConnectionCheck::tlsFailure(const QList<QSslError> &errors, const QList<QSslCertificate> &chain) const
{
    const QSslCertificate server = chain.isEmpty() ? QSslCertificate() : chain.first();
    const QString host = m_settings.url.host();
    for (const QSslError &error : errors) {
        if (isUnknownAuthority(error.error()))
            return CheckFinding::problem(tlsArea, installHint(chain), ExitLocalSetup);
    }
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            return CheckFinding::problem(
                tlsArea,
                QStringLiteral("the server's certificate is made out to %1, not to %2: the url names another host "
                               "than the bank's certificate does")
                    .arg(QStringList(server.subjectAlternativeNames().values()).join(QStringLiteral(", ")), host),
                ExitLocalSetup);
        // Counts as a failure on the bank's side, but the till's time is printed too, since a
        // clock running far ahead gives the same error.
        case QSslError::CertificateExpired:
            return CheckFinding::problem(
                tlsArea,
                QStringLiteral("the server's certificate \"%1\" expired at %2 (the till's clock reads %3)")
                    .arg(nameOf(server, false), server.expiryDate().toUTC().toString(Qt::ISODate),
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
                ExitNetworkFailure);
        // Here the till's clock is the likelier cause, as one set too far back makes a good
        // certificate look not yet valid. Hence the local setup status.
        case QSslError::CertificateNotYetValid:
            return CheckFinding::problem(
                tlsArea,
                QStringLiteral("the server's certificate \"%1\" is valid only from %2, yet the till's clock reads %3")
                    .arg(nameOf(server, false), server.effectiveDate().toUTC().toString(Qt::ISODate),
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
                ExitLocalSetup);
        default:
            break;
        }
    }
    return CheckFinding::problem(tlsArea,
                                 QStringLiteral("the server's certificate does not pass: %1").arg(errors.first().errorString()),
                                 ExitNetworkFailure);
}

// The result says whether to try the next scope, not whether a token was granted: an HTTP 403
// returns true, a transfer without any HTTP status returns false.
bool BankConnectionCheck::exchangeToken(const QString &scope)
{
    const QByteArray credentials = (m_settings.clientId + QLatin1Char(':') + m_settings.clientSecret).toLocal8Bit();
    const QHash<QString, QString> headers = {
        {QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
        {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
        {QStringLiteral("rquid"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("accept"), QStringLiteral("application/json")},
        {QStringLiteral("x-ibm-client-id"), m_settings.clientId},
    };
    RestClient client;
    client.setTimeout(m_settings.timeoutSeconds);
    client.setCertificateFile(m_settings.certificateFile);
    client.setCertificatePassPhrase(m_settings.certificatePassPhrase);
    QElapsedTimer timer;
    timer.start();
    client.post(tokenUrl(), "grant_type=client_credentials&scope=" + scope.toUtf8(), headers);
    // Keeps the Date header and the till's time from the same moment, so that later requests do
    // not distort the difference. If an answer has no such header, the next answer gets its turn
    // and both values are taken again.
    if (client.getHttpStatus() != 0 && m_bankDate.isEmpty()) {
        m_bankDate = client.getResponseHeader("Date");
        m_answeredAt = QDateTime::currentDateTimeUtc();
    }

    // A successful transfer is not enough: an answer whose access_token is missing, empty or not a
    // string counts as a failure.
    const bool granted = client.getErrorCode() == 0
                         && !client.getResponseDocument().object().value(QStringLiteral("access_token")).toString().isEmpty();
    if (!granted) {
        m_findings << tokenFailure(scope, client);
        // An answer of the bank may differ by scope; a failed transfer would only fail again.
        return client.getHttpStatus() != 0;
    }
    m_findings << CheckFinding::ok(tokenArea,
                                   QStringLiteral("%1: granted in %2 ms").arg(operationOf(scope)).arg(timer.elapsed()));
    return true;
}

// Reads from the surest evidence to the weakest. An HTTP status means the bank answered, so it is
// judged first; with status 0 only the transfer's error is left, and the local certificate, a TLS
// alert and a dropped connection are tried in that order.
CheckFinding BankConnectionCheck::tokenFailure(const QString &scope, const RestClient &client) const
{
    const BankReply reply(client.getResponseDocument().object());
    const int status = client.getHttpStatus();
    const QString operation = operationOf(scope);
    QString said;
    // Stays empty when the answer has neither a positive error code nor a description, so the
    // messages below read well without it.
    if (reply.errorCode() > 0 || !reply.errorDescription().isEmpty())
        said = QStringLiteral(", error_code %1: %2").arg(reply.errorCode()).arg(reply.errorDescription());

    if (status == 401)
        return CheckFinding::problem(tokenArea,
                                     QStringLiteral("%1: the bank refused the credentials (HTTP 401%2): check clientId "
                                                    "and clientSecret").arg(operation, said),
                                     ExitRefused);
    // The bank did not say no, it could not answer, so this is grouped with the network failures
    // and not with the refusals.
    if (status >= 500)
        return CheckFinding::problem(tokenArea,
                                     QStringLiteral("%1: the bank cannot serve now (HTTP %2%3)").arg(operation).arg(status).arg(said),
                                     ExitNetworkFailure);
    // Only answers other than 401 and below 500 get here. A 403 with error code 7 and the
    // description "no" reads "order.create: the bank refused (HTTP 403, error_code 7: no)", while
    // a 200 is reported as lacking the token.
    if (status != 0)
        return CheckFinding::problem(tokenArea,
                                     status == 200 ? QStringLiteral("%1: the answer holds no access token%2").arg(operation, said)
                                                   : QStringLiteral("%1: the bank refused (HTTP %2%3)").arg(operation).arg(status).arg(said),
                                     ExitRefused);

    // From here on the status is 0: no HTTP answer came, and the client's message is all there is
    // to go by.
    const QString reason = client.getErrorMessage().ru();
    // Tested by key, before the tests on wording, because this fault lies in the till's own file
    // and not in the bank's reply.
    if (client.getErrorMessage().key() == QLatin1String("restClientCertificateError"))
        return CheckFinding::problem(tokenArea, QStringLiteral("%1: the converted client certificate cannot be used: %2")
                                                    .arg(operation, reason),
                                     ExitLocalSetup);
    if (isRefusedClientCertificate(reason))
        return CheckFinding::problem(tokenArea,
                                     QStringLiteral("%1: the bank refused the client certificate: it is not one the bank "
                                                    "issued to this merchant, or no longer valid (%2)").arg(operation, reason),
                                     ExitLocalSetup);
    // The same server has just taken a connection without a client certificate; when it drops the alert
    // before the client reads it, a connection ended at once is all that shows of the refusal.
    if (isDroppedConnection(client.getErrorCode()))
        return CheckFinding::problem(tokenArea,
                                     QStringLiteral("%1: the bank ended the connection as soon as it saw the client "
                                                    "certificate, so it most likely refused the client certificate: "
                                                    "check that it is the one the bank issued to this merchant (%2)")
                                         .arg(operation, reason),
                                     ExitLocalSetup);
    // Whatever is left, such as a timeout, says nothing about the certificate or the credentials.
    return CheckFinding::problem(tokenArea, QStringLiteral("%1: %2").arg(operation, reason), ExitNetworkFailure);
}

// Gives a warning when there is nothing to compare, and otherwise a finding that depends on the
// size of the difference, whichever clock is ahead.
void BankConnectionCheck::compareClocks()
{
    if (m_bankDate.isEmpty()) {
        m_findings << CheckFinding::warning(clockArea, QStringLiteral("not compared: no answer carried a Date header"));
        return;
    }
    const QDateTime bankTime = QDateTime::fromString(QString::fromLatin1(m_bankDate), Qt::RFC2822Date);
    if (!bankTime.isValid()) {
        m_findings << CheckFinding::warning(
            clockArea, QStringLiteral("not compared: the Date header \"%1\" is not a date").arg(QString::fromLatin1(m_bankDate)));
        return;
    }
    // Positive when the till is ahead: bank 12:00:00 and till 12:00:07 give 7, "7 s ahead of";
    // till 11:59:50 gives -10, "10 s behind". Equal clocks read as "0 s ahead of".
    const qint64 ahead = bankTime.secsTo(m_answeredAt);
    const QString relation = ahead >= 0 ? QStringLiteral("ahead of") : QStringLiteral("behind");
    const QString text = QStringLiteral("the till's clock is %1 s %2 the bank's").arg(std::llabs(ahead)).arg(relation);
    // The header counts whole seconds and the answer takes time to arrive, so a small difference
    // is normal. One exactly at the tolerance still passes.
    if (std::llabs(ahead) <= clockToleranceSeconds)
        m_findings << CheckFinding::ok(clockArea, text);
    else
        m_findings << CheckFinding::problem(clockArea, text + QStringLiteral(": set the clock, e.g. with NTP "
                                                                             "(timedatectl set-ntp true)"),
                                            ExitLocalSetup);
}

// Appends the token path to the path of the configured url. If that ends in a slash and the token
// path starts with one, "/api/" and "/x" first give "/api//x" and then "/api/x". Only the path is
// changed, so the "//" after the scheme is not touched. The path is read and written back in
// decoded form, which keeps a percent sign from being encoded twice.
QUrl BankConnectionCheck::tokenUrl() const
{
    QUrl address = m_settings.url;
    QString joined = address.path(QUrl::FullyDecoded) + BankApi::tokenPath;
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    address.setPath(joined, QUrl::DecodedMode);
    return address;
}
