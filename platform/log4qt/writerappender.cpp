#include "log4qt/writerappender.h"

#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace Log4Qt {

namespace {

bool isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code < 0xa0);
}

// A message may carry text from outside, such as a bank's error description:
// written as escapes, its control characters can neither split the line nor
// steer the terminal that shows it.
QString escapedControls(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (isControl(c))
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QByteArray formatLine(const LoggingEvent &event)
{
    const QChar blank = QLatin1Char(' ');
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + blank + event.level().toString()
                         + blank + escapedControls(event.loggerName()) + blank + escapedControls(event.message())
                         + QLatin1Char('\n');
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
