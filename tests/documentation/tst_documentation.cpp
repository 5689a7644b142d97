#include "environmentsettings.h"
#include "interface/settingstable.h"
#include "kestroposrunner.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString sourceDir = QStringLiteral(KESTRO_SOURCE_DIR);

QString readSource(const QString &relativePath)
{
    QFile file(sourceDir + QLatin1Char('/') + relativePath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The fenced block of the README that begins with the line prefix, without its fences.
QString fencedBlock(const QString &text, const QString &firstLinePrefix)
{
    const QString opening = QStringLiteral("```\n") + firstLinePrefix;
    const int start = text.indexOf(opening);
    if (start < 0)
        return QString();
    const int end = text.indexOf(QStringLiteral("\n```\n"), start);
    return end < 0 ? QString() : text.mid(start + 4, end + 1 - (start + 4));
}

// The first cells of the README's table rows that name a variable matching the pattern.
QStringList tableKeys(const QString &text, const QString &pattern)
{
    QStringList keys;
    const QRegularExpression row(QStringLiteral("^\\| `(%1)` \\|").arg(pattern), QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator it = row.globalMatch(text);
    while (it.hasNext())
        keys.append(it.next().captured(1));
    keys.sort();
    return keys;
}

// "key default bounds" of each key, as the plugin's table holds it.
QStringList pluginKeys()
{
    QStringList keys;
    for (const SettingsTable::Key &key : SettingsTable::keys()) {
        QString bounds = key.positive ? QStringLiteral(" positive") : QString();
        if (key.maximum != 0)
            bounds += QStringLiteral(" at most %1").arg(key.maximum);
        keys.append(key.name + QLatin1Char(' ') + key.defaultValue + bounds);
    }
    return keys;
}

// The same of the README's table of the configuration's keys: key, default ("empty" for none) and the bounds its meaning names.
QStringList readmeKeys(const QString &text)
{
    const QRegularExpression row(QStringLiteral("^\\| `([A-Za-z]+)` \\| (?:`([^`]*)`|empty) \\| ([^\\n]*) \\|$"),
                                 QRegularExpression::MultilineOption);
    const QRegularExpression maximum(QStringLiteral("more than (\\d+) is cut to \\1"));
    QStringList keys;
    QRegularExpressionMatchIterator it = row.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString meaning = match.captured(3);
        QString bounds = meaning.contains(QLatin1String("0 or less takes the default")) ? QStringLiteral(" positive") : QString();
        const QRegularExpressionMatch cut = maximum.match(meaning);
        if (cut.hasMatch())
            bounds += QStringLiteral(" at most ") + cut.captured(1);
        keys.append(match.captured(1) + QLatin1Char(' ') + match.captured(2) + bounds);
    }
    return keys;
}

} // namespace

/*
 * What the README and the sample configuration tell a user, held against what
 * the programs do: the usage block is what `kestro-pos help` prints, the table
 * of the configuration's keys is the plugin's with its defaults and bounds, the
 * sample names every key and shows the defaults where it needs no placeholder,
 * and the table of settings names every KESTRO_* variable that kestro-pos and
 * the stand-ins read.
 */
class tst_Documentation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usageIsTheHelp();
    void environmentTableNamesEverySetting();
    void keyTableIsThePlugins();
    void sampleConfigurationShowsEveryKey();

private:
    QString m_readme;
};

void tst_Documentation::initTestCase()
{
    m_readme = readSource(QStringLiteral("README.md"));
    QVERIFY(!m_readme.isEmpty());
}

void tst_Documentation::usageIsTheHelp()
{
    const KestroPosRunner::Run help = KestroPosRunner(QStringLiteral(KESTRO_POS_BINARY)).run({QStringLiteral("help")});
    QCOMPARE(help.exitCode, 0);
    // Line by line, so that a failure names the first line that differs.
    const QString newline = QStringLiteral("\n");
    QCOMPARE(fencedBlock(m_readme, QStringLiteral("Usage: kestro-pos ")).split(newline),
             QString::fromUtf8(help.out).split(newline));
}

void tst_Documentation::environmentTableNamesEverySetting()
{
    QStringList names;
    for (const EnvironmentSettings::Setting &setting : EnvironmentSettings::all())
        names.append(setting.name);
    names.sort();
    QCOMPARE(tableKeys(m_readme, QStringLiteral("KESTRO_[A-Z_]+")), names);
}

void tst_Documentation::keyTableIsThePlugins()
{
    QCOMPARE(readmeKeys(m_readme), pluginKeys());
}

void tst_Documentation::sampleConfigurationShowsEveryKey()
{
    const QStringList lines = readSource(QStringLiteral("packaging/dedurur.conf")).split(QStringLiteral("\n"));
    QStringList sampleKeys;
    QStringList shownDefaults;
    for (const QString &line : lines.mid(lines.indexOf(QStringLiteral("[Main]")) + 1)) {
        if (line.isEmpty())
            continue;
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        sampleKeys.append(key);
        if (!value.contains(QLatin1Char('<')))
            shownDefaults.append(key + QLatin1Char('=') + value);
    }

    QStringList keys;
    QStringList defaults;
    for (const SettingsTable::Key &key : SettingsTable::keys()) {
        keys.append(key.name);
        if (shownDefaults.contains(key.name + QLatin1Char('=') + key.defaultValue))
            defaults.append(key.name + QLatin1Char('=') + key.defaultValue);
    }
    QCOMPARE(sampleKeys, keys);
    QCOMPARE(shownDefaults, defaults);
}

QTEST_GUILESS_MAIN(tst_Documentation)
#include "tst_documentation.moc"
