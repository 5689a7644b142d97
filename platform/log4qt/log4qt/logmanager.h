#ifndef LOG4QT_LOGMANAGER_H
#define LOG4QT_LOGMANAGER_H

#include <QString>

namespace Log4Qt {

class Logger;

/*
 * Hands out one process-wide logger per name, never deleted. The root logger
 * writes to standard error, or to the file named by KESTRO_LOG_FILE, lines at
 * or above KESTRO_LOG_LEVEL (debug, info, warn, error; info when unset, and
 * when it names none of them, which the root logger then says at warn level).
 */
class LogManager
{
public:
    static Logger *logger(const QString &name);
    static Logger *rootLogger();

    static constexpr char levelVariable[] = "KESTRO_LOG_LEVEL";
    static constexpr char fileVariable[] = "KESTRO_LOG_FILE";
};

} // namespace Log4Qt

#endif // LOG4QT_LOGMANAGER_H
