/*
 * Translates severities to names and back through one table, so both directions agree.
 */
#include "log4qt/level.h"

namespace Log4Qt {

namespace {

struct LevelName
{
    Level::Value value;
    const char *name;
};

constexpr LevelName levelNames[] = {
    {Level::ALL_INT, "ALL"},
    {Level::DEBUG_INT, "DEBUG"},
    {Level::INFO_INT, "INFO"},
    {Level::WARN_INT, "WARN"},
    {Level::ERROR_INT, "ERROR"},
    {Level::OFF_INT, "OFF"},
};

} // namespace

QString Level::toString() const
{
    for (const LevelName &entry : levelNames) {
        if (entry.value == m_value)
            return QLatin1String(entry.name);
    }
    // A value without a table entry is written as its number.
    return QString::number(m_value);
}

// Like the real library, an unknown name gives DEBUG and clears *ok.
Level Level::fromString(const QString &name, bool *ok)
{
    // Blanks around the name and its case do not matter: " Warn " gives WARN_INT.
    const QString wanted = name.trimmed();
    for (const LevelName &entry : levelNames) {
        if (wanted.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            if (ok)
                *ok = true;
            return entry.value;
        }
    }
    // An empty name ends here too; only ok tells this DEBUG from a matched one.
    if (ok)
        *ok = false;
    return DEBUG_INT;
}

} // namespace Log4Qt
