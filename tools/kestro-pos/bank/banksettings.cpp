#include "bank/banksettings.h"

#include "config.h"
#include "host/configurationreport.h"

const QString BankSettings::registryScopeVariable = QStringLiteral("KESTRO_REGISTRY_SCOPE");
const QString BankSettings::defaultRegistryScope = QStringLiteral("https://api.sberbank.ru/qr/order.registry");

bool BankSettings::read(QString *errorString)
{
    const QString name = ConfigurationReport::processingName;
    const QString file = QStringLiteral("/tillora/cash/paysystems/%1/%1.conf").arg(name);
    Config config;
    if (!config.loadConfig(file, name)) {
        *errorString = QStringLiteral("the configuration %1 cannot be read").arg(Config::resolvePath(file));
        return false;
    }
    const QString prefix = name + QStringLiteral(".Main:");
    url = QUrl(config.getString(prefix + QStringLiteral("url"), QStringLiteral("http://localhost")), QUrl::TolerantMode);
    timeout = config.getInt(prefix + QStringLiteral("timeout"), 10);
    clientId = config.getString(prefix + QStringLiteral("clientId"));
    clientSecret = config.getString(prefix + QStringLiteral("clientSecret"));
    terminalId = config.getString(prefix + QStringLiteral("tid"));
    certificatePath = config.getString(prefix + QStringLiteral("certificatePath"));
    certificatePassword = config.getString(prefix + QStringLiteral("certificatePassword"));
    retryDuration = config.getInt(prefix + QStringLiteral("getInfoDuration"), 60);
    retryInterval = config.getInt(prefix + QStringLiteral("getInfoFrequency"), 10);
    const QString scope = qEnvironmentVariable(registryScopeVariable.toLatin1().constData());
    registryScope = scope.isEmpty() ? defaultRegistryScope : scope;
    return true;
}
