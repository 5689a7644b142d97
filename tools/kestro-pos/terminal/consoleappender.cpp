/*
 * Formats a logging event as one line and passes it to the console.
 */
#include "terminal/consoleappender.h"

#include "terminal/console.h"

#include <QDateTime>

ConsoleAppender::ConsoleAppender(Console &console) : m_console(console)
{
}

void ConsoleAppender::append(const Log4Qt::LoggingEvent &event)
{
    // The four-argument arg() substitutes everything in one pass, so a "%1" inside a message is
    // kept as text.
    m_console.log(QStringLiteral("%1 %2 %3 %4")
                      .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), event.level().toString(),
                           event.loggerName(), event.message()));
}
