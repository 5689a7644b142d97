/*
 * Checks that a queue database has at most one holder of SenderLock, within one process and
 * between processes. The test program is also its own helper: main looks for a flag and a database
 * path, and then runs holdUntilKilled or tryOnce instead of the tests. The tests start the program
 * again through QProcess and wait for the word "holding" before they let a contender try. The
 * flags, printed words and exit codes form a small protocol, so both ends must change together.
 */
#include "queue/senderlock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <unistd.h>

namespace {

// Makes the test program hold the lock of the given database until it is killed.
const char HoldUntilKilled[] = "--hold-until-killed";
// Makes the test program try the lock once and print what it got.
const char TryOnce[] = "--try-once";

// Only a guard against a lock that blocks; no test checks how long anything takes.
constexpr int guardMs = 30000;

int holdUntilKilled(const QString &databasePath)
{
    SenderLock lock(databasePath);
    // Leaving without printing makes the parent's waitForReadyRead fail once this process exits,
    // so a holder without the lock is never taken for a real one.
    if (!lock.tryLock())
        return 1;
    fputs("holding\n", stdout);
    // Output to a pipe is buffered, and this process never exits by itself, so without the flush
    // the parent would wait for the line in vain.
    fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

int tryOnce(const QString &databasePath)
{
    SenderLock lock(databasePath);
    const bool locked = lock.tryLock();
    // No newline is added, because the parent compares the whole output with the expected text.
    // The bytes behind qPrintable last only until the end of this statement, so the pointer must
    // not be kept.
    fputs(locked ? "locked" : qPrintable(lock.errorString()), stdout);
    return locked ? 0 : 1;
}

bool createFile(const QString &path)
{
    QFile file(path);
    // WriteOnly creates the file, and the destructor of QFile closes it on return. The lock tests
    // get by with an empty file; it never has to be a real database.
    return file.open(QIODevice::WriteOnly);
}

// Makes another name of the database in the folder and gives it; empty when it cannot.
using OtherName = std::function<QString(const QTemporaryDir &folder, const QString &database)>;

// The exit code and the output count only when finished is true. Until then exitCode is -1, which
// tryOnce never returns.
struct Attempt
{
    bool finished = false;
    int exitCode = -1;
    QString printed;
};

// Another process tries the lock, so that a lock that blocks fails the test instead of hanging it.
Attempt tryInAnotherProcess(const QString &databasePath)
{
    QProcess contender;
    contender.start(QCoreApplication::applicationFilePath(), {QLatin1String(TryOnce), databasePath});
    Attempt attempt;
    // False after 30 seconds, and also when the process could not be started at all.
    attempt.finished = contender.waitForFinished(guardMs);
    if (!attempt.finished) {
        contender.kill();
        contender.waitForFinished();
        return attempt;
    }
    attempt.exitCode = contender.exitCode();
    attempt.printed = QString::fromUtf8(contender.readAllStandardOutput());
    return attempt;
}

} // namespace

// Lets QVariant carry the function, which addColumn and QFETCH need. The macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(OtherName)

class tst_SenderLock : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime();
    void everyNameMeetsTheOneLock_data();
    void everyNameMeetsTheOneLock();
    void aKilledHolderLetsGo();
    void leavesNoFileBesideTheDatabase();
    void missingDatabase();
};

void tst_SenderLock::oneHolderAtATime()
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("queue.sqlite"));
    QVERIFY(createFile(database));
    {
        // The block ends the life of both locks, and the destructor of first has to release the
        // database for the last check to pass.
        SenderLock first(database);
        QVERIFY(first.tryLock());
        SenderLock second(database);
        // Both locks live in one process here, so a lock that the system grants per process would
        // wrongly let the second one in.
        QVERIFY(!second.tryLock());
        QCOMPARE(second.errorString(),
                 QStringLiteral("another sender (process %1) is delivering this queue").arg(QCoreApplication::applicationPid()));
    }
    SenderLock after(database);
    QVERIFY(after.tryLock());
}

void tst_SenderLock::everyNameMeetsTheOneLock_data()
{
    // The rows hold functions instead of paths, because the folder is created only later, in the
    // test itself.
    QTest::addColumn<OtherName>("otherName");

    QTest::newRow("the same path") << OtherName([](const QTemporaryDir &, const QString &database) { return database; });
    QTest::newRow("a symbolic link") << OtherName([](const QTemporaryDir &folder, const QString &database) {
        const QString link = folder.filePath(QStringLiteral("link.sqlite"));
        return QFile::link(database, link) ? link : QString();
    });
    QTest::newRow("a path through ..") << OtherName([](const QTemporaryDir &folder, const QString &) {
        // The system resolves sub/.. only when sub exists, so the folder has to be made first. The
        // path is left unshortened on purpose of the row: it differs as text but leads to the same
        // file.
        return QDir(folder.path()).mkdir(QStringLiteral("sub"))
            ? folder.filePath(QStringLiteral("sub/../queue.sqlite"))
            : QString();
    });
    QTest::newRow("a hard link") << OtherName([](const QTemporaryDir &folder, const QString &database) {
        const QString link = folder.filePath(QStringLiteral("hard.sqlite"));
        // A hard link is an equal second name of the file, so resolving paths cannot lead from one
        // to the other; only the identity of the file can. The leading :: is needed because the
        // local variable link hides the function.
        return ::link(QFile::encodeName(database).constData(), QFile::encodeName(link).constData()) == 0 ? link
                                                                                                       : QString();
    });
}

void tst_SenderLock::everyNameMeetsTheOneLock()
{
    QFETCH(OtherName, otherName);

    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("queue.sqlite"));
    QVERIFY(createFile(database));
    const QString other = otherName(folder, database);
    QVERIFY(!other.isEmpty());
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(HoldUntilKilled), database});
    // The holder prints only after it has the lock, so from here on the contender cannot come
    // first.
    QVERIFY(holder.waitForReadyRead(guardMs));
    QCOMPARE(holder.readLine(), QByteArray("holding\n"));
    // A failing check returns from the test at once, and the holder never ends by itself. The
    // guard stops it on every way out from here, before the folder is removed.
    const auto stop = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished();
    });

    const Attempt attempt = tryInAnotherProcess(other);
    QVERIFY2(attempt.finished, "the lock blocked instead of answering");
    QCOMPARE(attempt.exitCode, 1);
    QCOMPARE(attempt.printed,
             QStringLiteral("another sender (process %1) is delivering this queue").arg(holder.processId()));
}

void tst_SenderLock::aKilledHolderLetsGo()
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("queue.sqlite"));
    QVERIFY(createFile(database));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(HoldUntilKilled), database});
    QVERIFY(holder.waitForReadyRead(guardMs));
    QCOMPARE(holder.readLine(), QByteArray("holding\n"));

    holder.kill();
    // Killing only sends the signal. The contender may start only when the holder is gone, or it
    // could still meet the lock. The killed process runs no destructor, so the release has to come
    // from the system.
    QVERIFY(holder.waitForFinished());
    const Attempt attempt = tryInAnotherProcess(database);
    QVERIFY2(attempt.finished, "the lock blocked instead of answering");
    QCOMPARE(attempt.printed, QStringLiteral("locked"));
}

void tst_SenderLock::leavesNoFileBesideTheDatabase()
{
    QTemporaryDir folder;
    QVERIFY(createFile(folder.filePath(QStringLiteral("queue.sqlite"))));
    SenderLock lock(folder.filePath(QStringLiteral("queue.sqlite")));
    QVERIFY(lock.tryLock());
    // Looks while the lock is still held, and includes hidden entries, so a separate lock file
    // would show up even with a leading dot.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("queue.sqlite")});
}

void tst_SenderLock::missingDatabase()
{
    QTemporaryDir folder;
    SenderLock lock(folder.filePath(QStringLiteral("missing/queue.sqlite")));
    QVERIFY(!lock.tryLock());
    // Only the start is compared; the whole message is printed when the check fails.
    QVERIFY2(lock.errorString().startsWith(QStringLiteral("cannot open ")), qPrintable(lock.errorString()));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The helper flags must be handled before qExec, which would take them for its own arguments.
    // Any other command line goes on to QtTest.
    if (argc == 3 && qstrcmp(argv[1], HoldUntilKilled) == 0)
        return holdUntilKilled(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], TryOnce) == 0)
        return tryOnce(QString::fromLocal8Bit(argv[2]));
    tst_SenderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_senderlock.moc"
