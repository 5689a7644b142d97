/*
 * Collects events under a mutex; readers get a copy of the list, which later appends and clears
 * leave unchanged.
 */
#include "log4qt/varia/listappender.h"

#include <QMutexLocker>

namespace Log4Qt {

void ListAppender::append(const LoggingEvent &event)
{
    QMutexLocker locker(&m_mutex);
    m_list.append(event);
}

QList<LoggingEvent> ListAppender::list() const
{
    QMutexLocker locker(&m_mutex);
    return m_list;
}

void ListAppender::clearList()
{
    QMutexLocker locker(&m_mutex);
    m_list.clear();
}

} // namespace Log4Qt
