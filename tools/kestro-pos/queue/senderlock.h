#ifndef SENDERLOCK_H
#define SENDERLOCK_H

#include <QString>

/*
 * The one sender of a queue database at a time: an exclusive lock on a file
 * beside the database, held for a whole delivery run (or while a message is
 * dropped). The kernel lets go of it when its holder ends in any way, a kill
 * included, so a run that died never blocks the next one and a live one is
 * never taken over. The file holds the holder's process id, for the line that
 * tells who is busy.
 */
class SenderLock
{
public:
    explicit SenderLock(const QString &databasePath);
    ~SenderLock();

    SenderLock(const SenderLock &) = delete;
    SenderLock &operator=(const SenderLock &) = delete;

    // False when another process holds the lock, or the file cannot be used; see errorString().
    bool tryLock();
    QString errorString() const { return m_errorString; }
    QString path() const { return m_path; }

private:
    const QString m_path;
    int m_descriptor = -1;
    QString m_errorString;
};

#endif // SENDERLOCK_H
