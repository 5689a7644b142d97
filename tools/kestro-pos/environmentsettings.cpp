/*
 * Builds the list of environment variables and their explanations for display, without reading any
 * of them. The names, and the defaults filled in through placeholders, come from constants of the
 * classes named here, so a change of such a constant shows up in the text by itself. The list is
 * made anew on each call and shares no state, so a caller may change its copy.
 */
#include "environmentsettings.h"

#include "bank/banksettings.h"
#include "commands/delivercommand.h"
#include "config.h"
#include "dbqueuebroker.h"
#include "log4qt/logmanager.h"
#include "restclient.h"

QVector<EnvironmentSettings::Setting> EnvironmentSettings::all()
{
    // Where %1 stands twice, as in the registry cap, a single arg() fills both places: a cap of 50
    // would read "1 to 50 (default 50)". Defaults written out in the text, such as info for the
    // log level or queue.sqlite for the queue, follow no constant and must be edited here when the
    // behaviour changes.
    return {
        {QLatin1String(Config::rootVariable),
         QStringLiteral("folder below which the configuration stand-in looks up /tillora/... paths")},
        {QLatin1String(RestClient::extraCaBundleVariable),
         QStringLiteral("a PEM file of CA certificates that the HTTP client stand-in and check trust besides the system's")},
        {QLatin1String(DBQueueBroker::databaseVariable),
         QStringLiteral("the SQLite file of the message queue (default: queue.sqlite in the user's data folder, "
                        "else in the state folder; info names it)")},
        {QLatin1String(DBQueueBroker::stateFolderVariable),
         QStringLiteral("the state folder, for the queue when there is no usable home folder (default %1)")
             .arg(QLatin1String(DBQueueBroker::defaultStateFolder))},
        {QLatin1String(DeliverCommand::retentionVariable),
         QStringLiteral("days deliver keeps a delivered message (default %1)").arg(DeliverCommand::defaultRetentionDays)},
        {QLatin1String(DeliverCommand::uncertainVariable),
         QStringLiteral("hours after which deliver calls a sent refund that the bank does not show uncertain (default %1)")
             .arg(DeliverCommand::defaultUncertainHours)},
        {QLatin1String(Log4Qt::LogManager::levelVariable), QStringLiteral("debug, info (default), warn or error; another value is said, and info used")},
        {QLatin1String(Log4Qt::LogManager::fileVariable),
         QStringLiteral("the log file, created owner-only (default: standard error)")},
        {BankSettings::registryScopeVariable,
         QStringLiteral("the token scope of the bank's registry for order and registry (default %1)")
             .arg(BankSettings::defaultRegistryScope)},
        {BankSettings::registryCapVariable,
         QStringLiteral("the most orders one registry reply of the bank lists, 1 to %1 (default %1)")
             .arg(BankSettings::defaultRegistryCap)},
    };
}
