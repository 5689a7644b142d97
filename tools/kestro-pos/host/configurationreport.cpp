/*
 * Examines the payment configuration once, in the constructor, and keeps the findings for display.
 * The file itself is checked first, then the settings are read through Config, then their values
 * are tested. This order matters, because checkValues() looks up what readSettings() stored, and
 * problems are listed as they are found. SettingsTable supplies the known keys and the conversion
 * of their values. toJson() and valueLines() mask secrets and hide a password within the url,
 * while usedValue() returns the plain value.
 */
#include "host/configurationreport.h"

#include "config.h"
#include "interface/settingstable.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>

namespace {

using Key = SettingsTable::Key;

// A key this close to a known one is taken for a misspelling of it.
constexpr int misspellingDistance = 2;

// Counts the insertions, deletions and substitutions that turn a into b, keeping just two rows of
// the table. While row i is computed, previous[j] is the cost of turning the first i - 1
// characters of a into the first j of b. Two swapped letters cost 2: "ulr" against "url" needs two
// substitutions, which is still within misspellingDistance.
int editDistance(const QString &a, const QString &b)
{
    QVector<int> previous(b.size() + 1);
    QVector<int> current(b.size() + 1);
    // Row zero: making j characters out of an empty text takes j insertions.
    std::iota(previous.begin(), previous.end(), 0);
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The swap left the last finished row in previous. For an empty a the loop never ran, and row
    // zero gives the length of b.
    return previous[b.size()];
}

// The known key an unknown one was most likely meant to be; empty when none is close.
QString nearestKnownKey(const QString &written)
{
    QString nearest;
    // Starting one above the limit means that only distances of 0 to 2 can win. On a tie the
    // earlier key of the table stays, unless the later one differs in case alone.
    int best = misspellingDistance + 1;
    for (const Key &setting : SettingsTable::keys()) {
        const QString &known = setting.name;
        const int distance = editDistance(written.toLower(), known.toLower());
        // A different case alone is the likeliest slip of all.
        if (distance < best || (distance == best && written.compare(known, Qt::CaseInsensitive) == 0)) {
            best = distance;
            nearest = known;
        }
    }
    return nearest;
}

// Case counts here, so "URL" is unknown although nearestKnownKey() then finds "url" at distance 0.
bool isKnownKey(const QString &key)
{
    const QVector<Key> &keys = SettingsTable::keys();
    return std::any_of(keys.cbegin(), keys.cend(), [&key](const Key &setting) { return key == setting.name; });
}

// The address as it may be shown: a password in it stays hidden.
QString shownUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    // An address without a password is returned exactly as written, so that a message quotes what
    // the installer will find in the file.
    return parsed.password().isEmpty() ? url : parsed.toDisplayString(QUrl::RemovePassword);
}

QString octalMode(uint mode)
{
    // The mask drops the file type bits: a regular file's 0100644 is shown as "0644".
    return QStringLiteral("%1").arg(mode & 0777, 4, 8, QLatin1Char('0'));
}

} // namespace

const QString ConfigurationReport::processingName = QStringLiteral("dedurur");

ConfigurationReport::ConfigurationReport() : m_filePath(Config::resolvePath(configurationPath()))
{
    checkFile();
    readSettings();
    checkValues();
}

QString ConfigurationReport::configurationPath()
{
    return SettingsTable::configurationPath(processingName);
}

QString ConfigurationReport::mask(const QString &secret)
{
    return secret.isEmpty() ? QString() : QStringLiteral("********");
}

QString ConfigurationReport::usedValue(const QString &key) const
{
    for (const Setting &setting : m_settings) {
        if (setting.key == key)
            return setting.usedValue;
    }
    // A key that is not in the list gives the same empty text as a setting that is empty, so
    // callers cannot tell the two apart.
    return QString();
}

void ConfigurationReport::checkFile()
{
    const QFileInfo file(m_filePath);
    if (!file.exists()) {
        m_problems << QStringLiteral("%1 does not exist: every setting takes its default").arg(m_filePath);
        return;
    }
    // Opening a FIFO or a device would block.
    if (!file.isFile()) {
        m_problems << QStringLiteral("%1 is not a regular file: every setting takes its default").arg(m_filePath);
        return;
    }
    // Opened only to learn whether reading works and, if not, the system's reason; the settings
    // are read later through Config.
    QFile reading(m_filePath);
    if (!reading.open(QIODevice::ReadOnly)) {
        m_problems << QStringLiteral("%1 cannot be read (%2): every setting takes its default")
                          .arg(m_filePath, reading.errorString());
        return;
    }
    struct stat status = {};
    // 077 covers all rights of group and others: mode 0640 leaves 040 and is reported, 0600 leaves
    // 0 and passes.
    if (::stat(QFile::encodeName(m_filePath).constData(), &status) == 0 && (status.st_mode & 077) != 0) {
        m_problems << QStringLiteral("%1 is open to others (mode %2) though it holds the client secret and the "
                                     "certificate password: make it owner-only with chmod 600")
                          .arg(m_filePath, octalMode(status.st_mode));
    }
}

void ConfigurationReport::readSettings()
{
    Config config;
    m_loaded = config.loadConfig(configurationPath(), processingName);
    // A missing or unreadable file also fails to load, but checkFile() has already reported it;
    // only a readable one is blamed on its section.
    if (!m_loaded && QFileInfo::exists(m_filePath) && QFileInfo(m_filePath).isReadable())
        m_problems << QStringLiteral("%1 has no [Main] section: every setting takes its default").arg(m_filePath);
    const QStringList writtenKeys = config.keys(processingName);

    for (const Key &known : SettingsTable::keys()) {
        Setting setting;
        setting.key = known.name;
        setting.secret = known.secret;
        setting.written = writtenKeys.contains(setting.key);
        // Filled in for a key missing from the file too, so test written before presenting this as
        // the file's text.
        setting.writtenValue = SettingsTable::text(config, processingName, known.setting);
        if (known.kind == SettingsTable::Kind::Text) {
            setting.usedValue = setting.writtenValue;
        } else {
            QString warning;
            setting.usedValue = QString::number(SettingsTable::number(config, processingName, known.setting, &warning));
            // The store hands back the default for text that is not a number, whatever the default is.
            const QString storeKey = SettingsTable::storeKey(processingName, known.setting);
            // Two reads with different defaults tell bad text from a real number. "abc" gives back
            // 0 and then 1, matching both tests; a written 0 gives 0 twice and a written 1 gives 1
            // twice, so each fails one of them.
            if (setting.written && config.getInt(storeKey, 0) == 0 && config.getInt(storeKey, 1) == 1) {
                m_problems << QStringLiteral("%1 = \"%2\" is not a whole number: the plugin uses %3")
                                  .arg(setting.key, setting.writtenValue, setting.usedValue);
            } else if (!warning.isEmpty()) {
                m_warnings << QStringLiteral("%1 = %2: the plugin uses %3 and logs \"%4\"")
                                  .arg(setting.key, setting.writtenValue, setting.usedValue, warning);
            }
        }
        m_settings << setting;
    }
    checkKeys(writtenKeys);
}

void ConfigurationReport::checkKeys(const QStringList &writtenKeys)
{
    for (const QString &key : writtenKeys) {
        if (isKnownKey(key))
            continue;
        const QString nearest = nearestKnownKey(key);
        if (nearest.isEmpty())
            m_problems << QStringLiteral("unknown key \"%1\": the plugin ignores it").arg(key);
        else
            m_problems << QStringLiteral("unknown key \"%1\": did you mean \"%2\"?").arg(key, nearest);
    }
}

void ConfigurationReport::checkValues()
{
    const QString url = usedValue(QStringLiteral("url"));
    if (QUrl(url, QUrl::TolerantMode).scheme() != QLatin1String("https"))
        m_problems << QStringLiteral("url \"%1\" is not an https address: the bank cannot be reached").arg(shownUrl(url));
    for (const Key &known : SettingsTable::keys()) {
        if (known.required && usedValue(known.name).isEmpty())
            m_problems << QStringLiteral("%1 is not set").arg(known.name);
    }
}

QJsonObject ConfigurationReport::toJson() const
{
    QJsonObject values;
    for (const Setting &setting : m_settings) {
        const QString shown = setting.key == QLatin1String("url") ? shownUrl(setting.usedValue) : setting.usedValue;
        // QJsonObject orders its keys by name, so the table's order is kept only in valueLines().
        // An unset secret stays empty instead of showing asterisks.
        values.insert(setting.key, setting.secret ? mask(shown) : shown);
    }
    return {
        {QStringLiteral("file"), m_filePath},
        {QStringLiteral("loaded"), m_loaded},
        {QStringLiteral("values"), values},
        {QStringLiteral("problems"), QJsonArray::fromStringList(m_problems)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(m_warnings)},
    };
}

QStringList ConfigurationReport::valueLines() const
{
    QStringList lines;
    for (const Setting &setting : m_settings) {
        const QString used = setting.key == QLatin1String("url") ? shownUrl(setting.usedValue) : setting.usedValue;
        QString line = QStringLiteral("%1 = %2").arg(setting.key, setting.secret ? mask(used) : used);
        // A missing key is marked as default before any comparison, since its stored text did not
        // come from the file. Secrets skip the second branch because it would print them unmasked.
        // For text settings both values are the same, so only a number can get the suffix: 900
        // written but 300 used ends in (written "900").
        if (!setting.written)
            line += QStringLiteral(" (default)");
        else if (!setting.secret && setting.writtenValue != setting.usedValue)
            line += QStringLiteral(" (written \"%1\")").arg(setting.writtenValue);
        lines << line;
    }
    return lines;
}
