#ifndef CERTIFICATECONVERTER_H
#define CERTIFICATECONVERTER_H

#include <QString>
#include <QTemporaryDir>

/*
 * Turns a PKCS#12 client certificate into the PEM file that RestClient takes,
 * with the openssl tool. The PEM lives in a private temporary folder, readable
 * by its owner only, its key encrypted with a random pass phrase; both go away
 * with the converter. Pass phrases reach openssl through its environment,
 * never through its command line.
 */
class CertificateConverter
{
public:
    CertificateConverter();

    CertificateConverter(const CertificateConverter &) = delete;
    CertificateConverter &operator=(const CertificateConverter &) = delete;

    bool convert(const QString &pkcs12Path, const QString &password);
    QString errorString() const { return m_errorString; }

    QString pemPath() const;
    QString passPhrase() const { return m_passPhrase; }

private:
    bool runOpenssl(const QString &pkcs12Path, const QString &password, bool legacy);
    bool fail(const QString &reason);

    QTemporaryDir m_directory;
    QString m_passPhrase;
    QString m_errorString;
};

#endif // CERTIFICATECONVERTER_H
