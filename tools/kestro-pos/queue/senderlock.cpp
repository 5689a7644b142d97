#include "queue/senderlock.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using FileKey = QPair<quint64, quint64>;

FileKey keyOf(const struct stat &status)
{
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

// The descriptor of each database file locked so far, by device and inode, never closed (see the header).
QHash<FileKey, int> &openDescriptors()
{
    static QHash<FileKey, int> descriptors;
    return descriptors;
}

// The files whose lock a SenderLock of this process holds: the kernel lets one descriptor lock again.
QSet<int> &heldDescriptors()
{
    static QSet<int> held;
    return held;
}

// The process that holds the lock of the file, from the system's list of locks; 0 when it is not found there.
qint64 holderOf(const struct stat &status)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray file = QByteArray::number(major(status.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(status.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(status.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(5) == file)
            return fields.at(4).toLongLong();
    }
    return 0;
}

QString busyText(qint64 pid)
{
    return QStringLiteral("another sender (process %1) is delivering this queue")
        .arg(pid > 0 ? QString::number(pid) : QStringLiteral("unknown"));
}

} // namespace

SenderLock::SenderLock(const QString &databasePath) : m_databasePath(databasePath)
{
}

SenderLock::~SenderLock()
{
    if (m_descriptor < 0)
        return;
    heldDescriptors().remove(m_descriptor);
    ::flock(m_descriptor, LOCK_UN);
}

bool SenderLock::tryLock()
{
    const QByteArray name = QFile::encodeName(m_databasePath);
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        m_errorString = QStringLiteral("cannot open %1: %2").arg(m_databasePath, qt_error_string(errno));
        return false;
    }
    int descriptor = openDescriptors().value(keyOf(status), -1);
    if (descriptor < 0) {
        descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            m_errorString = QStringLiteral("cannot open %1: %2").arg(m_databasePath, qt_error_string(errno));
            return false;
        }
        // The name may lead to another file by now; the descriptor's own file is the one locked.
        struct stat opened;
        if (::fstat(descriptor, &opened) == 0)
            status = opened;
        openDescriptors().insert(keyOf(status), descriptor);
    }
    if (heldDescriptors().contains(descriptor)) {
        m_errorString = busyText(::getpid());
        return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_errorString = error == EWOULDBLOCK
            ? busyText(holderOf(status))
            : QStringLiteral("cannot lock %1: %2").arg(m_databasePath, qt_error_string(error));
        return false;
    }
    heldDescriptors().insert(descriptor);
    m_descriptor = descriptor;
    return true;
}
