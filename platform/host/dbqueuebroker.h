#ifndef DBQUEUEBROKER_H
#define DBQUEUEBROKER_H

#include "kestrohostglobal.h"
#include "queuedmessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSharedPointer>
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
 * "queue.sqlite" in the application's data directory, or, when that cannot be
 * made or written (a system user without a home folder), in the state folder
 * (KESTRO_STATE_DIR, /var/lib/kestro-pos by default) if that one can. Its
 * file is readable by its owner only, since a descriptor carries credentials.
 * A database that cannot be opened or written makes the operations return
 * false and leaves an error line in the "dbqueuebroker" log.
 *
 * A sender reads the pending messages in bounded batches (readPending), which
 * tell a damaged message and a damaged database apart from an empty queue. It
 * notes what it is about to send before a request that moves money
 * (markSending), so that a run taken up after a crash can tell from the bank
 * whether that request got through. Delivered messages are removed once they
 * are older than a retention period; a pending one never is. A message that
 * names a bank order (the "order_id" of its "orderStatus" request) is found by
 * that order without reading the others.
 */
class KESTROHOST_EXPORT DBQueueBroker
{
public:
    // The variable naming the database when the constructor is given none.
    static constexpr char databaseVariable[] = "KESTRO_QUEUE_DB";
    // The variable naming the state folder, the database's place when the data directory is not usable.
    static constexpr char stateFolderVariable[] = "KESTRO_STATE_DIR";
    static constexpr char defaultStateFolder[] = "/var/lib/kestro-pos";

    // The database of a broker made without a path; chosenBy says why there, for an operator.
    static QString defaultDatabasePath(QString *chosenBy = nullptr);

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

    // Gives up to limit pending messages whose id is above afterId, in id order,
    // damaged ones among them; false with the reason when the database cannot be read.
    bool readPending(qint64 afterId, int limit, QList<QueuedMessage> &messages, QString &failure) const;
    // Opens the database and checks every page of it; false with the reason for a damaged one.
    bool checkDatabase(QString &failure) const;
    // The id of the message that this broker's last successful enqueueMessage stored, 0 before any.
    qint64 lastEnqueuedId() const;
    // -1 when the database cannot be read.
    int countPending() const;
    bool markSending(qint64 id, const QByteArray &note);
    // Counts a failed attempt whose request the bank declined or that never went out: its sending note no longer holds.
    bool markNotSent(qint64 id, const QString &reason);
    // Removes the delivered messages delivered before the limit; gives how many, or -1.
    int removeDeliveredBefore(const QDateTime &limit);
    // Removes a message that is still pending; false for a delivered or unknown one.
    bool dropPending(qint64 id);
    // The pending messages of the processing about the bank order, by an index; none on a read error.
    QList<QueuedMessage> pendingForOrder(const QString &processing, const QString &orderId) const;

private:
    bool openDatabase() const;
    bool openDatabase(QString &failure) const;
    // what: "Cannot open the queue database", which the log line follows with the database and the failure.
    void logOpenFailure(const QString &what, const QString &failure) const;
    bool createSchema(QSqlDatabase &database, QString &failure) const;
    bool addMissingColumns(QSqlDatabase &database, QString &failure) const;
    int write(const QString &statement, const QVariantList &values);
    // The statement prepared on this broker's open connection; null, with the error logged, when it cannot be.
    QSharedPointer<QSqlQuery> prepared(const QString &statement, QString *failure) const;
    bool readMessage(const QSqlQuery &query, QueuedMessage &message) const;
    // The messages that the condition selects and that can be read back; none on a read error.
    QList<QueuedMessage> readableMessages(const QString &condition, const QVariantList &values) const;

    QString m_databasePath;
    QString m_connectionName;
    mutable QString m_loggedOpenFailure;
    // Each statement is prepared once for the connection's life rather than before every use.
    mutable QHash<QString, QSharedPointer<QSqlQuery>> m_statements;
};

#endif // DBQUEUEBROKER_H
