#ifndef LOG4QT_LISTAPPENDER_H
#define LOG4QT_LISTAPPENDER_H

#include "log4qt/appender.h"

#include <QList>
#include <QMutex>

namespace Log4Qt {

// Keeps every line it receives in memory, so that tests can read what was logged.
class ListAppender : public Appender
{
public:
    void append(const LoggingEvent &event) override;

    QList<LoggingEvent> list() const;
    void clearList();

private:
    mutable QMutex m_mutex;
    QList<LoggingEvent> m_list;
};

} // namespace Log4Qt

#endif // LOG4QT_LISTAPPENDER_H
