#include "log4qt/logmanager.h"

#include "log4qt/logger.h"
#include "log4qt/writerappender.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace Log4Qt {

namespace {

Level thresholdFromEnvironment()
{
    bool ok = false;
    const Level level = Level::fromString(qEnvironmentVariable(LogManager::levelVariable), &ok);
    const bool named = level == Level::DEBUG_INT || level == Level::INFO_INT || level == Level::WARN_INT
        || level == Level::ERROR_INT;
    return ok && named ? level : Level(Level::INFO_INT);
}

AppenderSharedPtr appenderFromEnvironment()
{
    const QString filePath = qEnvironmentVariable(LogManager::fileVariable);
    const AppenderSharedPtr appender = filePath.isEmpty() ? AppenderSharedPtr(new WriterAppender)
                                                          : AppenderSharedPtr(new WriterAppender(filePath));
    appender->setThreshold(thresholdFromEnvironment());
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
        logger->addAppender(appenderFromEnvironment());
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
