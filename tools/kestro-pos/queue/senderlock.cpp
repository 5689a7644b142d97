#include "queue/senderlock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SenderLock::SenderLock(const QString &databasePath) : m_path(databasePath + QStringLiteral(".sender-lock"))
{
}

SenderLock::~SenderLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool SenderLock::tryLock()
{
    const QByteArray name = QFile::encodeName(m_path);
    m_descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (m_descriptor < 0) {
        m_errorString = QStringLiteral("cannot open %1: %2").arg(m_path, qt_error_string(errno));
        return false;
    }
    if (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char holder[32] = {};
        const ssize_t size = ::pread(m_descriptor, holder, sizeof(holder) - 1, 0);
        bool known = false;
        const qint64 pid = QByteArray(holder, int(qMax<ssize_t>(size, 0))).trimmed().toLongLong(&known);
        m_errorString = error == EWOULDBLOCK
            ? QStringLiteral("another sender (process %1) is delivering this queue")
                  .arg(known ? QString::number(pid) : QStringLiteral("unknown"))
            : QStringLiteral("cannot lock %1: %2").arg(m_path, qt_error_string(error));
        ::close(m_descriptor);
        m_descriptor = -1;
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_descriptor, 0) != 0 || ::pwrite(m_descriptor, pid.constData(), size_t(pid.size()), 0) < 0) {
        m_errorString = QStringLiteral("cannot write %1: %2").arg(m_path, qt_error_string(errno));
        return false;
    }
    return true;
}
