#include "bank/banksettings.h"

#include "bank/certificateconverter.h"
#include "interface/pkcs12converter.h"
#include "config.h"
#include "host/configurationreport.h"
#include "interface/settingstable.h"

#include <QFileInfo>

const QString BankSettings::registryScopeVariable = QStringLiteral("KESTRO_REGISTRY_SCOPE");
const QString BankSettings::defaultRegistryScope = QStringLiteral("auth://qr/order.registry");
const QString BankSettings::registryCapVariable = QStringLiteral("KESTRO_REGISTRY_CAP");

bool BankSettings::read(QString *errorString)
{
    using Setting = SettingsTable::Setting;
    const QString name = ConfigurationReport::processingName;
    const QString file = SettingsTable::configurationPath(name);
    const QString path = Config::resolvePath(file);
    const QString problem = fileProblem(path);
    Config config;
    if (!problem.isEmpty() || !config.loadConfig(file, name)) {
        *errorString = QStringLiteral("the configuration %1 cannot be read: %2")
                           .arg(path, problem.isEmpty() ? QStringLiteral("it holds no [Main] section") : problem);
        return false;
    }
    const auto text = [&config, &name](Setting setting) { return SettingsTable::text(config, name, setting); };
    const auto number = [&config, &name](Setting setting) { return SettingsTable::number(config, name, setting); };
    url = QUrl(text(Setting::Url), QUrl::TolerantMode);
    timeout = number(Setting::Timeout);
    clientId = text(Setting::ClientId);
    clientSecret = text(Setting::ClientSecret);
    terminalId = text(Setting::Tid);
    certificatePath = text(Setting::CertificatePath);
    certificatePassword = text(Setting::CertificatePassword);
    retryDuration = number(Setting::GetInfoDuration);
    retryInterval = number(Setting::GetInfoFrequency);
    const QString scope = qEnvironmentVariable(registryScopeVariable.toLatin1().constData());
    registryScope = scope.isEmpty() ? defaultRegistryScope : scope;
    const QString cap = qEnvironmentVariable(registryCapVariable.toLatin1().constData());
    if (!cap.isEmpty()) {
        bool ok = false;
        registryCap = cap.toInt(&ok);
        if (!ok || registryCap < 1 || registryCap > defaultRegistryCap) {
            *errorString = QStringLiteral("%1 must be a whole number from 1 to %2").arg(registryCapVariable).arg(defaultRegistryCap);
            return false;
        }
    }
    return true;
}

QString BankSettings::localProblem() const
{
    // The HTTP client refuses anything else; it is the configuration that must change.
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("the configured bank address %1 is not HTTPS").arg(url.toString(QUrl::RemoveUserInfo));
    if (certificatePath.isEmpty())
        return QStringLiteral("the configuration names no client certificate (certificatePath)");
    if (!QFileInfo::exists(certificatePath))
        return QStringLiteral("the client certificate %1 cannot be used: it does not exist").arg(certificatePath);
    if (!Pkcs12Converter::isConvertible(certificatePath))
        return CertificateConverter::notConvertible(certificatePath);
    return QString();
}

QString BankSettings::fileProblem(const QString &path)
{
    // Only stat() and access(): opening a FIFO or a device could block.
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("it does not exist");
    if (!file.isFile())
        return QStringLiteral("it is not a regular file");
    if (!file.isReadable())
        return QStringLiteral("this user may not read it");
    return QString();
}
