#ifndef SENDERLOCK_H
#define SENDERLOCK_H

#include <QString>

/*
 * The one sender of a queue database at a time: an exclusive lock on the
 * database file itself, held for a whole delivery run (or while a message is
 * dropped or retried). Being the file's own, it is met by every name of the
 * database: a symbolic link, a path through "..", a hard link or a bind mount.
 * The kernel lets go of it when its holder ends in any way, a kill included, so
 * a run that died never blocks the next one and a live one is never taken
 * over. The holder's process id is found among the system's locks, for the
 * line that tells who is busy.
 *
 * The lock's descriptor stays open until the process ends: closing any
 * descriptor of a file drops every record lock that the process holds on it,
 * and SQLite keeps its own on the database.
 */
class SenderLock
{
public:
    explicit SenderLock(const QString &databasePath);
    ~SenderLock();

    SenderLock(const SenderLock &) = delete;
    SenderLock &operator=(const SenderLock &) = delete;

    // False when another holder has the lock, or the database file cannot be used; see errorString().
    bool tryLock();
    QString errorString() const { return m_errorString; }

private:
    const QString m_databasePath;
    int m_descriptor = -1;
    QString m_errorString;
};

#endif // SENDERLOCK_H
