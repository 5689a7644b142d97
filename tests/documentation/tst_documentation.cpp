#include "environmentsettings.h"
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

} // namespace

/*
 * What the README tells a user, held against what the programs do: the usage
 * block is what `kestro-pos help` prints, and the table of settings names
 * every KESTRO_* variable that kestro-pos and the stand-ins read.
 */
class tst_Documentation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void usageIsTheHelp();
    void environmentTableNamesEverySetting();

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

QTEST_GUILESS_MAIN(tst_Documentation)
#include "tst_documentation.moc"
