#ifndef CONSOLEAPPENDER_H
#define CONSOLEAPPENDER_H

#include "log4qt/appender.h"

class Console;

/*
 * Log lines on standard error through the console, which clears its progress
 * line before a log line and escapes what the line carries. kestro-pos puts it
 * in place of the root logger's standard error writer for as long as the
 * console lives; a log file stays as it is.
 */
class ConsoleAppender : public Log4Qt::Appender
{
public:
    explicit ConsoleAppender(Console &console);

    void append(const Log4Qt::LoggingEvent &event) override;

private:
    Console &m_console;
};

#endif // CONSOLEAPPENDER_H
