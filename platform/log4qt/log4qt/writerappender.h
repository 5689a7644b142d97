#ifndef LOG4QT_WRITERAPPENDER_H
#define LOG4QT_WRITERAPPENDER_H

#include "log4qt/appender.h"

#include <QFile>
#include <QMutex>

namespace Log4Qt {

/*
 * Writes each line as UTF-8 text to a file or to standard error, as
 * "time level logger message" with the time in ISO 8601 UTC. Control
 * characters of the logger name and the message are written as escapes
 * ("\n", "\r", "\t", "\x1b"), so that every event is one line.
 */
class WriterAppender : public Appender
{
public:
    // Writes to standard error.
    WriterAppender();
    // Appends to the file at filePath, creating it readable by its owner only;
    // falls back to standard error when it cannot be opened.
    explicit WriterAppender(const QString &filePath);
    ~WriterAppender() override;

    void append(const LoggingEvent &event) override;

private:
    Q_DISABLE_COPY(WriterAppender)

    void openStandardError();
    bool openFile(const QString &filePath);

    QMutex m_mutex;
    QFile m_device;
};

} // namespace Log4Qt

#endif // LOG4QT_WRITERAPPENDER_H
