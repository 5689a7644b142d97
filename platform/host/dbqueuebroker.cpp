/*
 * Stores each queued message as a row of one SQLite table, its descriptor serialised by
 * QDataStream into a blob. Almost every operation first calls openDatabase, so a database that
 * would not open is tried again at the next call. Changes go through write, which reuses the
 * statements cached by prepared; rows turn back into messages in readMessage. A row starts pending
 * and stays so through failed attempts until it is marked delivered or dropped. Const methods also
 * touch the connection and the mutable cache, and a Qt SQL connection belongs to the thread that
 * made it, so a broker must stay on one thread.
 */
#include "dbqueuebroker.h"

#include "singleton.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <QAtomicInteger>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The host library owns the one definition of the broker's instance pointer that every
// plugin of the process binds to.
template class Singleton<DBQueueBroker>;

namespace {

// Fixed so that a queue written by one build reads back in every later one.
const QDataStream::Version DescriptorStreamVersion = QDataStream::Qt_5_12;

// Serves both to create the database file and to narrow one that grants rights to group or others.
const mode_t OwnerOnly = S_IRUSR | S_IWUSR;

Log4Qt::Logger *logger()
{
    return Log4Qt::LogManager::logger(QStringLiteral("dbqueuebroker"));
}

// Qt registers connections by name for the whole process, and adding a name twice replaces the
// earlier connection. A number per broker keeps several brokers apart: the first gets
// "dbqueuebroker-0", the next "dbqueuebroker-1".
QString nextConnectionName()
{
    // Relaxed ordering is enough, because only the uniqueness of the number matters and no other
    // data is published with it.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("dbqueuebroker-%1").arg(counter.fetchAndAddRelaxed(1));
}

const QString databaseFileName = QStringLiteral("queue.sqlite");

// Whether the folder is there, made if need be, and the process may write in it.
bool usableFolder(const QString &folder)
{
    // mkpath also succeeds for a folder that already exists, so the last test is what rejects an
    // existing folder the process cannot write in.
    return !folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isWritable();
}

// Makes sure that a file is regular and grants nothing to group or others. Mode 0644 has the bits
// 0044 in the tested mask and becomes 0600; mode 0600 has none and is left alone. With mustExist
// false a missing file counts as success.
bool restrictToOwner(const QByteArray &name, bool mustExist, QString &failure)
{
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        // Only absence is excused; an optional file that cannot be examined for another reason is
        // still a failure.
        if (!mustExist && errno == ENOENT)
            return true;
        failure = qt_error_string(errno);
        return false;
    }
    // Tested before the mode is changed, so that a folder or device at this path keeps its rights.
    if (!S_ISREG(status.st_mode)) {
        failure = QStringLiteral("not a regular file");
        return false;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(name.constData(), OwnerOnly) != 0) {
        failure = qt_error_string(errno);
        return false;
    }
    return true;
}

/*
 * SQLite would create a missing database with the process's umask, and a
 * descriptor carries credentials, so the file is made owner-only before SQLite
 * ever opens it. SQLite gives its write-ahead log and index the database's own
 * mode; ones left behind with wider rights are tightened too.
 */
bool prepareOwnerOnlyFile(const QString &path, QString &failure)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL joins the existence test and the creation in one step. Success means a new file that
    // had narrow rights from its first moment; EEXIST means an earlier file, whose rights must be
    // checked. The new file stays empty, which SQLite accepts as an empty database.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnerOnly);
    if (descriptor >= 0) {
        ::close(descriptor);
    } else if (errno != EEXIST) {
        failure = qt_error_string(errno);
        return false;
    } else if (!restrictToOwner(name, true, failure)) {
        return false;
    }
    // SQLite keeps these side files only at times, so their absence is normal. They hold the same
    // message data as the database and need the same rights.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (!restrictToOwner(name + suffix, false, failure))
            return false;
    }
    return true;
}

// The stream version set here must equal the one in deserializeDescriptor, or stored blobs would
// not read back.
QByteArray serializeDescriptor(const QMap<QString, QVariant> &descriptor)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setVersion(DescriptorStreamVersion);
    stream << descriptor;
    return blob;
}

// Reads into a local map, so the caller's descriptor changes only when the whole blob was sound.
bool deserializeDescriptor(const QByteArray &blob, QMap<QString, QVariant> &descriptor)
{
    QDataStream stream(blob);
    stream.setVersion(DescriptorStreamVersion);
    QMap<QString, QVariant> read;
    // QDataStream reserves room for a list before reading it, so a damaged
    // count throws here instead of failing the stream.
    try {
        stream >> read;
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Bytes left over count as damage just as a short blob does: both mean that the reading did
    // not match what was written. An empty blob fails here too, since even an empty map is written
    // with its count.
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return false;
    descriptor = read;
    return true;
}

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

// Times are always stored in UTC and in one layout, so that comparing the texts compares the
// times; removeDeliveredBefore relies on this. Noon at an offset of +3 hours is stored as
// 09:00:00.000Z. An invalid time gives an empty text.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// readMessage picks these columns by position, from id at 0 to sending_since at 10, so a new one
// belongs at the end and must be read there. The closing blank lets a WHERE clause be appended
// directly.
const QString selectedColumns = QStringLiteral("SELECT id, processing, descriptor, text, state, attempts, last_error, "
                                               "created, delivered, sending_note, sending_since FROM messages ");

// Columns that later versions added; a queue written before them gains them empty.
const QList<QPair<QString, QString>> addedColumns = {
    {QStringLiteral("delivered"), QStringLiteral("TEXT")},
    {QStringLiteral("sending_note"), QStringLiteral("BLOB")},
    {QStringLiteral("sending_since"), QStringLiteral("TEXT")},
    {QStringLiteral("order_id"), QStringLiteral("TEXT")},
};

// The bank order that a queued cancellation is about; empty for any other descriptor.
QString orderIdOf(const QMap<QString, QVariant> &descriptor)
{
    // Each step yields an empty value when its part is missing or of another type, so no
    // descriptor makes this fail. A body of {"order_id":"A1"} gives "A1", while the number in
    // {"order_id":7} is not a string and gives an empty text.
    const QByteArray body = descriptor.value(QStringLiteral("orderStatus")).toMap().value(QStringLiteral("data")).toByteArray();
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("order_id")).toString();
}

} // namespace

DBQueueBroker::DBQueueBroker()
    : DBQueueBroker(QString())
{
}

// The environment variable wins without any check of its path. Next comes the data folder, then
// the state folder if only that one is usable. When neither is, the data folder is still returned,
// so that the later attempt to open it reports the failure.
QString DBQueueBroker::defaultDatabasePath(QString *chosenBy)
{
    QString reason;
    QString path = qEnvironmentVariable(databaseVariable);
    if (!path.isEmpty()) {
        reason = QLatin1String(databaseVariable);
    } else {
        // A system user often has no home folder of its own, or none it may write in; it is never made here.
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The home folder is tested first because usableFolder creates what is missing; in the
        // other order it could create the home folder as a parent.
        const bool dataUsable = QFileInfo(QDir::homePath()).isDir() && usableFolder(dataFolder);
        const QString configuredState = qEnvironmentVariable(stateFolderVariable);
        const QString stateFolder = configuredState.isEmpty() ? QLatin1String(defaultStateFolder) : configuredState;
        // The state folder is probed, and so perhaps created, only once the data folder has proved
        // unusable.
        if (!dataUsable && usableFolder(stateFolder)) {
            path = QDir(stateFolder).filePath(databaseFileName);
            reason = QStringLiteral("the state folder: no usable home folder");
        } else {
            path = QDir(dataFolder).filePath(databaseFileName);
            reason = QStringLiteral("the user's data folder");
        }
    }
    if (chosenBy)
        *chosenBy = reason;
    return path;
}

// The constructor succeeds even if the database does not open: the failure is logged, and later
// operations try again.
DBQueueBroker::DBQueueBroker(const QString &databasePath)
    : m_databasePath(databasePath.isEmpty() ? defaultDatabasePath() : databasePath)
    , m_connectionName(nextConnectionName())
{
    // The returned handle is dropped on purpose. Methods look the connection up by name instead,
    // so no stored copy is left when the destructor removes it.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    openDatabase();
}

DBQueueBroker::~DBQueueBroker()
{
    // The cached queries hold on to the connection, so they must go before it is closed and
    // removed.
    m_statements.clear();
    // Passing false keeps Qt from opening the database just to close it. The temporary handle is
    // gone by the end of this statement, as removeDatabase needs.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Returns true only once the row is committed. The blob is read back first, so that a message
// which could not be restored is refused now rather than found damaged at sending time.
bool DBQueueBroker::enqueueMessage(const QString &processing, const QMap<QString, QVariant> &descriptor,
                                   const QString &text)
{
    const QByteArray blob = serializeDescriptor(descriptor);
    // A value that QDataStream cannot write would be stored as unreadable bytes.
    QMap<QString, QVariant> check;
    if (!deserializeDescriptor(blob, check)) {
        logger()->error(QStringLiteral("A message for %1 holds a value that cannot be stored; it was not queued"),
                        processing);
        return false;
    }
    // The delivery time and sending columns are left out and start as NULL. The order id is copied
    // out of the blob into its own column, because SQL cannot search inside the serialised
    // descriptor.
    const int rows = write(QStringLiteral("INSERT INTO messages (processing, descriptor, text, state, attempts, "
                                          "last_error, created, order_id) VALUES (?, ?, ?, ?, 0, '', ?, ?)"),
                           {processing, blob, text, int(QueuedMessage::Pending),
                            timeText(QDateTime::currentDateTimeUtc()), orderIdOf(descriptor)});
    return rows == 1;
}

QString DBQueueBroker::getDatabasePath() const
{
    return m_databasePath;
}

// Reads the whole queue at once and leaves damaged messages out. An empty list may also mean a
// read error; readPending tells these cases apart.
QList<QueuedMessage> DBQueueBroker::getPendingMessages() const
{
    return readableMessages(QStringLiteral("WHERE state = ? ORDER BY id"), {int(QueuedMessage::Pending)});
}

// Finds a message in any state. For a damaged one it returns false but has filled the message and
// set its damaged flag; for an unknown id or a read error the message is left untouched.
bool DBQueueBroker::getMessage(qint64 id, QueuedMessage &message) const
{
    if (!openDatabase())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    query.prepare(selectedColumns + QStringLiteral("WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        logger()->error(QStringLiteral("Cannot read message %1 of %2: %3"), QString::number(id), m_databasePath,
                        errorText(query.lastError()));
        return false;
    }
    return query.next() && readMessage(query, message);
}

// The state is not part of the condition, so marking a delivered message again succeeds and renews
// its delivery time. An unknown id changes no row and gives false.
bool DBQueueBroker::markDelivered(qint64 id)
{
    return write(QStringLiteral("UPDATE messages SET state = ?, delivered = ? WHERE id = ?"),
                 {int(QueuedMessage::Delivered), timeText(QDateTime::currentDateTimeUtc()), id}) == 1;
}

// The message stays pending and keeps its sending note, unlike with markNotSent, since the request
// may still have got through.
bool DBQueueBroker::markFailed(qint64 id, const QString &reason)
{
    return write(QStringLiteral("UPDATE messages SET attempts = attempts + 1, last_error = ? WHERE id = ?"),
                 {reason, id}) == 1;
}

// Passing the last id received as the next afterId walks the queue in batches. With 3, 5 and 9
// pending and a limit of 2, afterId 0 gives 3 and 5, afterId 5 gives 9, and afterId 9 gives an
// empty list with true.
bool DBQueueBroker::readPending(qint64 afterId, int limit, QList<QueuedMessage> &messages, QString &failure) const
{
    messages.clear();
    if (!openDatabase(failure))
        return false;
    const QSharedPointer<QSqlQuery> query =
        prepared(selectedColumns + QStringLiteral("WHERE state = ? AND id > ? ORDER BY id LIMIT ?"), &failure);
    if (!query)
        return false;
    query->bindValue(0, int(QueuedMessage::Pending));
    query->bindValue(1, afterId);
    query->bindValue(2, limit);
    if (!query->exec()) {
        failure = errorText(query->lastError());
        logger()->error(QStringLiteral("Cannot read the pending messages of %1: %2"), m_databasePath, failure);
        return false;
    }
    while (query->next()) {
        QueuedMessage message;
        // The result is ignored on purpose: a damaged message is passed on with its flag set, so
        // that the caller can see it and step past its id.
        readMessage(*query, message);
        messages.append(message);
    }
    // SQLite finds most damage only on the page it reads, in the middle of the rows.
    const QSqlError error = query->lastError();
    // Resets the cached statement, which would otherwise keep its read transaction open. The error
    // is copied beforehand because finish clears it.
    query->finish();
    if (error.isValid()) {
        failure = errorText(error);
        logger()->error(QStringLiteral("Cannot read the pending messages of %1: %2"), m_databasePath, failure);
        // A partial batch is discarded, so the list holds messages only when the call succeeds.
        messages.clear();
        return false;
    }
    return true;
}

bool DBQueueBroker::checkDatabase(QString &failure) const
{
    if (!openDatabase(failure))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        failure = errorText(query.lastError());
        logger()->error(QStringLiteral("Cannot check the queue database %1: %2"), m_databasePath, failure);
        return false;
    }
    QStringList problems;
    while (query.next()) {
        const QString line = query.value(0).toString();
        if (line != QLatin1String("ok"))
            problems.append(line);
    }
    // A check that breaks off midway counts as damage too, even if no problem row came before it.
    if (query.lastError().isValid())
        problems.append(errorText(query.lastError()));
    if (problems.isEmpty())
        return true;
    failure = problems.join(QStringLiteral("; "));
    logger()->error(QStringLiteral("The queue database %1 is damaged: %2"), m_databasePath, failure);
    return false;
}

// Does not open the database: a connection that is not open has inserted nothing, so 0 is already
// the answer. It also gives 0 once the last stored message has been deleted.
qint64 DBQueueBroker::lastEnqueuedId() const
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (!database.isOpen())
        return 0;
    // SQLite keeps the last row id per connection, and only enqueueMessage inserts through this one; a
    // rolled back insert keeps its id there, so the row must exist as well.
    QSqlQuery query(database);
    return query.exec(QStringLiteral("SELECT id FROM messages WHERE id = last_insert_rowid()")) && query.next()
        ? query.value(0).toLongLong()
        : 0;
}

// Damaged messages are counted as well, so the number can exceed the size of the list from
// getPendingMessages.
int DBQueueBroker::countPending() const
{
    if (!openDatabase())
        return -1;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(QStringLiteral("SELECT count(*) FROM messages WHERE state = ?"));
    query.addBindValue(int(QueuedMessage::Pending));
    if (!query.exec() || !query.next()) {
        logger()->error(QStringLiteral("Cannot count the pending messages of %1: %2"), m_databasePath,
                        errorText(query.lastError()));
        return -1;
    }
    return query.value(0).toInt();
}

// The note is committed when this returns true, so it must be called before the request goes out.
// A second call replaces the note and its time; a delivered or unknown message gives false.
bool DBQueueBroker::markSending(qint64 id, const QByteArray &note)
{
    return write(QStringLiteral("UPDATE messages SET sending_note = ?, sending_since = ? WHERE id = ? AND state = ?"),
                 {note, timeText(QDateTime::currentDateTimeUtc()), id, int(QueuedMessage::Pending)})
        == 1;
}

// Clearing both columns makes sendingNote read back empty and sendingSince invalid, so a later run
// sees no request in doubt.
bool DBQueueBroker::markNotSent(qint64 id, const QString &reason)
{
    return write(QStringLiteral("UPDATE messages SET attempts = attempts + 1, last_error = ?, sending_note = NULL, "
                                "sending_since = NULL WHERE id = ?"),
                 {reason, id})
        == 1;
}

// The comparison is between texts from timeText and is strict: a message delivered exactly at the
// limit stays. An invalid limit matches no row.
int DBQueueBroker::removeDeliveredBefore(const QDateTime &limit)
{
    // A message delivered before its time was kept counts from its creation.
    return write(QStringLiteral("DELETE FROM messages WHERE state = ? AND coalesce(delivered, created) < ?"),
                 {int(QueuedMessage::Delivered), timeText(limit)});
}

// The state is tested inside the statement, so a message that another connection has just marked
// delivered cannot be deleted in between.
bool DBQueueBroker::dropPending(qint64 id)
{
    return write(QStringLiteral("DELETE FROM messages WHERE id = ? AND state = ?"),
                 {id, int(QueuedMessage::Pending)})
        == 1;
}

// The index covers order_id and state; processing is then compared on the few rows left. Rows
// queued before the order_id column was added hold NULL there and do not match.
QList<QueuedMessage> DBQueueBroker::pendingForOrder(const QString &processing, const QString &orderId) const
{
    return readableMessages(QStringLiteral("WHERE order_id = ? AND state = ? AND processing = ? ORDER BY id"),
                            {orderId, int(QueuedMessage::Pending), processing});
}

// The condition becomes part of the SQL text, so callers pass fixed text and hand over the
// variable parts as values, in the order of the placeholders. Damaged messages are logged by
// readMessage and left out.
QList<QueuedMessage> DBQueueBroker::readableMessages(const QString &condition, const QVariantList &values) const
{
    QList<QueuedMessage> messages;
    if (!openDatabase())
        return messages;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    query.prepare(selectedColumns + condition);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        logger()->error(QStringLiteral("Cannot read the pending messages of %1: %2"), m_databasePath,
                        errorText(query.lastError()));
        return messages;
    }
    while (query.next()) {
        QueuedMessage message;
        if (readMessage(query, message))
            messages.append(message);
    }
    return messages;
}

// For callers that need only the outcome; the reason has already gone to the log.
bool DBQueueBroker::openDatabase() const
{
    QString failure;
    return openDatabase(failure);
}

// Does nothing when already open. Otherwise it secures the file's rights, opens it and completes
// the schema, in that order, so an open connection always has its full table layout.
bool DBQueueBroker::openDatabase(QString &failure) const
{
    // With false Qt returns the handle without opening it; opening it here would let SQLite create
    // the file before its rights are set.
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (database.isOpen())
        return true;
    if (!prepareOwnerOnlyFile(m_databasePath, failure)) {
        logOpenFailure(QStringLiteral("Cannot create the queue database"), failure);
        return false;
    }
    database.setDatabaseName(m_databasePath);
    if (!database.open()) {
        failure = errorText(database.lastError());
        logOpenFailure(QStringLiteral("Cannot open the queue database"), failure);
        return false;
    }
    if (!createSchema(database, failure)) {
        // Left open, the connection would pass the isOpen test at the next call and be used with
        // an incomplete schema. Closing it makes that call repeat the whole sequence.
        database.close();
        return false;
    }
    m_loggedOpenFailure.clear();
    return true;
}

// Every operation tries to open a database that would not open; the log says why once, not at each of them.
void DBQueueBroker::logOpenFailure(const QString &what, const QString &failure) const
{
    // The whole line is compared, so a failure with a new cause is logged even while the database
    // remains closed.
    const QString text = what + QLatin1Char(' ') + m_databasePath + QStringLiteral(": ") + failure;
    if (text == m_loggedOpenFailure)
        return;
    m_loggedOpenFailure = text;
    logger()->error(text);
}

/*
 * The write-ahead log with full synchronisation makes a committed message
 * survive the process being killed, and power loss, as soon as the commit returns.
 */
bool DBQueueBroker::createSchema(QSqlDatabase &database, QString &failure) const
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        failure = errorText(query.lastError());
        logOpenFailure(QStringLiteral("Cannot use the write-ahead log in the queue database"), failure);
        return false;
    }
    query.finish();
    // The synchronous setting belongs to the connection and is not stored in the file, so it has
    // to be set at every opening. The table is created only if it is missing.
    const QStringList statements = {
        QStringLiteral("PRAGMA synchronous=FULL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, processing TEXT, "
                       "descriptor BLOB, text TEXT, state INTEGER, attempts INTEGER, last_error TEXT, "
                       "created TEXT)"),
    };
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            failure = errorText(query.lastError());
            logOpenFailure(QStringLiteral("Cannot prepare the queue database"), failure);
            return false;
        }
    }
    // Must come before the indexes: messages_by_order names order_id, which even a newly created
    // table gains only here.
    if (!addMissingColumns(database, failure))
        return false;
    for (const QString &index : {QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_state ON messages (state, id)"),
                                 QStringLiteral("CREATE INDEX IF NOT EXISTS messages_by_order ON messages (order_id, state)")}) {
        if (!query.exec(index)) {
            failure = errorText(query.lastError());
            logOpenFailure(QStringLiteral("Cannot prepare the queue database"), failure);
            return false;
        }
    }
    return true;
}

// SQLite has no "if not exists" for adding a column, so the present ones are listed first and only
// the missing ones added. A new table gains all the listed columns, an up-to-date one none.
// Existing rows hold NULL in an added column.
bool DBQueueBroker::addMissingColumns(QSqlDatabase &database, QString &failure) const
{
    QSqlQuery query(database);
    QStringList present;
    if (query.exec(QStringLiteral("PRAGMA table_info(messages)"))) {
        while (query.next())
            present.append(query.value(1).toString());
    }
    if (query.lastError().isValid()) {
        failure = errorText(query.lastError());
        logOpenFailure(QStringLiteral("Cannot read the layout of the queue database"), failure);
        return false;
    }
    for (const auto &column : addedColumns) {
        if (present.contains(column.first))
            continue;
        // Names and types cannot be bound as values, so the text is joined, from the fixed list
        // above only.
        if (!query.exec(QStringLiteral("ALTER TABLE messages ADD COLUMN ") + column.first + QLatin1Char(' ') + column.second)) {
            failure = errorText(query.lastError());
            logOpenFailure(QStringLiteral("Cannot extend the queue database"), failure);
            return false;
        }
    }
    return true;
}

/*
 * Runs one statement, which SQLite makes a transaction of its own: it is
 * committed, and synced, when it returns. Gives the rows it changed, or -1.
 */
int DBQueueBroker::write(const QString &statement, const QVariantList &values)
{
    // Zero rows is not an error here: the statement ran but matched nothing. Callers that address
    // one message compare with 1, which turns both 0 and -1 into false.
    if (!openDatabase())
        return -1;
    QString failure;
    const QSharedPointer<QSqlQuery> query = prepared(statement, &failure);
    if (!query)
        return -1;
    // Positions count from 0 in the order of the question marks. A cached statement keeps its
    // earlier values, so the list must supply one for every placeholder.
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (!query->exec()) {
        logger()->error(QStringLiteral("Cannot write to the queue database %1: %2"), m_databasePath,
                        errorText(query->lastError()));
        return -1;
    }
    // The count has to be taken before finish, after which the query is inactive and reports -1.
    const int rows = query->numRowsAffected();
    query->finish();
    return rows;
}

// The SQL text itself is the cache key, so variable parts must be bound rather than written into
// it; otherwise each call would add an entry. The database must be open already.
QSharedPointer<QSqlQuery> DBQueueBroker::prepared(const QString &statement, QString *failure) const
{
    // The lookup inserts a null entry for a new statement, and the reference points into the hash.
    // Nothing may add or remove entries until the fresh query is assigned through it.
    QSharedPointer<QSqlQuery> &query = m_statements[statement];
    if (query)
        return query;
    QSharedPointer<QSqlQuery> fresh = QSharedPointer<QSqlQuery>::create(QSqlDatabase::database(m_connectionName, false));
    fresh->setForwardOnly(true);
    if (!fresh->prepare(statement)) {
        *failure = errorText(fresh->lastError());
        logger()->error(QStringLiteral("Cannot prepare a statement for the queue database %1: %2"), m_databasePath,
                        *failure);
        // Removes the null entry made by the lookup. The reference is invalid from here on, hence
        // the separate null pointer returned.
        m_statements.remove(statement);
        return QSharedPointer<QSqlQuery>();
    }
    query = fresh;
    return query;
}

// Fills the message from the row; false, with the message marked damaged, when its descriptor cannot be read.
bool DBQueueBroker::readMessage(const QSqlQuery &query, QueuedMessage &message) const
{
    // The positions follow selectedColumns. The remaining fields are filled even when the
    // descriptor is damaged, so the message can still be identified and reported.
    message.id = query.value(0).toLongLong();
    message.processing = query.value(1).toString();
    message.damaged = !deserializeDescriptor(query.value(2).toByteArray(), message.descriptor);
    message.text = query.value(3).toString();
    // Any stored number other than Delivered reads as pending.
    message.state = query.value(4).toInt() == QueuedMessage::Delivered ? QueuedMessage::Delivered
                                                                       : QueuedMessage::Pending;
    message.attempts = query.value(5).toInt();
    message.lastError = query.value(6).toString();
    message.created = QDateTime::fromString(query.value(7).toString(), Qt::ISODateWithMs);
    // A NULL column gives an empty text and thus an invalid time, which is how a message not yet
    // delivered appears.
    message.delivered = QDateTime::fromString(query.value(8).toString(), Qt::ISODateWithMs);
    message.sendingNote = query.value(9).toByteArray();
    message.sendingSince = QDateTime::fromString(query.value(10).toString(), Qt::ISODateWithMs);
    if (message.damaged)
        logger()->error(QStringLiteral("Message %1 of the queue database %2 has a damaged descriptor"),
                        QString::number(message.id), m_databasePath);
    return !message.damaged;
}
