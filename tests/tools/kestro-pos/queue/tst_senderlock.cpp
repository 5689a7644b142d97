#include "queue/senderlock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Makes the test program hold the lock of the given database until it is killed.
const char HoldUntilKilled[] = "--hold-until-killed";

int holdUntilKilled(const QString &databasePath)
{
    SenderLock lock(databasePath);
    if (!lock.tryLock())
        return 1;
    fputs("holding\n", stdout);
    fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

} // namespace

class tst_SenderLock : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime();
    void aKilledHolderLetsGo();
    void lockFileIsOwnerOnly();
    void unusableFolder();
};

void tst_SenderLock::oneHolderAtATime()
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("queue.sqlite"));
    {
        SenderLock first(database);
        QVERIFY(first.tryLock());
        SenderLock second(database);
        QVERIFY(!second.tryLock());
        QCOMPARE(second.errorString(),
                 QStringLiteral("another sender (process %1) is delivering this queue").arg(QCoreApplication::applicationPid()));
    }
    SenderLock after(database);
    QVERIFY(after.tryLock());
}

void tst_SenderLock::aKilledHolderLetsGo()
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("queue.sqlite"));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(HoldUntilKilled), database});
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("holding\n"));

    SenderLock whileAlive(database);
    QVERIFY(!whileAlive.tryLock());
    QVERIFY2(whileAlive.errorString().contains(QString::number(holder.processId())), qPrintable(whileAlive.errorString()));

    holder.kill();
    QVERIFY(holder.waitForFinished());
    SenderLock afterDeath(database);
    QVERIFY2(afterDeath.tryLock(), qPrintable(afterDeath.errorString()));
}

void tst_SenderLock::lockFileIsOwnerOnly()
{
    QTemporaryDir folder;
    SenderLock lock(folder.filePath(QStringLiteral("queue.sqlite")));
    QVERIFY(lock.tryLock());
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(lock.path()).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

void tst_SenderLock::unusableFolder()
{
    QTemporaryDir folder;
    SenderLock lock(folder.filePath(QStringLiteral("missing/queue.sqlite")));
    QVERIFY(!lock.tryLock());
    QVERIFY2(lock.errorString().startsWith(QStringLiteral("cannot open ")), qPrintable(lock.errorString()));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], HoldUntilKilled) == 0)
        return holdUntilKilled(QString::fromLocal8Bit(argv[2]));
    tst_SenderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_senderlock.moc"
