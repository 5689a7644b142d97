#ifndef CONFIGURATIONREPORT_H
#define CONFIGURATIONREPORT_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

/*
 * The payment system's configuration file as the plugin reads it at init:
 * where the file is, each setting with the value the plugin really works with,
 * and what an installer should mend (a missing or unreadable file, one that
 * others may read, an unknown or misspelt key, a number that is not one, an
 * address that is not https, a credential left empty).
 */
class ConfigurationReport
{
public:
    struct Setting
    {
        QString key;
        // Whether the file sets the key, and to what; otherwise the default applies.
        bool written = false;
        QString writtenValue;
        // What the plugin uses: the written value, or the default where the key is missing or not a number.
        QString usedValue;
        bool secret = false;
    };

    // The name of the payment system's folder and configuration file.
    static const QString processingName;

    // Reads the file now, through the host's configuration store.
    ConfigurationReport();

    static QString configurationPath();
    // "********" for a secret that is set, so that neither the value nor its length shows.
    static QString mask(const QString &secret);

    // Where the file was looked for, after the stand-in's KESTRO_CONFIG_ROOT.
    QString filePath() const { return m_filePath; }
    bool isLoaded() const { return m_loaded; }
    QList<Setting> settings() const { return m_settings; }
    // The value the plugin uses for a key, secrets unmasked: for kestro-pos's own use only.
    QString usedValue(const QString &key) const;
    // One sentence per thing to mend, in the order of the file's checks and then of the keys.
    QStringList problems() const { return m_problems; }
    // One sentence per number the plugin does not use as written, with the warn line it logs then.
    QStringList warnings() const { return m_warnings; }

    // The file, whether it loaded, the values used (secrets masked) and the problems.
    QJsonObject toJson() const;
    // "url = https://…" lines, with what was written where the plugin uses something else.
    QStringList valueLines() const;

private:
    void checkFile();
    void readSettings();
    void checkKeys(const QStringList &writtenKeys);
    void checkValues();

    QString m_filePath;
    bool m_loaded = false;
    QList<Setting> m_settings;
    QStringList m_problems;
    QStringList m_warnings;
};

#endif // CONFIGURATIONREPORT_H
