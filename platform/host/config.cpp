#include "config.h"

#include "singleton.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The host library owns the one definition of its instance pointer that every
// plugin of the process binds to.
template class Singleton<Config>;

namespace {

const QString mainSection = QStringLiteral("Main");

QHash<QString, QString> &substitutes()
{
    static QHash<QString, QString> paths;
    return paths;
}
// Far more than any configuration holds; it keeps a device or a runaway file from being read whole.
const qint64 maximumFileSize = 1024 * 1024;

// Opened without blocking, so that a FIFO cannot hold the caller; only a regular file of a sane
// size is read. False when the path is anything else or cannot be read.
bool readRegularFile(const QString &path, QByteArray *contents)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    QFile file;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileSize
        || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    *contents = file.read(maximumFileSize + 1);
    return contents->size() <= maximumFileSize;
}

bool isSectionHeader(const QString &line)
{
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

bool isComment(const QString &line)
{
    return line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'));
}

// Every split overload that Qt 5.12 exported is deprecated from 5.15 on, and the
// ones that replace them are 5.15's own; so the text is cut by hand.
QStringList lines(const QString &text)
{
    QStringList result;
    int start = 0;
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), start)) {
        result.append(text.mid(start, end - start));
        start = end + 1;
    }
    result.append(text.mid(start));
    return result;
}

// Quotes let a value keep blanks at its ends; everything else is taken as written.
QString unquoted(const QString &value)
{
    const QChar quote = QLatin1Char('"');
    if (value.size() >= 2 && value.startsWith(quote) && value.endsWith(quote))
        return value.mid(1, value.size() - 2);
    return value;
}

QHash<QString, QString> mainSectionValues(const QString &text, bool *found)
{
    QHash<QString, QString> values;
    bool inMain = false;
    *found = false;
    for (const QString &rawLine : lines(text)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || isComment(line))
            continue;
        if (isSectionHeader(line)) {
            inMain = line.mid(1, line.size() - 2).trimmed() == mainSection;
            *found = *found || inMain;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inMain || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!key.isEmpty())
            values.insert(key, unquoted(line.mid(equals + 1).trimmed()));
    }
    return values;
}

} // namespace

Config::Config() = default;

Config::~Config() = default;

bool Config::loadConfig(const QString &filePath, const QString &name)
{
    QByteArray contents;
    if (!readRegularFile(resolvePath(filePath), &contents))
        return false;
    bool found = false;
    const QHash<QString, QString> values = mainSectionValues(QString::fromUtf8(contents), &found);
    if (!found)
        return false;

    for (const QString &key : m_keysByName.take(name))
        m_values.remove(key);
    const QString prefix = name + QStringLiteral(".Main:");
    QStringList &keys = m_keysByName[name];
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        keys.append(prefix + it.key());
        m_values.insert(keys.last(), it.value());
    }
    return true;
}

QString Config::getString(const QString &key, const QString &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

int Config::getInt(const QString &key, int defaultValue) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return defaultValue;
    bool ok = false;
    const int value = it.value().trimmed().toInt(&ok, 10);
    return ok ? value : defaultValue;
}

QStringList Config::keys(const QString &name) const
{
    const QString prefix = name + QStringLiteral(".Main:");
    QStringList keys;
    for (const QString &key : m_keysByName.value(name))
        keys.append(key.mid(prefix.size()));
    keys.sort();
    return keys;
}

QString Config::resolvePath(const QString &path)
{
    const QHash<QString, QString> &replaced = substitutes();
    const auto substitute = replaced.constFind(path);
    if (substitute != replaced.cend())
        return substitute.value();
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty() || !QDir::isAbsolutePath(path))
        return path;
    return root + path;
}

void Config::substitute(const QString &path, const QString &file)
{
    substitutes().insert(path, file);
}
