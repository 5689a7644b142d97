#include "log4qt/writerappender.h"

#include <QDateTime>
#include <QMutexLocker>

#include <fcntl.h>
#include <unistd.h>

namespace Log4Qt {

namespace {

QByteArray formatLine(const LoggingEvent &event)
{
    const QString line = QStringLiteral("%1 %2 %3 %4\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  event.level().toString(), event.loggerName(), event.message());
    return line.toUtf8();
}

} // namespace

WriterAppender::WriterAppender()
{
    openStandardError();
}

WriterAppender::WriterAppender(const QString &filePath)
{
    if (openFile(filePath))
        return;
    openStandardError();
    append(LoggingEvent(QStringLiteral("root"), Level::ERROR_INT,
                        QStringLiteral("Cannot open the log file %1; logging to standard error").arg(filePath)));
}

WriterAppender::~WriterAppender() = default;

void WriterAppender::openStandardError()
{
    m_device.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

bool WriterAppender::openFile(const QString &filePath)
{
    // Log lines may carry order and terminal data, so a new log file is
    // created for its owner only; QFile cannot set the mode at creation.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!m_device.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void WriterAppender::append(const LoggingEvent &event)
{
    const QByteArray line = formatLine(event);
    QMutexLocker locker(&m_mutex);
    m_device.write(line);
}

} // namespace Log4Qt
