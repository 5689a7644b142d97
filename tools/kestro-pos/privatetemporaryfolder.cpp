/*
 * Gives each run a folder of its own inside a per-user folder and points TMPDIR at it. A held
 * flock marks a run folder as in use: open() vets the user's folder, sweeps out run folders whose
 * lock is free, then makes and locks a new one. The destructor deletes that folder; after a kill
 * the kernel drops the lock, and a later start can sweep up what is left.
 */
#include "privatetemporaryfolder.h"

#include <QDir>
#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char lockName[] = "lock";
const char lockDraftName[] = "lock.new";

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// A lock that nobody holds: its run has ended, whether it cleaned up or was killed.
bool isAbandoned(const QString &runFolder)
{
    // O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO, and O_NOFOLLOW refuses
    // a symbolic link.
    const int lock = ::open(QFile::encodeName(runFolder + QLatin1Char('/') + QLatin1String(lockName)).constData(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Without a lock file the folder may belong to a start that has not reached its rename yet, so
    // it is left alone.
    if (lock < 0)
        return false;
    const bool abandoned = flock(lock, LOCK_EX | LOCK_NB) == 0;
    ::close(lock);
    return abandoned;
}

} // namespace

PrivateTemporaryFolder::PrivateTemporaryFolder() = default;

PrivateTemporaryFolder::~PrivateTemporaryFolder()
{
    // Negative when open() was not called or did not get as far as a held lock: there is no folder
    // to remove.
    if (m_lock < 0)
        return;
    QDir(m_runFolder).removeRecursively();
    ::close(m_lock);
}

bool PrivateTemporaryFolder::open()
{
    const QString userFolder = QStringLiteral("%1/kestro-pos-%2").arg(QDir::tempPath()).arg(getuid());
    const QByteArray userPath = QFile::encodeName(userFolder);
    // An existing folder is accepted here and judged by the checks below.
    if (mkdir(userPath.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return fail(QStringLiteral("cannot make the private temporary folder %1: %2").arg(userFolder, systemError(errno)));
    // Another user's folder, or one that others may enter or change, would hand them the certificate.
    struct stat status;
    // lstat() does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test.
    if (lstat(userPath.constData(), &status) != 0)
        return fail(QStringLiteral("cannot read the private temporary folder %1: %2").arg(userFolder, systemError(errno)));
    // Any group or other bit is refused: mode 0750 masked with 0077 leaves 0050, which is not
    // zero.
    if (!S_ISDIR(status.st_mode) || status.st_uid != getuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(QStringLiteral("the private temporary folder %1 is not a folder of this user's alone (mode 0700);"
                                   " remove it or mend it")
                        .arg(userFolder));

    removeLeftovers(userFolder);

    // mkdtemp() writes the chosen name over the X's in this buffer, which is then used for the
    // lock and for TMPDIR.
    QByteArray runTemplate = QFile::encodeName(userFolder + QStringLiteral("/run-XXXXXX"));
    if (!mkdtemp(runTemplate.data()))
        return fail(QStringLiteral("cannot make a temporary folder in %1: %2").arg(userFolder, systemError(errno)));
    if (!lockRun(QFile::decodeName(runTemplate)))
        return false;
    // Set last: QDir::tempPath() reads TMPDIR, and the user's folder has to be worked out from the
    // earlier value.
    qputenv("TMPDIR", runTemplate);
    return true;
}

bool PrivateTemporaryFolder::fail(const QString &error)
{
    m_error = error;
    return false;
}

void PrivateTemporaryFolder::removeLeftovers(const QString &userFolder) const
{
    const QDir folder(userFolder);
    const QStringList runs = folder.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString &run : runs) {
        const QString runFolder = folder.filePath(run);
        if (isAbandoned(runFolder))
            QDir(runFolder).removeRecursively();
    }
}

// The lock gets its name only once it is held, so that a start running at the same time never takes it for abandoned.
bool PrivateTemporaryFolder::lockRun(const QString &runFolder)
{
    const QByteArray draft = QFile::encodeName(runFolder + QLatin1Char('/') + QLatin1String(lockDraftName));
    m_lock = ::open(draft.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The flock belongs to the open file, not to its name, so it survives the rename.
    if (m_lock < 0 || flock(m_lock, LOCK_EX) != 0
        || rename(draft.constData(), QFile::encodeName(runFolder + QLatin1Char('/') + QLatin1String(lockName)).constData()) != 0) {
        // Saved first, because the clean-up calls below may overwrite errno.
        const int error = errno;
        QDir(runFolder).removeRecursively();
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
        return fail(QStringLiteral("cannot lock the temporary folder %1: %2").arg(runFolder, systemError(error)));
    }
    m_runFolder = runFolder;
    return true;
}
