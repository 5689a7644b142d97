#ifndef CERTIFICATECONVERTER_H
#define CERTIFICATECONVERTER_H

#include <QString>
#include <QTemporaryDir>

/*
 * Turns a PKCS#12 client certificate into the PEM file that RestClient takes,
 * as the plugin converts it (the same converter, the same refusal of a file
 * that is not a regular one of a sane size). The PEM lives in a private
 * temporary folder inside the run's own (see PrivateTemporaryFolder),
 * readable by its owner only, its key encrypted with a random pass phrase;
 * both go away with the converter.
 */
class CertificateConverter
{
public:
    CertificateConverter();

    CertificateConverter(const CertificateConverter &) = delete;
    CertificateConverter &operator=(const CertificateConverter &) = delete;

    bool convert(const QString &pkcs12Path, const QString &password);
    // Why a file is refused before the converter runs.
    static QString notConvertible(const QString &pkcs12Path);
    QString errorString() const { return m_errorString; }

    QString pemPath() const;
    QString passPhrase() const { return m_passPhrase; }

private:
    bool fail(const QString &reason);

    QTemporaryDir m_directory;
    QString m_passPhrase;
    QString m_errorString;
};

#endif // CERTIFICATECONVERTER_H
