#ifndef CERTIFICATECHECK_H
#define CERTIFICATECHECK_H

#include "bank/certificateconverter.h"
#include "bank/checkfinding.h"

#include <QDateTime>
#include <QList>
#include <QString>

/*
 * The client certificate as the plugin will use it: converted with openssl as
 * the plugin converts it, a failure named by its cause (no file, openssl
 * missing, a wrong password, not a PKCS#12 file, legacy algorithms that this
 * openssl cannot read) with openssl's own words, and the certificate's
 * subject and end of validity, with a warning within 30 days of it. The
 * converted file serves the connection checks and goes away with the object.
 */
class CertificateCheck
{
public:
    CertificateCheck(const QString &pkcs12Path, const QString &password, const QDateTime &now);

    CertificateCheck(const CertificateCheck &) = delete;
    CertificateCheck &operator=(const CertificateCheck &) = delete;

    QList<CheckFinding> findings() const { return m_findings; }
    bool isUsable() const { return m_usable; }
    QString pemPath() const { return m_converter.pemPath(); }
    QString passPhrase() const { return m_converter.passPhrase(); }

    static constexpr int expiryWarningDays = 30;

private:
    bool convert(const QString &pkcs12Path, const QString &password);
    void inspect(const QDateTime &now);

    CertificateConverter m_converter;
    QList<CheckFinding> m_findings;
    bool m_usable = false;
};

#endif // CERTIFICATECHECK_H
