/*
 * Wraps a numeric severity that loggers compare with an appender's threshold.
 */
#ifndef LOG4QT_LEVEL_H
#define LOG4QT_LEVEL_H

#include <QString>

namespace Log4Qt {

// The severity of a log line, ordered as Log4Qt orders it.
class Level
{
public:
    // The comparisons use these numbers, so they must rise with severity: WARN (150) passes a
    // threshold of INFO (128), DEBUG (96) does not.
    enum Value {
        ALL_INT = 32,
        DEBUG_INT = 96,
        INFO_INT = 128,
        WARN_INT = 150,
        ERROR_INT = 182,
        OFF_INT = 255,
    };

    // Not explicit, so that a bare Value converts where a Level is expected.
    Level(Value value = DEBUG_INT) : m_value(value) {}

    Value value() const { return m_value; }
    QString toString() const;
    static Level fromString(const QString &name, bool *ok = nullptr);

    bool operator==(const Level &other) const { return m_value == other.m_value; }
    bool operator!=(const Level &other) const { return m_value != other.m_value; }
    bool operator<(const Level &other) const { return m_value < other.m_value; }
    bool operator>=(const Level &other) const { return m_value >= other.m_value; }

private:
    Value m_value;
};

} // namespace Log4Qt

#endif // LOG4QT_LEVEL_H
