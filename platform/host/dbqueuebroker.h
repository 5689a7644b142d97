#ifndef DBQUEUEBROKER_H
#define DBQUEUEBROKER_H

#include "queuedmessage.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QSqlDatabase;
class QSqlQuery;

/*
 * The host's persistent message queue. A payment system hands it a descriptor
 * of work to do later (for example a cancellation to send once the bank can be
 * reached); the host's sender reads the pending messages back and marks each
 * delivered or failed. Messages live in an SQLite database and survive the
 * process being killed right after enqueueMessage returns.
 *
 * The database is the path given to the constructor, or KESTRO_QUEUE_DB, or
 * "queue.sqlite" in the application's data directory. Its file is readable by
 * its owner only, since a descriptor carries credentials. A database that
 * cannot be opened or written makes the operations return false and leaves an
 * error line in the "dbqueuebroker" log.
 */
class DBQueueBroker
{
public:
    DBQueueBroker();
    explicit DBQueueBroker(const QString &databasePath);
    virtual ~DBQueueBroker();

    DBQueueBroker(const DBQueueBroker &) = delete;
    DBQueueBroker &operator=(const DBQueueBroker &) = delete;

    virtual bool enqueueMessage(const QString &processing, const QMap<QString, QVariant> &descriptor,
                                const QString &text);

    QString getDatabasePath() const;
    QList<QueuedMessage> getPendingMessages() const;
    bool getMessage(qint64 id, QueuedMessage &message) const;
    bool markDelivered(qint64 id);
    bool markFailed(qint64 id, const QString &reason);

private:
    bool openDatabase() const;
    bool createSchema(QSqlDatabase &database) const;
    int write(const QString &statement, const QVariantList &values);
    bool readMessage(const QSqlQuery &query, QueuedMessage &message) const;

    QString m_databasePath;
    QString m_connectionName;
};

#endif // DBQUEUEBROKER_H
