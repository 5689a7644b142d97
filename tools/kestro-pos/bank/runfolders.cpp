#include "bank/runfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace {

const QString prefix = QStringLiteral("kestro-pos-");

// A run lives while its process does; one whose id went to another process is taken as living.
bool hasEnded(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QString RunFolders::templateOfThisRun()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("%1%2-XXXXXX").arg(prefix).arg(QCoreApplication::applicationPid()));
}

int RunFolders::removeLeftovers()
{
    static const QRegularExpression name(QRegularExpression::anchoredPattern(prefix + QStringLiteral("(\\d+)-\\w{6}")));
    int removed = 0;
    const QFileInfoList candidates =
        QDir(QDir::tempPath()).entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : candidates) {
        const QRegularExpressionMatch match = name.match(folder.fileName());
        // Only real folders of this user: a link or another's folder is left alone.
        if (!match.hasMatch() || folder.isSymLink() || folder.ownerId() != ::getuid()
            || !hasEnded(match.captured(1).toLongLong()))
            continue;
        if (QDir(folder.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}
