#include "bank/certificatecheck.h"

#include "interface/pkcs12converter.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QStandardPaths>

namespace {

const QString area = QStringLiteral("certificate");

// What openssl's words say went wrong; empty when they name nothing known.
QString causeOf(const QString &opensslError)
{
    const auto says = [&opensslError](const char *words) {
        return opensslError.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (says("invalid password") || says("mac verify"))
        return QStringLiteral("the certificate password is wrong");
    if (says("provider legacy") || (says("unsupported") && (says("RC2") || says("DES"))))
        return QStringLiteral("the file is sealed with legacy algorithms (RC2, 3DES) that this openssl cannot read: "
                              "install OpenSSL's legacy provider, or ask the bank for a file sealed with AES");
    if (says("wrong tag") || says("asn1") || says("PKCS12") || says("not enough data") || says("header too long"))
        return QStringLiteral("the file is not a PKCS#12 file");
    return QString();
}

QString distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    QStringList parts;
    const QList<QPair<QSslCertificate::SubjectInfo, const char *>> fields = {
        {QSslCertificate::CommonName, "CN"}, {QSslCertificate::Organization, "O"},
        {QSslCertificate::OrganizationalUnitName, "OU"}, {QSslCertificate::CountryName, "C"}};
    for (const auto &field : fields) {
        const QStringList values = issuer ? certificate.issuerInfo(field.first) : certificate.subjectInfo(field.first);
        for (const QString &value : values)
            parts << QStringLiteral("%1=%2").arg(QLatin1String(field.second), value);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

CertificateCheck::CertificateCheck(const QString &pkcs12Path, const QString &password, const QDateTime &now)
{
    m_usable = convert(pkcs12Path, password);
    if (m_usable)
        inspect(now);
}

bool CertificateCheck::convert(const QString &pkcs12Path, const QString &password)
{
    const QFileInfo file(pkcs12Path);
    if (!file.exists()) {
        m_findings << CheckFinding::problem(area, QStringLiteral("%1 does not exist").arg(pkcs12Path), ExitLocalSetup);
        return false;
    }
    if (!file.isReadable()) {
        m_findings << CheckFinding::problem(area, QStringLiteral("%1 cannot be read by this user").arg(pkcs12Path),
                                            ExitLocalSetup);
        return false;
    }
    if (!Pkcs12Converter::isConvertible(pkcs12Path)) {
        m_findings << CheckFinding::problem(area, CertificateConverter::notConvertible(pkcs12Path), ExitLocalSetup);
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        m_findings << CheckFinding::problem(area,
                                            QStringLiteral("openssl is not installed or not on PATH: the plugin converts "
                                                           "the certificate with it (Debian package openssl)"),
                                            ExitLocalSetup);
        return false;
    }
    if (m_converter.convert(pkcs12Path, password))
        return true;

    const QString reason = m_converter.errorString();
    const QString cause = causeOf(reason);
    m_findings << CheckFinding::problem(
        area,
        cause.isEmpty() ? QStringLiteral("%1 cannot be converted: %2").arg(pkcs12Path, reason)
                        : QStringLiteral("%1 cannot be converted: %2 (%3)").arg(pkcs12Path, cause, reason),
        ExitLocalSetup);
    return false;
}

void CertificateCheck::inspect(const QDateTime &now)
{
    // openssl writes the merchant's own certificate first, then the chain.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemPath(), QSsl::Pem);
    if (certificates.isEmpty()) {
        m_usable = false;
        m_findings << CheckFinding::problem(area, QStringLiteral("the converted file holds no certificate"),
                                            ExitLocalSetup);
        return;
    }
    const QSslCertificate &client = certificates.first();
    const QDateTime expiry = client.expiryDate().toUTC();
    const qint64 daysLeft = now.secsTo(expiry) / 86400;
    const QString subject = QStringLiteral("%1, issued by %2, valid until %3")
                                .arg(distinguishedName(client, false), distinguishedName(client, true),
                                     expiry.toString(Qt::ISODate));
    if (expiry <= now) {
        m_findings << CheckFinding::problem(area, QStringLiteral("expired: %1; ask the bank for a new one").arg(subject),
                                            ExitLocalSetup);
    } else if (client.effectiveDate() > now) {
        m_findings << CheckFinding::problem(area,
                                            QStringLiteral("not valid yet: %1, from %2; is the till's clock right?")
                                                .arg(subject, client.effectiveDate().toUTC().toString(Qt::ISODate)),
                                            ExitLocalSetup);
    } else if (daysLeft < expiryWarningDays) {
        m_findings << CheckFinding::warning(
            area, QStringLiteral("expires in %1 days: %2; ask the bank for a new one").arg(daysLeft).arg(subject));
    } else {
        m_findings << CheckFinding::ok(area, subject);
    }
}
