/*
 * Fuzzes the reading of a payment system's configuration file: the input is the
 * whole file. Whatever it holds, loading must not crash; a file that loads
 * nothing leaves the settings loaded before in place; a load under one name
 * never touches another name's settings; and each value read back is one line.
 */

#include "config.h"
#include "fuzzfinding.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString Name = QStringLiteral("dedurur");
const QString OtherName = QStringLiteral("other");
const QByteArray GoodFile = "[Main]\nurl=https://127.0.0.1:8443\ntimeout=10\n";
const QStringList Keys = {
    QStringLiteral("url"),          QStringLiteral("clientId"),        QStringLiteral("clientSecret"),
    QStringLiteral("timeout"),      QStringLiteral("certificatePath"), QStringLiteral("certificatePassword"),
    QStringLiteral("terminalId"),   QStringLiteral("tid"),             QStringLiteral(""),
};

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QString key(const QString &name, const QString &key)
{
    return name + QStringLiteral(".Main:") + key;
}

struct Files
{
    QTemporaryDir folder;
    QString good = folder.filePath(QStringLiteral("good.conf"));
    QString fuzzed = folder.filePath(QStringLiteral("fuzzed.conf"));
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Paths here are the temporary folder's own, never re-rooted.
    qunsetenv("KESTRO_CONFIG_ROOT");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Files files;
    if (!writeFile(files.good, GoodFile)
        || !writeFile(files.fuzzed, QByteArray(reinterpret_cast<const char *>(data), int(size))))
        fail("cannot write the configuration files");

    Config config;
    if (!config.loadConfig(files.good, Name) || !config.loadConfig(files.good, OtherName))
        fail("the good configuration does not load");

    const bool loaded = config.loadConfig(files.fuzzed, Name);

    if (!loaded && config.getString(key(Name, QStringLiteral("url"))) != QLatin1String("https://127.0.0.1:8443"))
        fail("a file that loaded nothing changed the settings loaded before");
    if (config.getString(key(OtherName, QStringLiteral("url"))) != QLatin1String("https://127.0.0.1:8443")
        || config.getInt(key(OtherName, QStringLiteral("timeout"))) != 10)
        fail("loading under one name changed another name's settings");
    for (const QString &name : Keys) {
        if (config.getString(key(Name, name)).contains(QLatin1Char('\n')))
            fail("a value holds more than one line");
        config.getInt(key(Name, name), -1);
    }
    return 0;
}
