#ifndef SETTINGSTABLE_H
#define SETTINGSTABLE_H

#include <QString>
#include <QVector>

class Config;

/*
 * The payment system's configuration file: where it is, and the keys of its
 * [Main] section in the order the plugin reads them, each with its default and,
 * for a number, the bounds the plugin holds it to and the warn line it logs
 * when it uses something else than was written. The plugin's init reads the
 * file through it; kestro-pos reads the same values through it and shows what
 * the plugin does with each.
 */
class SettingsTable
{
public:
    enum class Setting {
        Url,
        Timeout,
        ClientId,
        ClientSecret,
        MemberId,
        Currency,
        IdQr,
        Tid,
        WaitPaymentByQRCodeDuration,
        GetInfoDuration,
        GetInfoFrequency,
        IntervalBetweenStatusRequests,
        CertificatePath,
        CertificatePassword,
    };
    enum class Kind { Text, Number };

    struct Key
    {
        Setting setting;
        QString name;
        Kind kind;
        QString defaultValue;
        bool secret;
        // Without it the plugin cannot reach the bank.
        bool required;
        // A number at or below zero takes the default instead.
        bool positive;
        // A number above it (when not 0) is cut to it, and this line logged with the maximum as its %1.
        int maximum;
        QString aboveMaximumWarning;
    };

    static const QVector<Key> &keys();
    static const Key &key(Setting setting);

    // "/tillora/cash/paysystems/NAME/NAME.conf", before the host's configuration store resolves it.
    static QString configurationPath(const QString &processingName);
    // The store's name of a key in the file loaded under the processing's name.
    static QString storeKey(const QString &processingName, Setting setting);

    // The file's value of a text key, or its default; the file must be loaded under the processing's name.
    static QString text(const Config &config, const QString &processingName, Setting setting);
    // The value the plugin uses for a number key, with the warn line it logs when that is not the written one.
    static int number(const Config &config, const QString &processingName, Setting setting, QString *warning = nullptr);
    // What the plugin makes of a written whole number.
    static int bounded(const Key &key, int written, QString *warning = nullptr);
};

#endif // SETTINGSTABLE_H
