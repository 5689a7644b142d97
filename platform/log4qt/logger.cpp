/*
 * Passes each line from the called logger up through its parents, and each logger on the way hands
 * it to those of its own appenders whose threshold admits it. A logger's mutex guards its appender
 * list alone.
 */
#include "log4qt/logger.h"

#include "log4qt/loggingevent.h"

#include <QMutexLocker>

namespace Log4Qt {

Logger::Logger(const QString &name, Logger *parent) : m_name(name), m_parent(parent) {}

void Logger::addAppender(const AppenderSharedPtr &appender)
{
    QMutexLocker locker(&m_mutex);
    // Null is refused because dispatch and hasAppenderFor dereference every entry; a duplicate
    // would receive each line twice.
    if (appender && !m_appenders.contains(appender))
        m_appenders.append(appender);
}

void Logger::removeAppender(const AppenderSharedPtr &appender)
{
    QMutexLocker locker(&m_mutex);
    m_appenders.removeAll(appender);
}

QList<AppenderSharedPtr> Logger::appenders() const
{
    QMutexLocker locker(&m_mutex);
    return m_appenders;
}

void Logger::log(Level level, const QString &message) const
{
    // The event keeps the called logger's name, even where a parent's appender writes it.
    const LoggingEvent event(m_name, level, message);
    for (const Logger *logger = this; logger; logger = logger->m_parent)
        logger->dispatch(event);
}

// Applies the same threshold test as dispatch, along the same chain, so the two must change
// together.
bool Logger::isEnabledFor(Level level) const
{
    for (const Logger *logger = this; logger; logger = logger->m_parent) {
        if (logger->hasAppenderFor(level))
            return true;
    }
    return false;
}

bool Logger::hasAppenderFor(Level level) const
{
    QMutexLocker locker(&m_mutex);
    for (const AppenderSharedPtr &appender : m_appenders) {
        if (level >= appender->threshold())
            return true;
    }
    return false;
}

void Logger::dispatch(const LoggingEvent &event) const
{
    // The appenders run outside the lock, so that one of them may log or
    // change this logger's appenders without deadlocking.
    QList<AppenderSharedPtr> appenders;
    {
        QMutexLocker locker(&m_mutex);
        // The copied shared pointers keep an appender alive for this line even if removeAppender
        // drops it meanwhile.
        appenders = m_appenders;
    }
    for (const AppenderSharedPtr &appender : qAsConst(appenders)) {
        if (event.level() >= appender->threshold())
            appender->append(event);
    }
}

} // namespace Log4Qt
