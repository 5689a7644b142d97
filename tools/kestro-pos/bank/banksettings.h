#ifndef BANKSETTINGS_H
#define BANKSETTINGS_H

#include <QString>
#include <QUrl>

/*
 * The bank, terminal and certificate that the payment system is configured
 * with, read from its configuration file as the plugin reads it (its defaults
 * and bounds), so that kestro-pos asks the bank the till pays through. The registry's token
 * scope is kestro-pos's own setting (KESTRO_REGISTRY_SCOPE), since the bank's
 * pages name two forms of it.
 */
struct BankSettings
{
    static const QString registryScopeVariable;
    static const QString defaultRegistryScope;

    // False with a reason when the configuration file cannot be read.
    bool read(QString *errorString);

    QUrl url;
    int timeout = 10;
    QString clientId;
    QString clientSecret;
    // The SBP terminal ("tid"): the payment system runs in SBP mode.
    QString terminalId;
    QString certificatePath;
    QString certificatePassword;
    // How long, and how often, a question to the bank is repeated while it does not answer (seconds).
    int retryDuration = 60;
    int retryInterval = 10;
    QString registryScope = defaultRegistryScope;
};

#endif // BANKSETTINGS_H
