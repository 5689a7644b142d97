#ifndef LOG4QT_APPENDER_H
#define LOG4QT_APPENDER_H

#include "log4qt/level.h"
#include "log4qt/loggingevent.h"

#include <QSharedPointer>

namespace Log4Qt {

// A destination of log lines; lines below its threshold are not passed to it.
class Appender
{
public:
    virtual ~Appender();

    Level threshold() const { return m_threshold; }
    void setThreshold(Level level) { m_threshold = level; }

    virtual void append(const LoggingEvent &event) = 0;

private:
    Level m_threshold = Level::ALL_INT;
};

using AppenderSharedPtr = QSharedPointer<Appender>;

} // namespace Log4Qt

#endif // LOG4QT_APPENDER_H
