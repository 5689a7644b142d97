#include "log4qt/logmanager.h"

#include "log4qt/logger.h"
#include "log4qt/writerappender.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace Log4Qt {

namespace {

const Level defaultThreshold = Level::INFO_INT;

// The threshold the variable names; the default, and *unknown set, when it names none of the four levels.
Level thresholdFromEnvironment(bool *unknown)
{
    const QString name = qEnvironmentVariable(LogManager::levelVariable);
    bool ok = false;
    const Level level = Level::fromString(name, &ok);
    const bool named = level == Level::DEBUG_INT || level == Level::INFO_INT || level == Level::WARN_INT
        || level == Level::ERROR_INT;
    *unknown = !name.isEmpty() && !(ok && named);
    return ok && named ? level : defaultThreshold;
}

AppenderSharedPtr appenderFromEnvironment(Level threshold)
{
    const QString filePath = qEnvironmentVariable(LogManager::fileVariable);
    const AppenderSharedPtr appender = filePath.isEmpty() ? AppenderSharedPtr(new WriterAppender)
                                                          : AppenderSharedPtr(new WriterAppender(filePath));
    appender->setThreshold(threshold);
    return appender;
}

struct Registry
{
    QMutex mutex;
    QHash<QString, Logger *> loggers;
};

// Never destroyed, so that code running during static destruction can still log.
Registry *registry()
{
    static Registry *const instance = new Registry;
    return instance;
}

} // namespace

Logger *LogManager::rootLogger()
{
    static Logger *const root = [] {
        Logger *const logger = new Logger(QStringLiteral("root"), nullptr);
        bool unknown = false;
        logger->addAppender(appenderFromEnvironment(thresholdFromEnvironment(&unknown)));
        // A misspelt level would otherwise hide, or flood, lines without a word of why.
        if (unknown)
            logger->warn(QLatin1String(LogManager::levelVariable) + QLatin1Char('=')
                         + qEnvironmentVariable(LogManager::levelVariable)
                         + QStringLiteral(" is none of debug, info, warn and error; ")
                         + defaultThreshold.toString().toLower() + QStringLiteral(" is used"));
        return logger;
    }();
    return root;
}

Logger *LogManager::logger(const QString &name)
{
    Logger *const root = rootLogger();
    Registry *const loggers = registry();
    QMutexLocker locker(&loggers->mutex);
    Logger *&logger = loggers->loggers[name];
    if (!logger)
        logger = new Logger(name, root);
    return logger;
}

} // namespace Log4Qt
