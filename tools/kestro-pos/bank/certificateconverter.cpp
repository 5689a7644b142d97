#include "bank/certificateconverter.h"

#include "interface/pkcs12converter.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

namespace {

constexpr int conversionTimeoutMilliseconds = 30000;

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

    // Created empty and owner-only first: openssl then writes into it without widening it.
    QFile pem(pemPath());
    if (!pem.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !pem.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot create %1: %2").arg(pemPath(), pem.errorString()));
    pem.close();

    m_passPhrase = randomPassPhrase();
    // Certificates made with older tools use algorithms that OpenSSL 3 reads only with -legacy.
    if (runOpenssl(pkcs12Path, password, false) || runOpenssl(pkcs12Path, password, true))
        return true;
    m_passPhrase.clear();
    return false;
}

bool CertificateConverter::runOpenssl(const QString &pkcs12Path, const QString &password, bool legacy)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(Pkcs12Converter::importPasswordVariable, password);
    environment.insert(Pkcs12Converter::exportPassPhraseVariable, m_passPhrase);

    QStringList arguments = {QStringLiteral("pkcs12"), QStringLiteral("-in"), pkcs12Path,
                             QStringLiteral("-out"), pemPath(),
                             QStringLiteral("-passin"), QStringLiteral("env:") + Pkcs12Converter::importPasswordVariable,
                             QStringLiteral("-passout"), QStringLiteral("env:") + Pkcs12Converter::exportPassPhraseVariable};
    if (legacy)
        arguments.append(QStringLiteral("-legacy"));

    QProcess openssl;
    openssl.setProcessEnvironment(environment);
    openssl.setProcessChannelMode(QProcess::SeparateChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted())
        return fail(QStringLiteral("cannot run openssl: %1").arg(openssl.errorString()));
    if (!openssl.waitForFinished(conversionTimeoutMilliseconds)) {
        openssl.kill();
        openssl.waitForFinished();
        return fail(QStringLiteral("openssl did not finish converting \"%1\"").arg(pkcs12Path));
    }
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        const QString reason = QString::fromLocal8Bit(openssl.readAllStandardError()).section(QLatin1Char('\n'), 0, 0);
        return fail(QStringLiteral("openssl cannot read the client certificate \"%1\": %2").arg(pkcs12Path, reason));
    }
    return true;
}

bool CertificateConverter::fail(const QString &reason)
{
    m_errorString = reason;
    return false;
}
