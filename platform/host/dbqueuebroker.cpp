#include "dbqueuebroker.h"

#include "singleton.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <QAtomicInteger>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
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

const mode_t OwnerOnly = S_IRUSR | S_IWUSR;

Log4Qt::Logger *logger()
{
    return Log4Qt::LogManager::logger(QStringLiteral("dbqueuebroker"));
}

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("dbqueuebroker-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString dataDirectoryDatabasePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("queue.sqlite"));
}

QString defaultDatabasePath()
{
    const QString configured = qEnvironmentVariable("KESTRO_QUEUE_DB");
    return configured.isEmpty() ? dataDirectoryDatabasePath() : configured;
}

bool restrictToOwner(const QByteArray &name, bool mustExist, QString &failure)
{
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        if (!mustExist && errno == ENOENT)
            return true;
        failure = qt_error_string(errno);
        return false;
    }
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
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnerOnly);
    if (descriptor >= 0) {
        ::close(descriptor);
    } else if (errno != EEXIST) {
        failure = qt_error_string(errno);
        return false;
    } else if (!restrictToOwner(name, true, failure)) {
        return false;
    }
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (!restrictToOwner(name + suffix, false, failure))
            return false;
    }
    return true;
}

QByteArray serializeDescriptor(const QMap<QString, QVariant> &descriptor)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setVersion(DescriptorStreamVersion);
    stream << descriptor;
    return blob;
}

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
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return false;
    descriptor = read;
    return true;
}

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

} // namespace

DBQueueBroker::DBQueueBroker()
    : DBQueueBroker(QString())
{
}

DBQueueBroker::DBQueueBroker(const QString &databasePath)
    : m_databasePath(databasePath.isEmpty() ? defaultDatabasePath() : databasePath)
    , m_connectionName(nextConnectionName())
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    openDatabase();
}

DBQueueBroker::~DBQueueBroker()
{
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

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
    const int rows = write(QStringLiteral("INSERT INTO messages (processing, descriptor, text, state, attempts, "
                                          "last_error, created) VALUES (?, ?, ?, ?, 0, '', ?)"),
                           {processing, blob, text, int(QueuedMessage::Pending),
                            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    return rows == 1;
}

QString DBQueueBroker::getDatabasePath() const
{
    return m_databasePath;
}

QList<QueuedMessage> DBQueueBroker::getPendingMessages() const
{
    QList<QueuedMessage> messages;
    if (!openDatabase())
        return messages;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, processing, descriptor, text, state, attempts, last_error, created "
                                 "FROM messages WHERE state = ? ORDER BY id"));
    query.addBindValue(int(QueuedMessage::Pending));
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

bool DBQueueBroker::getMessage(qint64 id, QueuedMessage &message) const
{
    if (!openDatabase())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, processing, descriptor, text, state, attempts, last_error, created "
                                 "FROM messages WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        logger()->error(QStringLiteral("Cannot read message %1 of %2: %3"), QString::number(id), m_databasePath,
                        errorText(query.lastError()));
        return false;
    }
    return query.next() && readMessage(query, message);
}

bool DBQueueBroker::markDelivered(qint64 id)
{
    return write(QStringLiteral("UPDATE messages SET state = ? WHERE id = ?"),
                 {int(QueuedMessage::Delivered), id}) == 1;
}

bool DBQueueBroker::markFailed(qint64 id, const QString &reason)
{
    return write(QStringLiteral("UPDATE messages SET attempts = attempts + 1, last_error = ? WHERE id = ?"),
                 {reason, id}) == 1;
}

bool DBQueueBroker::openDatabase() const
{
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (database.isOpen())
        return true;
    QString failure;
    if (!prepareOwnerOnlyFile(m_databasePath, failure)) {
        logger()->error(QStringLiteral("Cannot create the queue database %1: %2"), m_databasePath, failure);
        return false;
    }
    database.setDatabaseName(m_databasePath);
    if (!database.open()) {
        logger()->error(QStringLiteral("Cannot open the queue database %1: %2"), m_databasePath,
                        errorText(database.lastError()));
        return false;
    }
    if (!createSchema(database)) {
        database.close();
        return false;
    }
    return true;
}

/*
 * The write-ahead log with full synchronisation makes a committed message
 * survive the process being killed, and power loss, as soon as the commit returns.
 */
bool DBQueueBroker::createSchema(QSqlDatabase &database) const
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        logger()->error(QStringLiteral("Cannot use the write-ahead log in the queue database %1: %2"),
                        m_databasePath, errorText(query.lastError()));
        return false;
    }
    query.finish();
    const QStringList statements = {
        QStringLiteral("PRAGMA synchronous=FULL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, processing TEXT, "
                       "descriptor BLOB, text TEXT, state INTEGER, attempts INTEGER, last_error TEXT, "
                       "created TEXT)"),
    };
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            logger()->error(QStringLiteral("Cannot prepare the queue database %1: %2"), m_databasePath,
                            errorText(query.lastError()));
            return false;
        }
    }
    return true;
}

// Runs one statement in its own transaction; gives the rows it changed, or -1.
int DBQueueBroker::write(const QString &statement, const QVariantList &values)
{
    if (!openDatabase())
        return -1;
    QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
    if (!database.transaction()) {
        logger()->error(QStringLiteral("Cannot write to the queue database %1: %2"), m_databasePath,
                        errorText(database.lastError()));
        return -1;
    }
    QSqlQuery query(database);
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        logger()->error(QStringLiteral("Cannot write to the queue database %1: %2"), m_databasePath,
                        errorText(query.lastError()));
        database.rollback();
        return -1;
    }
    const int rows = query.numRowsAffected();
    if (!database.commit()) {
        logger()->error(QStringLiteral("Cannot commit to the queue database %1: %2"), m_databasePath,
                        errorText(database.lastError()));
        database.rollback();
        return -1;
    }
    return rows;
}

bool DBQueueBroker::readMessage(const QSqlQuery &query, QueuedMessage &message) const
{
    const qint64 id = query.value(0).toLongLong();
    QMap<QString, QVariant> descriptor;
    if (!deserializeDescriptor(query.value(2).toByteArray(), descriptor)) {
        logger()->error(QStringLiteral("Message %1 of the queue database %2 has a damaged descriptor; it is skipped"),
                        QString::number(id), m_databasePath);
        return false;
    }
    message.id = id;
    message.processing = query.value(1).toString();
    message.descriptor = descriptor;
    message.text = query.value(3).toString();
    message.state = query.value(4).toInt() == QueuedMessage::Delivered ? QueuedMessage::Delivered
                                                                       : QueuedMessage::Pending;
    message.attempts = query.value(5).toInt();
    message.lastError = query.value(6).toString();
    message.created = QDateTime::fromString(query.value(7).toString(), Qt::ISODateWithMs);
    return true;
}
