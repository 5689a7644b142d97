/*
 * Carries one log line from a logger to its appenders: logger name, level and finished text, fixed
 * at construction. It holds no time; an appender that prints one must take it itself.
 */
#ifndef LOG4QT_LOGGINGEVENT_H
#define LOG4QT_LOGGINGEVENT_H

#include "log4qt/level.h"

#include <QString>

namespace Log4Qt {

// One line written through a logger.
class LoggingEvent
{
public:
    LoggingEvent(const QString &loggerName, Level level, const QString &message)
        : m_loggerName(loggerName), m_level(level), m_message(message) {}

    QString loggerName() const { return m_loggerName; }
    Level level() const { return m_level; }
    QString message() const { return m_message; }

private:
    QString m_loggerName;
    Level m_level;
    QString m_message;
};

} // namespace Log4Qt

#endif // LOG4QT_LOGGINGEVENT_H
