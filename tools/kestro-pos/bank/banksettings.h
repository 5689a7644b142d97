#ifndef BANKSETTINGS_H
#define BANKSETTINGS_H

#include <QString>
#include <QUrl>

/*
 * The bank, terminal and certificate that the payment system is configured
 * with, read from its configuration file as the plugin reads it (its defaults
 * and bounds), so that kestro-pos asks the bank the till pays through. The
 * registry's token scope (KESTRO_REGISTRY_SCOPE) and the most orders one
 * registry reply lists (KESTRO_REGISTRY_CAP, for a bank, or a sandbox, of a
 * smaller cap) are kestro-pos's own settings.
 */
struct BankSettings
{
    static const QString registryScopeVariable;
    static const QString defaultRegistryScope;
    static const QString registryCapVariable;
    static constexpr int defaultRegistryCap = 1000;

    // False with a reason when the configuration file cannot be read: missing, not a regular file, not readable.
    bool read(QString *errorString);
    // What keeps the settings read from reaching the bank that the till itself must mend, found without opening
    // anything that could block: an address that is not HTTPS, a client certificate file that is missing or that
    // the converter refuses (no regular file, unreadable, too large). Empty when there is nothing to mend.
    QString localProblem() const;
    // Why the file at path is no regular file this user can read; empty when it is one.
    static QString fileProblem(const QString &path);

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
    int registryCap = defaultRegistryCap;
};

#endif // BANKSETTINGS_H
