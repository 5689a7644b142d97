#include "bank/certificateconverter.h"

#include "interface/pkcs12converter.h"

#include <QFile>
#include <QRandomGenerator>

#include <string.h>

namespace {

QString randomPassPhrase()
{
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
}

} // namespace

CertificateConverter::CertificateConverter() = default;

QString CertificateConverter::pemPath() const
{
    return m_directory.filePath(QStringLiteral("client.pem"));
}

bool CertificateConverter::convert(const QString &pkcs12Path, const QString &password)
{
    if (!m_directory.isValid())
        return fail(QStringLiteral("cannot make a private temporary folder: %1").arg(m_directory.errorString()));
    if (!QFile::exists(pkcs12Path))
        return fail(QStringLiteral("no client certificate at \"%1\"").arg(pkcs12Path));
    if (!Pkcs12Converter::isConvertible(pkcs12Path))
        return fail(notConvertible(pkcs12Path));

    QFile::remove(pemPath());
    const int reserved = Pkcs12Converter::reserveTarget(pemPath());
    if (reserved != 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(pemPath(), QString::fromLocal8Bit(strerror(reserved))));

    m_passPhrase = randomPassPhrase();
    QString failure;
    switch (Pkcs12Converter().convert(pkcs12Path, pemPath(), password, m_passPhrase, &failure)) {
    case Pkcs12Converter::Outcome::Converted:
        return true;
    case Pkcs12Converter::Outcome::TimedOut:
        failure = QStringLiteral("openssl did not finish converting \"%1\" within %2 s")
                      .arg(pkcs12Path)
                      .arg(Pkcs12Converter::deadlineMilliseconds / 1000);
        break;
    case Pkcs12Converter::Outcome::Failed:
        if (!failure.startsWith(QLatin1String("cannot run")))
            failure = QStringLiteral("openssl cannot read the client certificate \"%1\": %2").arg(pkcs12Path, failure);
        break;
    }
    m_passPhrase.clear();
    return fail(failure);
}

QString CertificateConverter::notConvertible(const QString &pkcs12Path)
{
    return QStringLiteral("\"%1\" is not a readable regular file of at most %2 KiB: the plugin does not read it")
        .arg(pkcs12Path)
        .arg(Pkcs12Converter::maximumSourceSize / 1024);
}

bool CertificateConverter::fail(const QString &reason)
{
    m_errorString = reason;
    return false;
}
