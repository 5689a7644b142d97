#ifndef CONFIG_H
#define CONFIG_H

#include "kestrohostglobal.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

/*
 * The host's configuration store. A payment system's INI file is loaded under
 * a name; afterwards the key name + ".Main:" + key reads the value of `key` in
 * that file's [Main] section. Values come back verbatim, exactly as written;
 * a value wrapped in double quotes comes back without them, blanks inside kept.
 *
 * Absolute paths are used as given, but when KESTRO_CONFIG_ROOT is set they are
 * re-rooted below it, so that tests and the demo never touch the real tree.
 * A path given a substitute resolves to that file instead.
 */
class KESTROHOST_EXPORT Config
{
public:
    Config();
    virtual ~Config();

    // Replaces what was loaded under name; a file that cannot be read or has no
    // [Main] section loads nothing, keeps what was there and returns false.
    virtual bool loadConfig(const QString &filePath, const QString &name);
    virtual QString getString(const QString &key, const QString &defaultValue = QString()) const;
    virtual int getInt(const QString &key, int defaultValue = 0) const;

    // The keys of the [Main] section loaded under name, as the file spells them,
    // so that a tool can name those the payment system does not know.
    QStringList keys(const QString &name) const;

    static QString resolvePath(const QString &path);
    // From now on path resolves to file, as given, whatever KESTRO_CONFIG_ROOT says:
    // kestro-pos's way to read a candidate configuration in place of the installed one.
    static void substitute(const QString &path, const QString &file);
    // The variable naming the folder below which absolute paths are looked up.
    static constexpr char rootVariable[] = "KESTRO_CONFIG_ROOT";

    static inline QList<QDir> configDirectoriesPathList;
    static inline QList<QString> configFilesPathList;
    static inline QList<QDir> additionalPathList;

private:
    QHash<QString, QString> m_values;
    QHash<QString, QStringList> m_keysByName;
};

#endif // CONFIG_H
