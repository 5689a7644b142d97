/*
 * Exercises a message queue kept in an SQLite file through the public calls of DBQueueBroker, from
 * enqueueing to delivery, removal and damage. QtTest runs init before each test function and data
 * row, which gives it a fresh temporary directory and an emptied log, so tests share no queue.
 * Several tests go round the broker with execute or writeFile to age, damage or inspect the file,
 * then check what the broker returns and what loggedErrorAbout finds. The program is also its own
 * child process: keepsMessagesWhenKilledAfterEnqueue starts it with an option that makes main run
 * enqueueUntilKilled instead of the tests.
 */
#include "dbqueuebroker.h"
#include "failingallocations.h"
#include "scopedenvironment.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"
#include "log4qt/varia/listappender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <limits>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// An incomplete type is enough, because the code below handles connections through pointers and
// hands them on.
struct sqlite3;

/*
 * Makes this program's SQLite open every connection at synchronous=NORMAL, as
 * libraries built with that default for write-ahead logs do, so that the level
 * a connection ends at is the one its owner set. The test program exports the
 * function, and the SQL driver's call binds to it before the library's own.
 */
extern "C" int sqlite3_open_v2(const char *filename, sqlite3 **database, int flags, const char *vfs)
{
    using Open = int (*)(const char *, sqlite3 **, int, const char *);
    using Exec = int (*)(sqlite3 *, const char *, void *, void *, char **);
    // The driver plugin loaded the library for itself only; it is found by its name.
    static void *const library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    // Looking the name up in the library's own handle finds the real function; a call by plain
    // name would come back to this one and recurse. The static pointers are resolved on the first
    // open and kept.
    static const auto open = reinterpret_cast<Open>(dlsym(library, "sqlite3_open_v2"));
    static const auto exec = reinterpret_cast<Exec>(dlsym(library, "sqlite3_exec"));
    const int result = open(filename, database, flags, vfs);
    if (result == 0 && *database)
        exec(*database, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return result;
}

namespace {

// Makes the test program enqueue messages into the given database until it is killed.
const char EnqueueUntilKilled[] = "--enqueue-until-killed";

// Compares values and, unlike QVariant's ==, also their types, down through maps and lists.
bool sameVariant(const QVariant &left, const QVariant &right)
{
    // The types are compared first because QVariant's == converts between numbers: 10u and a
    // signed 10 are equal to it, but differ here.
    if (left.userType() != right.userType())
        return false;
    if (left.userType() == QMetaType::QVariantMap) {
        const QVariantMap leftMap = left.toMap();
        const QVariantMap rightMap = right.toMap();
        // Keys come out of a QMap sorted, so the order of insertion does not matter. Once the key
        // lists match, value() below finds each key and does not fall back on an invalid default.
        if (leftMap.keys() != rightMap.keys())
            return false;
        for (auto entry = leftMap.cbegin(); entry != leftMap.cend(); ++entry) {
            if (!sameVariant(entry.value(), rightMap.value(entry.key())))
                return false;
        }
        return true;
    }
    if (left.userType() == QMetaType::QVariantList) {
        const QVariantList leftList = left.toList();
        const QVariantList rightList = right.toList();
        if (leftList.size() != rightList.size())
            return false;
        for (int i = 0; i < leftList.size(); ++i) {
            if (!sameVariant(leftList.at(i), rightList.at(i)))
                return false;
        }
        return true;
    }
    // Plain values end here, and so does a QStringList, whose type is not QVariantList. A null and
    // an empty string count as equal, since QString's own == does not tell them apart.
    return left == right;
}

// The url is a QUrl and the headers and data are byte arrays, so a stored copy passes sameVariant
// only if those types survive, not just their text. The scope goes into the form body as UTF-8
// without percent-encoding.
QVariantMap tokenRequest(const QString &scope)
{
    return {
        {QStringLiteral("url"), QUrl(QStringLiteral("https://127.0.0.1:8443/prefix/tokens/v2/oauth"))},
        {QStringLiteral("headers"),
         QVariantMap{
             {QStringLiteral("authorization"), QByteArray("Basic Y2xpZW50OnNlY3JldA==")},
             {QStringLiteral("content-type"), QByteArray("application/x-www-form-urlencoded")},
             {QStringLiteral("rquid"), QByteArray("0123456789abcdef0123456789abcdef")},
             {QStringLiteral("accept"), QByteArray("application/json")},
             {QStringLiteral("x-ibm-client-id"), QByteArray("client")},
         }},
        {QStringLiteral("data"), QByteArray("grant_type=client_credentials&scope=") + scope.toUtf8()},
    };
}

// The path must start with a slash, since it is appended to the prefix as it is. Placeholders such
// as {token} are plain bytes here; nothing in these tests fills them in.
QVariantMap apiRequest(const QString &path, const QByteArray &body)
{
    return {
        {QStringLiteral("url"), QUrl(QStringLiteral("https://127.0.0.1:8443/prefix") + path)},
        {QStringLiteral("headers"),
         QVariantMap{
             {QStringLiteral("content-type"), QByteArray("application/json")},
             {QStringLiteral("authorization"), QByteArray("Bearer {token}")},
             {QStringLiteral("RqUID"), QByteArray("fedcba9876543210fedcba9876543210")},
             {QStringLiteral("accept"), QByteArray("application/json")},
             {QStringLiteral("x-ibm-client-id"), QByteArray("client")},
         }},
        {QStringLiteral("data"), body},
    };
}

// Shaped like the cancellation that the bank client queues.
QVariantMap bankClientDescriptor()
{
    // The members that the three order bodies share, without braces so that each body can add its
    // own. The order_id 1f2e3d in them is what findsThePendingMessagesOfAnOrder looks for.
    const QByteArray order = R"("order_id":"1f2e3d","rq_tm":"{rq_tm}","rq_uid":"fedcba9876543210fedcba9876543210")";
    return {
        {QStringLiteral("orderStatusToken"), tokenRequest(QStringLiteral("https://api/qr/order.status"))},
        {QStringLiteral("orderStatus"),
         apiRequest(QStringLiteral("/qr/order/v3/status"), R"({"partner_order_number":"","tid":"24601",)" + order + "}")},
        {QStringLiteral("orderRevokeToken"), tokenRequest(QStringLiteral("https://api/qr/order.revoke"))},
        {QStringLiteral("orderRevoke"), apiRequest(QStringLiteral("/qr/order/v3/revocation"), "{" + order + "}")},
        {QStringLiteral("orderCancelToken"), tokenRequest(QStringLiteral("https://api/qr/order.cancel"))},
        {QStringLiteral("orderCancel"),
         apiRequest(QStringLiteral("/qr/order/v3/cancel"),
                    R"({"id_qr":"T1","cancel_operation_sum":150,"operation_currency":"643","tid":"24601",)" + order
                        + "}")},
        {QStringLiteral("timeout"), 10u},
        {QStringLiteral("certificatePath"), QStringLiteral("/etc/certificates/client.p12")},
        {QStringLiteral("certificatePassword"), QStringLiteral("пароль")},
    };
}

// Returns the nine access bits, without the file type. A file that cannot be examined gives 0,
// which differs from the expected 0600, so a missing file fails the comparison too.
mode_t permissions(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

// Replaces any earlier contents. The permissions are set explicitly after writing, so the process
// umask does not reduce them. Empty contents still create the file, because writing nothing
// returns 0, the size expected.
bool writeFile(const QString &path, const QByteArray &contents, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.setPermissions(permissions);
}

// A file that cannot be opened reads as empty. Callers therefore compare with contents known not
// to be empty, or check the size.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs one statement on the database through a connection of its own, beside any broker.
QVariant execute(const QString &path, const QString &statement, const QVariantList &values = {})
{
    // The name differs from the broker's connection names, so adding and removing this connection
    // leaves an open broker alone.
    const QString name = QStringLiteral("tst_dbqueuebroker-raw");
    QVariant result;
    {
        // The database and query objects live in this inner block because removeDatabase must run
        // after they are gone; otherwise Qt warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(statement);
            for (const QVariant &value : values)
                query.addBindValue(value);
            // A statement that succeeds without giving a row, such as an UPDATE, yields true. A
            // failed open or statement leaves the result invalid, so callers test isValid() to
            // know that the statement ran.
            if (query.exec())
                result = query.next() ? query.value(0) : QVariant(true);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Keeps the order of the messages, so comparing the result checks their order as well as their
// presence.
QStringList texts(const QList<QueuedMessage> &messages)
{
    QStringList result;
    for (const QueuedMessage &message : messages)
        result.append(message.text);
    return result;
}

// The child enqueues the label both inside the descriptor and as the message text, so the parent
// can rebuild the descriptor it expects from the text alone.
QVariantMap labelledDescriptor(const QString &label)
{
    QVariantMap descriptor = bankClientDescriptor();
    descriptor.insert(QStringLiteral("label"), label);
    return descriptor;
}

// Runs in the child process. The loop has no normal end: it returns 1 when a message cannot be
// enqueued or reported, and otherwise goes on until the parent kills the process.
int enqueueUntilKilled(const QString &path, const QString &trial)
{
    DBQueueBroker broker(path);
    for (int sequence = 1;; ++sequence) {
        // The label is unique across trials that share one database: the second message of trial 3
        // is 3-2. The dash keeps trial 1, message 12 apart from trial 11, message 2.
        const QString label = trial + QLatin1Char('-') + QString::number(sequence);
        if (!broker.enqueueMessage(QStringLiteral("dodavav3"), labelledDescriptor(label), label))
            return 1;
        // The report is built after enqueueMessage has succeeded, so a label that reaches the
        // parent stands for a message the broker has accepted.
        const QByteArray marker = "enqueued " + label.toLatin1() + '\n';
        // A direct write has no buffer in this process, so a report is in the pipe once the call
        // returns and the kill cannot take it back.
        if (::write(STDOUT_FILENO, marker.constData(), size_t(marker.size())) != marker.size())
            return 1;
    }
}

} // namespace

// Lets QTest::addColumn and QFETCH carry the permission flags as a column of test data.
Q_DECLARE_METATYPE(QFileDevice::Permissions)

class TestDBQueueBroker : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once at the start, init ahead of each test function and data row,
    // and cleanupTestCase once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();

    // A slot named after a test with _data at the end is not a test itself; it fills the table of
    // rows with which that test is run.
    void roundTripsEveryType_data();
    void roundTripsEveryType();
    void storesTheMessageFields();
    void createsTheFileOwnerOnly_data();
    void createsTheFileOwnerOnly();
    void syncsEveryCommitToDisk();
    void usesTheConfiguredPath();
    void defaultsToTheDataDirectory();
    void listsPendingMessagesInOrder();
    void countsFailedAttempts();
    void refusesUnknownMessages();
    void sharesOneFileBetweenBrokers();
    void reportsAnUnusableDatabase_data();
    void reportsAnUnusableDatabase();
    void skipsADamagedDescriptor_data();
    void skipsADamagedDescriptor();
    void refusesAValueThatCannotBeStored();
    void keepsMessagesWhenKilledAfterEnqueue();
    void readsPendingInBatches_data();
    void readsPendingInBatches();
    void listsADamagedMessageInItsBatch();
    void reportsADamagedDatabase_data();
    void reportsADamagedDatabase();
    void givesItsOwnInsertResult();
    void keepsTheSendingNote();
    void removesOnlyOldDeliveredMessages();
    void dropsOnlyPendingMessages();
    void extendsAQueueOfAnEarlierVersion();
    void findsPendingMessagesByIndex();
    void findsThePendingMessagesOfAnOrder();

private:
    // Asks m_dir each time because init replaces the directory. The call creates no file; tests
    // that want one there beforehand write it themselves.
    QString databasePath() const { return m_dir->filePath(QStringLiteral("queue.sqlite")); }
    bool loggedErrorAbout(const QString &text) const;

    // Owns the directory of the current test. Replacing the object removes the earlier directory
    // along with the files in it.
    QScopedPointer<QTemporaryDir> m_dir;
    // Shared with the logger, which holds the appender from initTestCase until cleanupTestCase.
    QSharedPointer<Log4Qt::ListAppender> m_log = QSharedPointer<Log4Qt::ListAppender>::create();
};

void TestDBQueueBroker::initTestCase()
{
    // loggedErrorAbout sees just what arrives through this logger, so an error logged under an
    // unrelated name would not satisfy the tests.
    Log4Qt::LogManager::logger(QStringLiteral("dbqueuebroker"))->addAppender(m_log);
}

void TestDBQueueBroker::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // An error left over from an earlier test could otherwise satisfy loggedErrorAbout in this
    // one.
    m_log->clearList();
}

void TestDBQueueBroker::cleanupTestCase()
{
    // The logger belongs to the log manager and outlives the test object, so the appender is
    // detached here.
    Log4Qt::LogManager::logger(QStringLiteral("dbqueuebroker"))->removeAppender(m_log);
}

// Looks for the text anywhere in a message of level ERROR. A warning with the same text does not
// count.
bool TestDBQueueBroker::loggedErrorAbout(const QString &text) const
{
    const QList<Log4Qt::LoggingEvent> events = m_log->list();
    return std::any_of(events.cbegin(), events.cend(), [&text](const Log4Qt::LoggingEvent &event) {
        return event.level() == Log4Qt::Level::ERROR_INT && event.message().contains(text);
    });
}

void TestDBQueueBroker::roundTripsEveryType_data()
{
    QTest::addColumn<QVariantMap>("descriptor");

    // enqueueMessage takes a map, so each value is wrapped under one key to make a descriptor of
    // it.
    const auto single = [](const QVariant &value) { return QVariantMap{{QStringLiteral("value"), value}}; };
    QTest::newRow("text") << single(QStringLiteral("order 1f2e3d"));
    QTest::newRow("Russian text") << single(QStringLiteral("Отмена платежа"));
    QTest::newRow("empty text") << single(QString(""));
    // The length is given because the constructor would otherwise stop at the zero byte and test a
    // single letter.
    QTest::newRow("bytes with zeros") << single(QByteArray("a\0b\xff", 4));
    QTest::newRow("url") << single(QUrl(QStringLiteral("https://127.0.0.1:8443/qr/order/v3/cancel?x=%20y")));
    QTest::newRow("unsigned int") << single(10u);
    QTest::newRow("largest unsigned int") << single(std::numeric_limits<uint>::max());
    QTest::newRow("negative int") << single(-150);
    // This is -(2^53 + 1), which a double cannot hold; a detour through floating point would bring
    // back a neighbouring number.
    QTest::newRow("64-bit integer") << single(qlonglong(-9007199254740993LL));
    // 18446744073709551615 lies beyond the signed 64-bit range, so it would not survive being
    // stored as a signed number.
    QTest::newRow("unsigned 64-bit integer") << single(std::numeric_limits<qulonglong>::max());
    // 0.1 has no exact binary form, so a copy kept as text with too few digits would differ.
    QTest::newRow("double") << single(0.1);
    QTest::newRow("bool") << single(true);
    // The seven milliseconds and the UTC setting are the parts that a coarser date format would
    // lose.
    QTest::newRow("date-time") << single(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC));
    // A QStringList has a type of its own and must not come back as a list of variants.
    QTest::newRow("string list") << single(QStringList{QStringLiteral("a"), QString()});
    // Holds an unsigned 1 and, one level down, a signed 2, so the element types have to survive
    // inside containers too.
    QTest::newRow("mixed list") << single(QVariantList{1u, QByteArray("x"), QVariantMap{{QStringLiteral("k"), 2}}});
    QTest::newRow("nested maps") << single(QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), 3u}}}});
    // An entry whose value is an invalid QVariant must keep its key.
    QTest::newRow("no value") << single(QVariant());
    // A map with no entries is still a message to be queued, not an error.
    QTest::newRow("empty descriptor") << QVariantMap();
    QTest::newRow("bank client cancellation") << bankClientDescriptor();
}

void TestDBQueueBroker::roundTripsEveryType()
{
    QFETCH(QVariantMap, descriptor);

    {
        // The writer is destroyed before the reader is built, so what the reader returns must come
        // from the file and not from the memory of the first broker.
        DBQueueBroker writer(databasePath());
        QVERIFY(writer.enqueueMessage(QStringLiteral("dodavav3"), descriptor, QString()));
    }
    DBQueueBroker reader(databasePath());
    const QList<QueuedMessage> messages = reader.getPendingMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY(sameVariant(messages.first().descriptor, descriptor));
}

void TestDBQueueBroker::storesTheMessageFields()
{
    DBQueueBroker broker(databasePath());
    // The times taken before and after the call bracket the creation time, which checks it without
    // knowing it exactly.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("текст")));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QList<QueuedMessage> messages = broker.getPendingMessages();
    QCOMPARE(messages.size(), 1);
    QueuedMessage message;
    // The listing supplies the id, and the message is then fetched singly, so both ways of reading
    // have to agree.
    QVERIFY(broker.getMessage(messages.first().id, message));
    QCOMPARE(message.id, messages.first().id);
    QCOMPARE(message.processing, QStringLiteral("dodavav3"));
    QCOMPARE(message.text, QStringLiteral("текст"));
    QCOMPARE(message.state, QueuedMessage::Pending);
    QCOMPARE(message.attempts, 0);
    QCOMPARE(message.lastError, QString());
    QCOMPARE(message.created.timeSpec(), Qt::UTC);
    QVERIFY(message.created >= before && message.created <= after);
    QVERIFY(sameVariant(message.descriptor, bankClientDescriptor()));
    // Write-ahead logging is recorded in the database file, so a separate connection can see that
    // the broker switched it on.
    QCOMPARE(execute(databasePath(), QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

void TestDBQueueBroker::createsTheFileOwnerOnly_data()
{
    // Each entry is a suffix added to the database path, and the empty suffix means the database
    // file itself. An empty list leaves the creation of the files to the broker.
    QTest::addColumn<QStringList>("openFiles");
    QTest::addColumn<QFileDevice::Permissions>("openTo");

    // The sets build on one another: group includes the owner's rights, and everyone includes the
    // group's.
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions group = owner | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    const QFileDevice::Permissions everyone = group | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QTest::newRow("new database") << QStringList() << everyone;
    QTest::newRow("database open to others") << QStringList{QString()} << everyone;
    QTest::newRow("database open to its group") << QStringList{QString()} << group;
    QTest::newRow("logs open to others") << QStringList{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}
                                         << everyone;
    QTest::newRow("logs open to their group") << QStringList{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}
                                              << group;
}

void TestDBQueueBroker::createsTheFileOwnerOnly()
{
    QFETCH(QStringList, openFiles);
    QFETCH(QFileDevice::Permissions, openTo);

    // SQLite takes a file of length zero for a new database, so these empty files can be opened
    // although their permissions are too wide.
    for (const QString &suffix : qAsConst(openFiles))
        QVERIFY(writeFile(databasePath() + suffix, QByteArray(), openTo));
    // Without a umask SQLite itself would make the files readable by everyone.
    const mode_t previousMask = ::umask(0);
    {
        // The permissions are checked while the broker is open, because SQLite removes the -wal
        // and -shm files when the last connection closes.
        DBQueueBroker broker(databasePath());
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QCOMPARE(permissions(databasePath() + suffix), mode_t(0600));
    }
    ::umask(previousMask);
}

// A committed message must outlive a power loss, so the broker's own connection syncs every commit to disk.
void TestDBQueueBroker::syncsEveryCommitToDisk()
{
    // 1 is NORMAL: in write-ahead-log mode it may lose the last commits on power loss.
    QCOMPARE(execute(databasePath(), QStringLiteral("PRAGMA synchronous")).toInt(), 1);
    // The comparison above proved that a plain connection starts at NORMAL, so a higher level
    // found below must have been set by the broker.
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    // The synchronous level belongs to a connection and is not stored in the file, so it has to be
    // asked on the broker's own connection, found by the prefix of its name.
    QStringList brokerConnections;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("dbqueuebroker-")))
            brokerConnections.append(name);
    }
    // Exactly one match is required; with a second broker connection around, the query below might
    // look at the wrong one.
    QCOMPARE(brokerConnections.size(), 1);
    // The false keeps Qt from opening the connection here, so the test sees the state in which the
    // broker left it.
    QSqlQuery query(QSqlDatabase::database(brokerConnections.first(), false));
    QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    // 2 is FULL.
    QCOMPARE(query.value(0).toInt(), 2);
    // What the level guarantees depends on the journal mode, so both are read from the same
    // connection.
    QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
}

void TestDBQueueBroker::usesTheConfiguredPath()
{
    const QString path = m_dir->filePath(QStringLiteral("configured.sqlite"));
    // The variable has to be set before the broker is built without a path.
    const ScopedEnvironment configured("KESTRO_QUEUE_DB", QFile::encodeName(path));

    DBQueueBroker broker;
    QCOMPARE(broker.getDatabasePath(), path);
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    // A second broker that is given the path outright finds the message, so the first one really
    // wrote there and did not merely report the path.
    QCOMPARE(DBQueueBroker(path).getPendingMessages().size(), 1);
}

void TestDBQueueBroker::defaultsToTheDataDirectory()
{
    const ScopedEnvironment unconfigured("KESTRO_QUEUE_DB", QByteArray());
    // QStandardPaths derives the data location from this variable, which moves it into the
    // temporary directory.
    const ScopedEnvironment dataHome("XDG_DATA_HOME", QFile::encodeName(m_dir->path()));
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/queue.sqlite");
    // Stops the test before a broker is built if the location is not inside the temporary
    // directory, so the user's real data directory stays untouched.
    QVERIFY(expected.startsWith(m_dir->path() + QLatin1Char('/')));

    // The application's folder does not exist yet in the fresh directory, so enqueueing succeeds
    // only if the broker makes it.
    DBQueueBroker broker;
    QCOMPARE(broker.getDatabasePath(), expected);
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    QCOMPARE(permissions(expected), mode_t(0600));
}

void TestDBQueueBroker::listsPendingMessagesInOrder()
{
    DBQueueBroker broker(databasePath());
    for (const QString &text : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")})
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), text));
    const QList<QueuedMessage> queued = broker.getPendingMessages();
    QCOMPARE(texts(queued), QStringList({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    // Taking out the middle one of three shows that the remaining two keep their order and that
    // delivery does not affect the neighbours.
    QVERIFY(broker.markDelivered(queued.at(1).id));

    QCOMPARE(texts(broker.getPendingMessages()), QStringList({QStringLiteral("first"), QStringLiteral("third")}));
    QueuedMessage delivered;
    // A delivered message leaves the pending list but can still be read by its id.
    QVERIFY(broker.getMessage(queued.at(1).id, delivered));
    QCOMPARE(delivered.state, QueuedMessage::Delivered);
    QCOMPARE(delivered.text, QStringLiteral("second"));
}

void TestDBQueueBroker::countsFailedAttempts()
{
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    const qint64 id = broker.getPendingMessages().first().id;

    // Two failures with different texts show that the attempts add up while the last error is
    // replaced. The message stays pending, so it can be tried again.
    QVERIFY(broker.markFailed(id, QStringLiteral("connection refused")));
    QVERIFY(broker.markFailed(id, QStringLiteral("HTTP 503")));

    const QList<QueuedMessage> pending = broker.getPendingMessages();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().attempts, 2);
    QCOMPARE(pending.first().lastError, QStringLiteral("HTTP 503"));
    QCOMPARE(pending.first().state, QueuedMessage::Pending);
}

void TestDBQueueBroker::refusesUnknownMessages()
{
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    // The queue holds a single message, so the id after it belongs to none.
    const qint64 unknown = broker.getPendingMessages().first().id + 1;

    QueuedMessage message;
    QVERIFY(!broker.getMessage(unknown, message));
    QVERIFY(!broker.markDelivered(unknown));
    QVERIFY(!broker.markFailed(unknown, QStringLiteral("timeout")));
    // The refused calls must not have touched the message that does exist.
    QCOMPARE(broker.getPendingMessages().size(), 1);
}

void TestDBQueueBroker::sharesOneFileBetweenBrokers()
{
    // Both brokers stay open on one file, and each must see what the other has committed without
    // being opened again.
    DBQueueBroker host(databasePath());
    DBQueueBroker sender(databasePath());

    QVERIFY(host.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("one")));
    const QList<QueuedMessage> seen = sender.getPendingMessages();
    QCOMPARE(texts(seen), QStringList{QStringLiteral("one")});
    QVERIFY(sameVariant(seen.first().descriptor, bankClientDescriptor()));

    // Delivered through one broker and followed by a message from the other: both lists must then
    // show just the second message.
    QVERIFY(sender.markDelivered(seen.first().id));
    QVERIFY(host.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("two")));

    QCOMPARE(texts(host.getPendingMessages()), QStringList{QStringLiteral("two")});
    QCOMPARE(texts(sender.getPendingMessages()), QStringList{QStringLiteral("two")});
}

void TestDBQueueBroker::reportsAnUnusableDatabase_data()
{
    // Empty contents mean that no file is written and the path itself is the obstacle.
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("a folder") << QStringLiteral("folder") << QByteArray();
    QTest::newRow("under a missing folder of a read-only one")
        << QStringLiteral("read-only/missing/queue.sqlite") << QByteArray();
    // Repeated so that SQLite finds a full header's worth of bytes and rejects them as not being a
    // database.
    QTest::newRow("not a database") << QStringLiteral("queue.sqlite")
                                    << QByteArray("these are the merchant's own notes, not a database\n").repeated(100);
}

void TestDBQueueBroker::reportsAnUnusableDatabase()
{
    QFETCH(QString, relativePath);
    QFETCH(QByteArray, contents);

    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("read-only")));
    // The owner may list and enter this folder but not create anything in it, so the missing
    // folder below it cannot be made.
    QVERIFY(QFile::setPermissions(m_dir->filePath(QStringLiteral("read-only")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString path = m_dir->filePath(relativePath);
    if (!contents.isEmpty())
        QVERIFY(writeFile(path, contents, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    {
        // Building the broker on such a path must not fail by itself; each call then reports the
        // problem through its return value. The block ends the broker before the file is read
        // again.
        DBQueueBroker broker(path);
        QVERIFY(!broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
        QVERIFY(broker.getPendingMessages().isEmpty());
        QueuedMessage message;
        QVERIFY(!broker.getMessage(1, message));
        QVERIFY(!broker.markDelivered(1));
        QVERIFY(!broker.markFailed(1, QStringLiteral("timeout")));
    }

    QVERIFY(loggedErrorAbout(path));
    // A file that turns out not to be a database belongs to someone else and must be left byte for
    // byte as it was.
    if (!contents.isEmpty())
        QCOMPARE(readFile(path), contents);
    QFile::setPermissions(m_dir->filePath(QStringLiteral("read-only")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestDBQueueBroker::skipsADamagedDescriptor_data()
{
    // The column is a QVariant because the damage includes a null and a text, not just wrong
    // bytes.
    QTest::addColumn<QVariant>("damaged");

    QByteArray blob;
    // The same stream format as in extendsAQueueOfAnEarlierVersion, where the broker reads such a
    // blob. The rows below therefore fail through their damage and not through a foreign format.
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_12);
    stream << bankClientDescriptor();

    QTest::newRow("cut short") << QVariant(blob.left(blob.size() / 2));
    // A complete map comes first, so decoding it succeeds; the damage shows only to a reader that
    // checks for leftover bytes.
    QTest::newRow("trailing bytes") << QVariant(blob + "tail");
    // The length is given because the bytes start with zeros, at which a plain string constant
    // would end.
    QTest::newRow("noise") << QVariant(QByteArray("\x00\x00\x00\x05\xde\xad\xbe\xef", 8).repeated(5));
    QTest::newRow("huge count") << QVariant(QByteArray("\x7f\xff\xff\xff", 4));
    QByteArray hugeList;
    QDataStream listStream(&hugeList, QIODevice::WriteOnly);
    listStream.setVersion(QDataStream::Qt_5_12);
    // Written by hand: a map of one entry, its key, the type of its value, a not-null flag, and
    // then a list that announces 0x7fffffff elements and holds none. A decoder that reserves room
    // first would ask for about 16 GiB at eight bytes per element.
    listStream << quint32(1) << QStringLiteral("orderStatus") << quint32(QMetaType::QVariantList) << quint8(0)
               << quint32(0x7fffffff);
    QTest::newRow("list too large for memory") << QVariant(hugeList);
    // An empty but not null array is bound as a blob of length zero, whereas the null in the next
    // row becomes SQL NULL.
    QTest::newRow("empty") << QVariant(QByteArray(""));
    QTest::newRow("null") << QVariant(QVariant::ByteArray);
    // SQLite lets a BLOB column hold text, so a value of the wrong kind can really occur there.
    QTest::newRow("text") << QVariant(QStringLiteral("descriptor"));
}

void TestDBQueueBroker::skipsADamagedDescriptor()
{
    QFETCH(QVariant, damaged);

    DBQueueBroker broker(databasePath());
    // The damaged message lies between two good ones, so reading has to go on past it.
    for (const QString &text : {QStringLiteral("before"), QStringLiteral("damaged"), QStringLiteral("after")})
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), text));
    const qint64 damagedId = broker.getPendingMessages().at(1).id;
    // The descriptor is overwritten through a separate connection, since the broker offers no call
    // that would store a damaged one.
    QVERIFY(execute(databasePath(), QStringLiteral("UPDATE messages SET descriptor = ? WHERE id = ?"),
                    {damaged, damagedId})
                .isValid());

    const QList<QueuedMessage> pending = broker.getPendingMessages();
    QCOMPARE(texts(pending), QStringList({QStringLiteral("before"), QStringLiteral("after")}));
    QVERIFY(sameVariant(pending.last().descriptor, bankClientDescriptor()));
    QueuedMessage message;
    QVERIFY(!broker.getMessage(damagedId, message));
    // The space after the number keeps message 2 from being satisfied by an error about message
    // 21.
    QVERIFY(loggedErrorAbout(QStringLiteral("Message %1 ").arg(damagedId)));
}

void TestDBQueueBroker::refusesAValueThatCannotBeStored()
{
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("stored")));
    QVariantMap descriptor = bankClientDescriptor();
    // A pointer to an object has no stream form, so QVariant cannot save it and prints a warning
    // instead.
    descriptor.insert(QStringLiteral("owner"), QVariant::fromValue<QObject *>(this));

    // QtTest fails the test if an announced warning does not appear. The second one, about
    // loading, can appear only if the broker also reads back what it has serialised before it
    // refuses the message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QVariant::save: unable to save type")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QVariant::load: unable to load type")));
    QVERIFY(!broker.enqueueMessage(QStringLiteral("dodavav3"), descriptor, QStringLiteral("refused")));

    QVERIFY(loggedErrorAbout(QStringLiteral("dodavav3")));
    // The refused message must leave no row behind, and the earlier one must remain.
    QCOMPARE(texts(broker.getPendingMessages()), QStringList{QStringLiteral("stored")});
}

/*
 * A child process enqueues one message after another and reports each right
 * after enqueueMessage returns; it is killed as soon as a report arrives, often
 * in the middle of its next write. Every reported message must be there, intact,
 * and the database must stay whole across all the kills.
 */
void TestDBQueueBroker::keepsMessagesWhenKilledAfterEnqueue()
{
    const int trials = 20;
    // Grows over all trials while the database stays the same, so each round also checks that
    // messages from before earlier kills are still there.
    QStringList reported;
    for (int trial = 0; trial < trials; ++trial) {
        QProcess child;
        // Starts this same program; main recognises the option when exactly three arguments follow
        // the program name.
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(EnqueueUntilKilled), databasePath(), QString::number(trial)});
        QVERIFY(child.waitForStarted());
        // Runs through 1, 2, 3, 4 and starts again, so the kill comes after a varying number of
        // messages. The twenty trials collect 50 reports in all.
        const int killAfter = 1 + trial % 4;
        int seen = 0;
        while (seen < killAfter) {
            // Lines that have already arrived are used up before waiting, because waitForReadyRead
            // waits for new data. Half a minute without any counts as a failure.
            if (!child.canReadLine())
                QVERIFY2(child.waitForReadyRead(30000), "the child stopped enqueueing");
            // Stops at the wanted number even if more lines are waiting. Their messages may be in
            // the database, but the test does not demand them.
            while (child.canReadLine() && seen < killAfter) {
                const QByteArray line = child.readLine().trimmed();
                QVERIFY(line.startsWith("enqueued "));
                // The word enqueued and the space after it take nine characters, so the line for
                // label 3-2 yields 3-2.
                reported.append(QString::fromLatin1(line.mid(9)));
                ++seen;
            }
        }
        // On Unix this sends SIGKILL, so the child gets no chance to close its database or finish
        // a transaction.
        child.kill();
        // The child must be gone before the database is opened again, since the locks it holds end
        // with it.
        QVERIFY(child.waitForFinished());

        // Opening the file after the kill makes SQLite recover from the log that the child left
        // behind.
        DBQueueBroker broker(databasePath());
        const QList<QueuedMessage> pending = broker.getPendingMessages();
        // getPendingMessages leaves out damaged messages, and none is delivered here, so a smaller
        // list than the row count would reveal one.
        QCOMPARE(execute(databasePath(), QStringLiteral("SELECT count(*) FROM messages")).toInt(), pending.size());
        for (const QueuedMessage &message : pending)
            QVERIFY(sameVariant(message.descriptor, labelledDescriptor(message.text)));
        // May hold more than was reported, since a kill can fall between the commit and the
        // report. Each reported label must be there exactly once, neither lost nor doubled.
        const QStringList stored = texts(pending);
        for (const QString &text : qAsConst(reported))
            QVERIFY2(stored.count(text) == 1, qPrintable(QStringLiteral("message %1 was lost").arg(text)));
    }
    QCOMPARE(execute(databasePath(), QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestDBQueueBroker::readsPendingInBatches_data()
{
    // An index into the ids of the five messages m0 to m4, after which reading starts; -1 means
    // from the beginning. Real ids are known only once the messages are enqueued.
    QTest::addColumn<qint64>("afterIndex");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("first batch") << qint64(-1) << 2 << QStringList{QStringLiteral("m0"), QStringLiteral("m1")};
    // With m2 delivered, the two messages after m0 are m1 and m3: the limit counts pending
    // messages, not ids.
    QTest::newRow("after the first") << qint64(0) << 2 << QStringList{QStringLiteral("m1"), QStringLiteral("m3")};
    QTest::newRow("last, shorter") << qint64(3) << 2 << QStringList{QStringLiteral("m4")};
    QTest::newRow("past the end") << qint64(4) << 2 << QStringList();
    QTest::newRow("all at once") << qint64(-1) << 10
                                 << QStringList{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m3"),
                                                QStringLiteral("m4")};
}

void TestDBQueueBroker::readsPendingInBatches()
{
    QFETCH(qint64, afterIndex);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);

    DBQueueBroker broker(databasePath());
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("m%1").arg(i)));
        ids.append(broker.lastEnqueuedId());
    }
    // Leaves a gap in the middle of the ids, which a batch has to step over.
    QVERIFY(broker.markDelivered(ids.at(2)));

    QList<QueuedMessage> batch;
    QString failure;
    // The first argument is exclusive: reading starts after that id. 0 lies before the first id
    // and so starts at the beginning.
    QVERIFY(broker.readPending(afterIndex < 0 ? 0 : ids.at(int(afterIndex)), limit, batch, failure));
    QCOMPARE(texts(batch), expected);
    // A successful read leaves the failure text empty, even past the end, where an empty batch is
    // no error.
    QCOMPARE(failure, QString());
}

void TestDBQueueBroker::listsADamagedMessageInItsBatch()
{
    DBQueueBroker broker(databasePath());
    for (const QString &text : {QStringLiteral("before"), QStringLiteral("damaged"), QStringLiteral("after")})
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), text));
    // The ids of one table follow each other here, so the one before the last belongs to the
    // middle message.
    const qint64 damagedId = broker.lastEnqueuedId() - 1;
    QVERIFY(execute(databasePath(), QStringLiteral("UPDATE messages SET descriptor = ? WHERE id = ?"),
                    {QByteArray("\x7f\xff\xff\xff", 4), damagedId})
                .isValid());

    QList<QueuedMessage> batch;
    QString failure;
    // Unlike getPendingMessages, readPending keeps the damaged message in its place and flags it,
    // so the caller learns its id and can move on past it.
    QVERIFY(broker.readPending(0, 10, batch, failure));
    QCOMPARE(texts(batch), QStringList({QStringLiteral("before"), QStringLiteral("damaged"), QStringLiteral("after")}));
    QCOMPARE(batch.at(1).id, damagedId);
    QVERIFY(batch.at(1).damaged);
    QVERIFY(!batch.at(0).damaged && !batch.at(2).damaged);
    QVERIFY(sameVariant(batch.at(2).descriptor, bankClientDescriptor()));
}

void TestDBQueueBroker::reportsADamagedDatabase_data()
{
    QTest::addColumn<QString>("relativePath");
    // Tells how the file is spoiled: a negative number divides its size, so -2 keeps half; a
    // positive one keeps that many bytes; 0 replaces the contents, with random bytes if no
    // replacement is given.
    QTest::addColumn<int>("keptBytes");
    QTest::addColumn<QByteArray>("replacement");

    QTest::newRow("truncated to half") << QStringLiteral("queue.sqlite") << -2 << QByteArray();
    QTest::newRow("first page only") << QStringLiteral("queue.sqlite") << 4096 << QByteArray();
    QTest::newRow("random bytes") << QStringLiteral("queue.sqlite") << 0 << QByteArray();
    QTest::newRow("a text file") << QStringLiteral("queue.sqlite") << 0
                                 << QByteArray("pending: order 1f2e3d, 1.50\n").repeated(300);
    // Here no database is written at all, because the folder of the path does not exist.
    QTest::newRow("missing folder") << QStringLiteral("missing/queue.sqlite") << 0 << QByteArray();
}

void TestDBQueueBroker::reportsADamagedDatabase()
{
    QFETCH(QString, relativePath);
    QFETCH(int, keptBytes);
    QFETCH(QByteArray, replacement);

    const QString path = m_dir->filePath(relativePath);
    if (QFileInfo(path).dir().exists()) {
        {
            // The writer has its own block because SQLite moves the write-ahead log into the main
            // file when the last connection closes; the file read afterwards then holds the
            // messages.
            DBQueueBroker writer(path);
            for (int i = 0; i < 200; ++i)
                QVERIFY(writer.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("m")));
        }
        QByteArray contents = readFile(path);
        // Makes sure that the messages fill well over eight pages of 4096 bytes, so that cutting
        // the file really removes some of them.
        QVERIFY(contents.size() > 8 * 4096);
        if (keptBytes < 0)
            contents.truncate(contents.size() / -keptBytes);
        else if (keptBytes > 0)
            contents.truncate(keptBytes);
        else if (replacement.isEmpty())
            contents = QByteArray(8192, Qt::Uninitialized);
        else
            contents = replacement;
        if (keptBytes == 0 && replacement.isEmpty()) {
            // The fixed seed gives the same bytes in each run, so a failure can be repeated.
            QRandomGenerator random(1234);
            for (char &byte : contents)
                byte = char(random.bounded(256));
        }
        QVERIFY(writeFile(path, contents, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    DBQueueBroker broker(path);
    QString failure;
    QList<QueuedMessage> batch;
    // Damage may show in the check or not until the messages are read, and either is accepted. The
    // limit of 1000 exceeds the 200 messages, so the read covers them all. If the check fails,
    // nothing is read and its failure text stands.
    const bool usable = broker.checkDatabase(failure) && broker.readPending(0, 1000, batch, failure);
    QVERIFY2(!usable, qPrintable(QStringLiteral("%1 messages read").arg(batch.size())));
    QVERIFY(!failure.isEmpty());
    QVERIFY(loggedErrorAbout(path));
}

void TestDBQueueBroker::givesItsOwnInsertResult()
{
    DBQueueBroker broker(databasePath());
    DBQueueBroker other(databasePath());
    // 0 means that this broker has not enqueued anything yet.
    QCOMPARE(broker.lastEnqueuedId(), qint64(0));

    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("mine")));
    const qint64 mine = broker.lastEnqueuedId();
    QVERIFY(other.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("other")));

    // The insert made through the other broker must not change the id that this one reports,
    // although both write to the same table.
    QCOMPARE(broker.lastEnqueuedId(), mine);
    QCOMPARE(other.lastEnqueuedId(), mine + 1);
    QueuedMessage message;
    QVERIFY(broker.getMessage(mine, message));
    QCOMPARE(message.text, QStringLiteral("mine"));
    // Pending messages are counted in the file, whichever broker enqueued them.
    QCOMPARE(broker.countPending(), 2);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QVariant::save: unable to save type")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QVariant::load: unable to load type")));
    QVariantMap unstorable = bankClientDescriptor();
    unstorable.insert(QStringLiteral("owner"), QVariant::fromValue<QObject *>(this));
    QVERIFY(!broker.enqueueMessage(QStringLiteral("dodavav3"), unstorable, QString()));
    // A refused message leaves the id of the last successful one in place.
    QCOMPARE(broker.lastEnqueuedId(), mine);
}

void TestDBQueueBroker::keepsTheSendingNote()
{
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    const qint64 id = broker.lastEnqueuedId();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(broker.markSending(id, QByteArray("{\"amount\":150}")));
    // A failure after the sending has begun keeps the note and its time, since a timeout does not
    // tell whether the request arrived.
    QVERIFY(broker.markFailed(id, QStringLiteral("timeout")));

    QueuedMessage message;
    // A new broker does the reading, so the note must have reached the file.
    QVERIFY(DBQueueBroker(databasePath()).getMessage(id, message));
    QCOMPARE(message.sendingNote, QByteArray("{\"amount\":150}"));
    // The lower bound allows one millisecond of slack for the stored time.
    QVERIFY(message.sendingSince >= before.addMSecs(-1) && message.sendingSince <= QDateTime::currentDateTimeUtc());
    QCOMPARE(message.attempts, 1);

    // The request is now known not to have gone through, so the note and its time are cleared. It
    // still counts as an attempt, which brings the number from 1 to 2.
    QVERIFY(broker.markNotSent(id, QStringLiteral("declined")));
    QVERIFY(DBQueueBroker(databasePath()).getMessage(id, message));
    QCOMPARE(message.sendingNote, QByteArray());
    QVERIFY(!message.sendingSince.isValid());
    QCOMPARE(message.attempts, 2);
    QCOMPARE(message.lastError, QStringLiteral("declined"));

    QVERIFY(broker.markDelivered(id));
    // A delivered message must not be marked as being sent again, and neither can an id that does
    // not exist.
    QVERIFY(!broker.markSending(id, QByteArray("again")));
    QVERIFY(!broker.markSending(id + 1, QByteArray("unknown")));
}

void TestDBQueueBroker::removesOnlyOldDeliveredMessages()
{
    DBQueueBroker broker(databasePath());
    QList<qint64> ids;
    for (const QString &text : {QStringLiteral("old delivered"), QStringLiteral("old pending"),
                                QStringLiteral("recent delivered"), QStringLiteral("legacy delivered")}) {
        QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), text));
        ids.append(broker.lastEnqueuedId());
    }
    for (const int index : {0, 2, 3})
        QVERIFY(broker.markDelivered(ids.at(index)));
    // Same form as the times in the table, ISO 8601 in UTC with milliseconds.
    const QString longAgo = QStringLiteral("2020-01-01T00:00:00.000Z");
    QVERIFY(execute(databasePath(), QStringLiteral("UPDATE messages SET delivered = ? WHERE id = ?"), {longAgo, ids.at(0)})
                .isValid());
    // The pending message is made just as old as the others, so it is its state and not its age
    // that has to save it from removal.
    QVERIFY(execute(databasePath(), QStringLiteral("UPDATE messages SET created = ? WHERE id IN (?, ?)"),
                    {longAgo, ids.at(1), ids.at(3)})
                .isValid());
    // A delivered message without a delivery time has to be judged by its creation time, which was
    // set to 2020 above.
    QVERIFY(execute(databasePath(), QStringLiteral("UPDATE messages SET delivered = NULL WHERE id = ?"), {ids.at(3)})
                .isValid());

    // Of the four, the first goes by its old delivery time and the last by its old creation time,
    // which makes 2. The second is still pending, and the third was delivered just now.
    QCOMPARE(broker.removeDeliveredBefore(QDateTime::currentDateTimeUtc().addDays(-30)), 2);

    QueuedMessage message;
    QVERIFY(!broker.getMessage(ids.at(0), message));
    QVERIFY(broker.getMessage(ids.at(1), message));
    QCOMPARE(message.state, QueuedMessage::Pending);
    QVERIFY(broker.getMessage(ids.at(2), message));
    QCOMPARE(message.state, QueuedMessage::Delivered);
    QVERIFY(!broker.getMessage(ids.at(3), message));
}

void TestDBQueueBroker::dropsOnlyPendingMessages()
{
    DBQueueBroker broker(databasePath());
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("delivered")));
    const qint64 delivered = broker.lastEnqueuedId();
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("pending")));
    const qint64 pending = broker.lastEnqueuedId();
    QVERIFY(broker.markDelivered(delivered));

    // A delivered message and an unknown id are both refused, and so is the second drop of the
    // same message below, since it is already gone.
    QVERIFY(!broker.dropPending(delivered));
    QVERIFY(!broker.dropPending(pending + 1));
    QVERIFY(broker.dropPending(pending));
    QVERIFY(!broker.dropPending(pending));
    QCOMPARE(broker.countPending(), 0);
    QueuedMessage message;
    QVERIFY(broker.getMessage(delivered, message));
}

void TestDBQueueBroker::extendsAQueueOfAnEarlierVersion()
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_12);
    stream << bankClientDescriptor();
    // This table has no columns for the delivery time and the sending note, so the broker has to
    // add them to a table that already holds rows.
    QVERIFY(execute(databasePath(), QStringLiteral("CREATE TABLE messages (id INTEGER PRIMARY KEY, processing TEXT, "
                                                   "descriptor BLOB, text TEXT, state INTEGER, attempts INTEGER, "
                                                   "last_error TEXT, created TEXT)"))
                .isValid());
    // State 0 is pending and the 2 after it is the number of attempts. The id is set to 7 to show
    // that it survives the change.
    QVERIFY(execute(databasePath(), QStringLiteral("INSERT INTO messages VALUES (7, 'dodavav3', ?, 'earlier', 0, 2, "
                                                   "'timeout', '2026-01-02T03:04:05.006Z')"),
                    {blob})
                .isValid());

    DBQueueBroker broker(databasePath());
    QList<QueuedMessage> batch;
    QString failure;
    QVERIFY2(broker.readPending(0, 10, batch, failure), qPrintable(failure));
    QCOMPARE(batch.size(), 1);
    QCOMPARE(batch.first().id, qint64(7));
    QCOMPARE(batch.first().attempts, 2);
    // Values that the old row never had read as a null note and an invalid time, not as an error.
    QVERIFY(batch.first().sendingNote.isNull());
    QVERIFY(!batch.first().delivered.isValid());
    QVERIFY(sameVariant(batch.first().descriptor, bankClientDescriptor()));
    QVERIFY(broker.markDelivered(7));
    // Overwrites the first element of the batch with the message as it is now, including the
    // delivery time written to the added column.
    QVERIFY(broker.getMessage(7, batch.first()));
    QVERIFY(batch.first().delivered.isValid());
}

void TestDBQueueBroker::findsPendingMessagesByIndex()
{
    DBQueueBroker broker(databasePath());
    // Makes the broker create the table and its index before the plan is asked for.
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QString()));
    QStringList plan;
    {
        // Kept in a block with its query so that both are gone when removeDatabase runs below.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plan"));
        database.setDatabaseName(databasePath());
        QVERIFY(database.open());
        QSqlQuery query(database);
        QVERIFY(query.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM messages WHERE state = 0 AND id > 5 "
                                          "ORDER BY id LIMIT 10")));
        // Column 3 of each row holds the readable description of a step in the plan.
        while (query.next())
            plan.append(query.value(3).toString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plan"));
    // A covering index answers the query without reading the rows themselves, so the large
    // descriptors are not touched while ids are looked up.
    QVERIFY2(plan.join(QLatin1Char(' ')).contains(QLatin1String("USING COVERING INDEX messages_by_state")),
             qPrintable(plan.join(QLatin1Char(' '))));
}

void TestDBQueueBroker::findsThePendingMessagesOfAnOrder()
{
    DBQueueBroker broker(databasePath());
    QVariantMap other = bankClientDescriptor();
    // toMap returns a copy, so the changed status request has to be put back into the descriptor.
    QVariantMap status = other.value(QStringLiteral("orderStatus")).toMap();
    // Only the status request names the order 9a8b7c; the revoke and cancel bodies still contain
    // 1f2e3d. The searches below thus show that the status body decides which order a message
    // belongs to.
    status.insert(QStringLiteral("data"), QByteArray(R"({"order_id":"9a8b7c","rq_tm":"{rq_tm}"})"));
    other.insert(QStringLiteral("orderStatus"), status);
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("delivered")));
    QVERIFY(broker.markDelivered(broker.lastEnqueuedId()));
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), bankClientDescriptor(), QStringLiteral("pending")));
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), other, QStringLiteral("other order")));
    // Same order under another processing name, which the search must leave out.
    QVERIFY(broker.enqueueMessage(QStringLiteral("another"), bankClientDescriptor(), QStringLiteral("other queue")));
    // A message without any requests must neither match nor disturb the search.
    QVERIFY(broker.enqueueMessage(QStringLiteral("dodavav3"), QVariantMap(), QStringLiteral("no order")));

    // Of the three messages queued for this order, one is delivered and one has another processing
    // name, which leaves a single match.
    QCOMPARE(texts(broker.pendingForOrder(QStringLiteral("dodavav3"), QStringLiteral("1f2e3d"))),
             QStringList{QStringLiteral("pending")});
    QCOMPARE(texts(broker.pendingForOrder(QStringLiteral("dodavav3"), QStringLiteral("9a8b7c"))),
             QStringList{QStringLiteral("other order")});
    QVERIFY(broker.pendingForOrder(QStringLiteral("dodavav3"), QStringLiteral("000000")).isEmpty());
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Checked before QtTest sees the arguments, which would otherwise try to read the option
    // itself. The application object is already there, since Qt needs it to load the SQL driver
    // plugin.
    if (argc == 4 && qstrcmp(argv[1], EnqueueUntilKilled) == 0)
        return enqueueUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestDBQueueBroker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dbqueuebroker.moc"
