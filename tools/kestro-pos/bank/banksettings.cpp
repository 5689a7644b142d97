#include "bank/banksettings.h"

#include "config.h"
#include "host/configurationreport.h"
#include "interface/settingstable.h"

const QString BankSettings::registryScopeVariable = QStringLiteral("KESTRO_REGISTRY_SCOPE");
const QString BankSettings::defaultRegistryScope = QStringLiteral("https://api.sberbank.ru/qr/order.registry");

bool BankSettings::read(QString *errorString)
{
    using Setting = SettingsTable::Setting;
    const QString name = ConfigurationReport::processingName;
    const QString file = SettingsTable::configurationPath(name);
    Config config;
    if (!config.loadConfig(file, name)) {
        *errorString = QStringLiteral("the configuration %1 cannot be read").arg(Config::resolvePath(file));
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
    return true;
}
