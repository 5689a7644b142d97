#ifndef LOG4QT_LOGGER_H
#define LOG4QT_LOGGER_H

#include "log4qt/appender.h"
#include "log4qt/level.h"

#include <QList>
#include <QMutex>
#include <QString>

namespace Log4Qt {

/*
 * A named logger. Lines go to the logger's own appenders and to those of the
 * root logger. A message may carry "%1", "%2"... filled from the arguments with
 * QString::arg, as the real library's Logger offers.
 */
class Logger
{
public:
    QString name() const { return m_name; }

    void addAppender(const AppenderSharedPtr &appender);
    void removeAppender(const AppenderSharedPtr &appender);
    QList<AppenderSharedPtr> appenders() const;

    void log(Level level, const QString &message) const;

    // True when a line of the level would reach an appender, so that a caller can skip building one that none takes.
    bool isEnabledFor(Level level) const;
    bool isDebugEnabled() const { return isEnabledFor(Level::DEBUG_INT); }

    void debug(const QString &message) const { log(Level::DEBUG_INT, message); }
    void info(const QString &message) const { log(Level::INFO_INT, message); }
    void warn(const QString &message) const { log(Level::WARN_INT, message); }
    void error(const QString &message) const { log(Level::ERROR_INT, message); }

    template <typename... Args>
    void debug(const QString &message, const Args &...args) const { log(Level::DEBUG_INT, format(message, args...)); }
    template <typename... Args>
    void info(const QString &message, const Args &...args) const { log(Level::INFO_INT, format(message, args...)); }
    template <typename... Args>
    void warn(const QString &message, const Args &...args) const { log(Level::WARN_INT, format(message, args...)); }
    template <typename... Args>
    void error(const QString &message, const Args &...args) const { log(Level::ERROR_INT, format(message, args...)); }

private:
    friend class LogManager;
    explicit Logger(const QString &name, Logger *parent);
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    static QString format(const QString &message) { return message; }
    template <typename T, typename... Rest>
    static QString format(const QString &message, const T &first, const Rest &...rest)
    {
        return format(message.arg(first), rest...);
    }

    void dispatch(const LoggingEvent &event) const;
    bool hasAppenderFor(Level level) const;

    const QString m_name;
    Logger *const m_parent;
    mutable QMutex m_mutex;
    QList<AppenderSharedPtr> m_appenders;
};

} // namespace Log4Qt

#endif // LOG4QT_LOGGER_H
