/*
 * Tests the loggers, their appenders and level names, and the root logger's setup from the
 * environment. The program plays two roles: started with a special argument it writes one line per
 * level and exits, otherwise it runs the tests. Tests of the environment variables start it again
 * as a child and read back its standard error or log file, while the others attach a ListAppender
 * to a logger in this process and inspect the events it collected. Loggers are shared by name for
 * the whole process, so tests detach their appenders before they check anything.
 */
#include "log4qt/logger.h"
#include "log4qt/logmanager.h"
#include "log4qt/varia/listappender.h"
#include "log4qt/writerappender.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

using Log4Qt::Level;
using Log4Qt::ListAppender;
using Log4Qt::LogManager;
using Log4Qt::Logger;
using Log4Qt::LoggingEvent;

using Write = std::function<void(const Logger *)>;
// The alias gives the macro a plain type name; the declaration lets a data column carry a function
// that does the logging.
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(Log4Qt::Level)

namespace {

const char writeLinesArgument[] = "--write-log-lines";
// The pattern in levelsOfLines spells this name out, so the two have to change together.
const QString childLoggerName = QStringLiteral("dedurur");

// Run in a child process, so that the root logger reads the environment afresh.
int writeLogLines()
{
    // Each message ends in the lower-case name of the level it is written at. levelsOfLines
    // compares that word with the level printed in the line, so a line logged at the wrong level
    // is not counted.
    const Logger *const logger = LogManager::logger(childLoggerName);
    logger->debug(QStringLiteral("строка debug"));
    logger->info(QStringLiteral("строка info"));
    logger->warn(QStringLiteral("строка warn"));
    logger->error(QStringLiteral("строка error"));
    return 0;
}

struct ChildOutput
{
    // Bytes as the child wrote them. logFile stays empty when no file was asked for or it could
    // not be opened.
    QByteArray standardError;
    QByteArray logFile;
};

// Runs this program as a child that writes one line per level. An empty
// level leaves KESTRO_LOG_LEVEL unset, an empty file KESTRO_LOG_FILE.
bool runChild(const QString &level, const QString &logFile, ChildOutput *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are removed first, because the child would otherwise inherit the log file set
    // in initTestCase or a level from the surrounding environment.
    environment.remove(QStringLiteral("KESTRO_LOG_LEVEL"));
    environment.remove(QStringLiteral("KESTRO_LOG_FILE"));
    // The test is for null, not for empty: QString() leaves the variable unset, while
    // QStringLiteral("") sets it to an empty value. The "unset" and "empty" rows of
    // rootThreshold_data rely on this difference.
    if (!level.isNull())
        environment.insert(QStringLiteral("KESTRO_LOG_LEVEL"), level);
    if (!logFile.isEmpty())
        environment.insert(QStringLiteral("KESTRO_LOG_FILE"), logFile);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(writeLinesArgument)});
    // waitForFinished also returns false when the child could not be started or ran past the
    // default timeout, so each of these cases ends in a failed run.
    if (!child.waitForFinished() || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    output->standardError = child.readAllStandardError();
    // The whole file is read, including what it held before this run, and replaces any earlier
    // content of output->logFile.
    QFile file(logFile);
    if (!logFile.isEmpty() && file.open(QIODevice::ReadOnly))
        output->logFile = file.readAll();
    return true;
}

// The levels of the child's lines, in order, after checking each line's layout.
QStringList levelsOfLines(const QByteArray &text)
{
    // Capture 1 is the printed level and capture 2 the last word of the message. For example,
    // "2024-01-01T00:00:00.000Z WARN dedurur строка warn" gives WARN and warn, which agree once
    // lowered, so WARN is added to the list.
    static const QRegularExpression layout(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (DEBUG|INFO|WARN|ERROR) dedurur строка (\\w+)$"));
    QStringList levels;
    // Lines that do not fit are skipped rather than reported, which covers the empty piece after
    // the final line break and other messages on standard error. A malformed log line therefore
    // shows up as a level missing from the result.
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = layout.match(line);
        if (match.hasMatch() && match.captured(1).toLower() == match.captured(2))
            levels.append(match.captured(1));
    }
    return levels;
}

} // namespace

class tst_Logger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oneLoggerPerName_data();
    void oneLoggerPerName();
    void oneLoggerPerNameAcrossThreads();
    void writtenLine_data();
    void writtenLine();
    void writtenLineEscapesControlCharacters_data();
    void writtenLineEscapesControlCharacters();
    void linesReachOwnAndRootAppenders();
    void appenderThreshold_data();
    void appenderThreshold();
    void listAppenderKeepsEveryLineAcrossThreads();
    void levelNames_data();
    void levelNames();
    void rootThreshold_data();
    void rootThreshold();
    void logFile();
    void logFileAppends();
    void unopenableLogFileFallsBackToStandardError();

private:
    // Shared by all tests and deleted with the test object, so each test has to pick a file name
    // of its own.
    QTemporaryDir m_dir;
};

void tst_Logger::initTestCase()
{
    // A failure here makes QTest skip the test functions, which could not create their files
    // without the directory.
    QVERIFY(m_dir.isValid());
    // Keeps the root logger's own output of this process out of the test log.
    qputenv("KESTRO_LOG_FILE", m_dir.filePath(QStringLiteral("tst_logger.log")).toUtf8());
}

void tst_Logger::oneLoggerPerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("otherName");

    QTest::newRow("plain") << QStringLiteral("dedurur") << QStringLiteral("dodavav3");
    QTest::newRow("case") << QStringLiteral("platiqrinterface") << QStringLiteral("PlatiQrInterface");
    QTest::newRow("cyrillic") << QStringLiteral("журнал") << QStringLiteral("журнал2");
    // An empty name gets a logger of its own: it must differ from the one named by a single space
    // and also from the root logger.
    QTest::newRow("empty") << QString() << QStringLiteral(" ");
}

void tst_Logger::oneLoggerPerName()
{
    QFETCH(QString, name);
    QFETCH(QString, otherName);

    Logger *const logger = LogManager::logger(name);

    QVERIFY(logger);
    // Pointers are compared, so an equal but separate logger object would fail.
    QCOMPARE(LogManager::logger(name), logger);
    QCOMPARE(LogManager::logger(QString(name)), logger);
    QCOMPARE(logger->name(), name);
    QVERIFY(LogManager::logger(otherName) != logger);
    QVERIFY(LogManager::rootLogger() != logger);
    QCOMPARE(LogManager::rootLogger(), LogManager::rootLogger());
}

void tst_Logger::oneLoggerPerNameAcrossThreads()
{
    const QString name = QStringLiteral("made by many threads");
    // Sized up front and never resized, so the references captured by the threads stay valid. Each
    // thread writes only its own slot, and the slots are read after every thread has been waited
    // for.
    std::vector<Logger *> seen(8, nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    for (Logger *&slot : seen)
        threads.emplace_back(QThread::create([&slot, name] { slot = LogManager::logger(name); }));
    // Started in a loop of their own, once all threads exist, so that their first requests for the
    // name are more likely to overlap.
    for (const auto &thread : threads)
        thread->start();
    for (const auto &thread : threads)
        QVERIFY(thread->wait());

    for (Logger *logger : seen)
        QCOMPARE(logger, LogManager::logger(name));
}

void tst_Logger::writtenLine_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<Level>("level");
    QTest::addColumn<QString>("message");

    QTest::newRow("debug") << Write([](const Logger *l) { l->debug(QStringLiteral("отладка")); })
                           << Level(Level::DEBUG_INT) << QStringLiteral("отладка");
    QTest::newRow("info") << Write([](const Logger *l) { l->info(QStringLiteral("сведения")); })
                          << Level(Level::INFO_INT) << QStringLiteral("сведения");
    QTest::newRow("warn") << Write([](const Logger *l) { l->warn(QStringLiteral("внимание")); })
                          << Level(Level::WARN_INT) << QStringLiteral("внимание");
    QTest::newRow("error") << Write([](const Logger *l) { l->error(QStringLiteral("ошибка")); })
                           << Level(Level::ERROR_INT) << QStringLiteral("ошибка");
    // A null string still counts as an argument: %1 is replaced by nothing and the message ends in
    // a space. Without any argument, as in the last row, the marker stays as it is.
    QTest::newRow("text argument")
        << Write([](const Logger *l) { l->error(QStringLiteral("Ошибка чтения сертификата %1"), QString()); })
        << Level(Level::ERROR_INT) << QStringLiteral("Ошибка чтения сертификата ");
    QTest::newRow("number argument")
        << Write([](const Logger *l) { l->debug(QStringLiteral(" таймаут (сек): %1"), 10); })
        << Level(Level::DEBUG_INT) << QStringLiteral(" таймаут (сек): 10");
    // Markers are numbered by argument position, not by their order in the text: %1 is "a" and %2
    // is 2, giving "2 и a".
    QTest::newRow("two arguments")
        << Write([](const Logger *l) { l->info(QStringLiteral("%2 и %1"), QStringLiteral("a"), 2); })
        << Level(Level::INFO_INT) << QStringLiteral("2 и a");
    // Inserted text must not be searched for markers again, so the %1 and %2 brought in by the
    // argument survive.
    QTest::newRow("argument holding a marker")
        << Write([](const Logger *l) { l->warn(QStringLiteral("[%1]"), QStringLiteral("%1 %2")); })
        << Level(Level::WARN_INT) << QStringLiteral("[%1 %2]");
    QTest::newRow("marker without argument")
        << Write([](const Logger *l) { l->info(QStringLiteral("100%1")); })
        << Level(Level::INFO_INT) << QStringLiteral("100%1");
}

void tst_Logger::writtenLine()
{
    QFETCH(Write, write);
    QFETCH(Level, level);
    QFETCH(QString, message);

    Logger *const logger = LogManager::logger(QStringLiteral("written line"));
    // A new appender for each row starts with an empty list, although the logger itself is the
    // same for all rows.
    const QSharedPointer<ListAppender> appender(new ListAppender);
    logger->addAppender(appender);
    write(logger);
    // Detached before the checks, because a failing QCOMPARE leaves the function at once and the
    // logger would keep the appender for later rows.
    logger->removeAppender(appender);

    const QList<LoggingEvent> events = appender->list();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().level(), level);
    QCOMPARE(events.first().loggerName(), QStringLiteral("written line"));
    QCOMPARE(events.first().message(), message);
}

void tst_Logger::writtenLineEscapesControlCharacters_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("written");

    // A backslash already in the message is written unchanged, not doubled.
    QTest::newRow("plain") << QStringLiteral("Оплата 1.00 \\ ok") << QByteArray("Оплата 1.00 \\ ok");
    // The line break has to come out as a backslash and the letter n, so the text after it cannot
    // pass for a log line of its own.
    QTest::newRow("line break forging a second line")
        << QStringLiteral("declined\n2024-01-01T00:00:00.000Z INFO dedurur paid")
        << QByteArray("declined\\n2024-01-01T00:00:00.000Z INFO dedurur paid");
    QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QByteArray("a\\rb\\tc");
    QTest::newRow("escape sequence") << QStringLiteral("\x1b[2J\x1b]0;title\x07") << QByteArray("\\x1b[2J\\x1b]0;title\\x07");
    // The first character is built from its code because a hex escape takes in all hex digits that
    // follow: "\x9b31m" would be read as the single character 0x9b31 and an m.
    QTest::newRow("C1 control and delete") << (QString(QChar(0x9b)) + QStringLiteral("31m\x7f"))
                                           << QByteArray("\\x9b31m\\x7f");
    QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("x") << QByteArray("\\x00x");
}

void tst_Logger::writtenLineEscapesControlCharacters()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, written);

    // One file per row, so the count of line breaks below concerns this row alone. The row name
    // becomes part of the file name and must not contain a slash.
    const QString path = m_dir.filePath(QStringLiteral("escaped-%1.log").arg(QTest::currentDataTag()));
    {
        // The inner block destroys the appender, and with it its hold on the file, before the file
        // is read.
        Log4Qt::WriterAppender appender(path);
        appender.append(LoggingEvent(QStringLiteral("dedurur"), Level::ERROR_INT, message));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The only line break allowed is the one that ends the line. The check after it compares just
    // the end of the text, since the time at the start varies.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY2(text.endsWith(" ERROR dedurur " + written + '\n'), text.constData());
}

void tst_Logger::linesReachOwnAndRootAppenders()
{
    Logger *const first = LogManager::logger(QStringLiteral("first"));
    Logger *const second = LogManager::logger(QStringLiteral("second"));
    const QSharedPointer<ListAppender> own(new ListAppender);
    const QSharedPointer<ListAppender> root(new ListAppender);
    first->addAppender(own);
    LogManager::rootLogger()->addAppender(root);

    first->info(QStringLiteral("a"));
    second->warn(QStringLiteral("b"));
    LogManager::rootLogger()->removeAppender(root);
    first->removeAppender(own);
    // Must reach neither appender. Together with the two lines above, own then holds 1 event, from
    // its own logger, and root holds 2, one from each logger.
    first->info(QStringLiteral("after removal"));

    QCOMPARE(own->list().size(), 1);
    QCOMPARE(own->list().at(0).message(), QStringLiteral("a"));
    QCOMPARE(root->list().size(), 2);
    QCOMPARE(root->list().at(0).loggerName(), QStringLiteral("first"));
    QCOMPARE(root->list().at(1).loggerName(), QStringLiteral("second"));
    QCOMPARE(root->list().at(1).level(), Level(Level::WARN_INT));
    root->clearList();
    QVERIFY(root->list().isEmpty());
}

void tst_Logger::appenderThreshold_data()
{
    QTest::addColumn<Level>("threshold");
    QTest::addColumn<int>("kept");

    // The number is how many of the four lines written by the test, one per level, pass the
    // threshold: INFO drops only the debug line and leaves 3.
    QTest::newRow("all by default") << Level(Level::ALL_INT) << 4;
    QTest::newRow("info") << Level(Level::INFO_INT) << 3;
    QTest::newRow("warn") << Level(Level::WARN_INT) << 2;
    QTest::newRow("error") << Level(Level::ERROR_INT) << 1;
    QTest::newRow("off") << Level(Level::OFF_INT) << 0;
}

void tst_Logger::appenderThreshold()
{
    QFETCH(Level, threshold);
    QFETCH(int, kept);

    Logger *const logger = LogManager::logger(QStringLiteral("threshold"));
    const QSharedPointer<ListAppender> appender(new ListAppender);
    QCOMPARE(appender->threshold(), Level(Level::ALL_INT));
    appender->setThreshold(threshold);
    logger->addAppender(appender);
    // The root logger's writer takes errors only (KESTRO_LOG_LEVEL=error).
    const bool debugEnabled = logger->isDebugEnabled();
    // Both answers depend on the root logger as well as on this appender. An unset
    // KESTRO_LOG_LEVEL lets WARN through, so the "error" and "off" rows need the program to be
    // started with the level set to error.
    const bool warnEnabled = logger->isEnabledFor(Level::WARN_INT);
    logger->debug(QStringLiteral("d"));
    logger->info(QStringLiteral("i"));
    logger->warn(QStringLiteral("w"));
    logger->error(QStringLiteral("e"));
    logger->removeAppender(appender);

    QCOMPARE(appender->list().size(), kept);
    // The expected answers follow from the count: with a WARN threshold kept is 2, so debug is
    // disabled and warn is enabled.
    QCOMPARE(debugEnabled, kept == 4);
    QCOMPARE(warnEnabled, kept >= 2);
    // With the appender gone nothing takes debug lines any more, so the answer has to follow the
    // appenders attached at the moment.
    QVERIFY(!logger->isDebugEnabled());
}

void tst_Logger::listAppenderKeepsEveryLineAcrossThreads()
{
    Logger *const logger = LogManager::logger(QStringLiteral("busy"));
    const QSharedPointer<ListAppender> appender(new ListAppender);
    logger->addAppender(appender);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(QThread::create([logger] {
            for (int line = 0; line < 200; ++line)
                logger->debug(QStringLiteral("line %1"), line);
        }));
    }
    for (const auto &thread : threads)
        thread->start();
    // All writers have to finish before the appender is removed, or their remaining lines would be
    // missing from the count.
    for (const auto &thread : threads)
        QVERIFY(thread->wait());
    logger->removeAppender(appender);

    // Only the total of 1600 is checked, since the order of lines from different threads is not
    // fixed.
    QCOMPARE(appender->list().size(), 8 * 200);
}

void tst_Logger::levelNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Level>("level");

    QTest::newRow("debug") << QStringLiteral("DEBUG") << true << Level(Level::DEBUG_INT);
    QTest::newRow("info") << QStringLiteral("INFO") << true << Level(Level::INFO_INT);
    QTest::newRow("warn") << QStringLiteral("WARN") << true << Level(Level::WARN_INT);
    QTest::newRow("error") << QStringLiteral("ERROR") << true << Level(Level::ERROR_INT);
    QTest::newRow("all") << QStringLiteral("ALL") << true << Level(Level::ALL_INT);
    QTest::newRow("off") << QStringLiteral("OFF") << true << Level(Level::OFF_INT);
    QTest::newRow("lower case") << QStringLiteral("warn") << true << Level(Level::WARN_INT);
    // An unknown name yields DEBUG and sets the flag to false.
    QTest::newRow("unknown") << QStringLiteral("verbose") << false << Level(Level::DEBUG_INT);
}

void tst_Logger::levelNames()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(Level, level);

    // Starts as the opposite of the expected result, so the check fails if fromString does not
    // write the flag.
    bool ok = !known;
    QCOMPARE(Level::fromString(name, &ok), level);
    QCOMPARE(ok, known);
    // Lower-case input comes back in upper case. Unknown names are left out, because their
    // fallback level has another name.
    if (known)
        QCOMPARE(level.toString(), name.toUpper());
}

void tst_Logger::rootThreshold_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("written");

    const QStringList fromDebug{QStringLiteral("DEBUG"), QStringLiteral("INFO"), QStringLiteral("WARN"),
                                QStringLiteral("ERROR")};
    // INFO and above is the default, expected for an unset, empty or unusable level. The other
    // rows cut the same list further: mid(2) leaves WARN and ERROR.
    const QStringList fromInfo(fromDebug.mid(1));
    QTest::newRow("unset") << QString() << fromInfo;
    QTest::newRow("debug") << QStringLiteral("debug") << fromDebug;
    QTest::newRow("info") << QStringLiteral("info") << fromInfo;
    QTest::newRow("warn") << QStringLiteral("warn") << QStringList(fromDebug.mid(2));
    QTest::newRow("error") << QStringLiteral("error") << QStringList(fromDebug.mid(3));
    QTest::newRow("upper case") << QStringLiteral("WARN") << QStringList(fromDebug.mid(2));
    QTest::newRow("empty") << QStringLiteral("") << fromInfo;
    QTest::newRow("unknown") << QStringLiteral("verbose") << fromInfo;
    // Level::fromString knows this name, but the variable does not accept it, so the default
    // applies and logging is not switched off.
    QTest::newRow("not a threshold name") << QStringLiteral("off") << fromInfo;
}

void tst_Logger::rootThreshold()
{
    QFETCH(QString, level);
    QFETCH(QStringList, written);

    ChildOutput output;
    // The null file name leaves KESTRO_LOG_FILE unset, so the lines are expected on standard
    // error.
    QVERIFY(runChild(level, QString(), &output));

    QCOMPARE(levelsOfLines(output.standardError), written);
}

void tst_Logger::logFile()
{
    const QString path = m_dir.filePath(QStringLiteral("new.log"));

    ChildOutput output;
    QVERIFY(runChild(QStringLiteral("debug"), path, &output));

    QCOMPARE(levelsOfLines(output.logFile).size(), 4);
    // Lines go to the file instead of standard error, not to both.
    QVERIFY(output.standardError.isEmpty());
    struct stat status = {};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

void tst_Logger::logFileAppends()
{
    const QString path = m_dir.filePath(QStringLiteral("existing.log"));
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // Does not fit the layout in levelsOfLines, so it is not counted below, but its survival at
    // the start shows that the file was not truncated.
    existing.write("earlier line\n");
    existing.close();

    ChildOutput output;
    QVERIFY(runChild(QStringLiteral("error"), path, &output));
    // The second run reads the file again, so output then holds the earlier line and one ERROR
    // line from each run.
    QVERIFY(runChild(QStringLiteral("error"), path, &output));

    QVERIFY(output.logFile.startsWith("earlier line\n"));
    QCOMPARE(levelsOfLines(output.logFile), QStringList({QStringLiteral("ERROR"), QStringLiteral("ERROR")}));
}

void tst_Logger::unopenableLogFileFallsBackToStandardError()
{
    // The folder is never created, so opening the file fails in the child.
    const QString path = m_dir.filePath(QStringLiteral("no such folder/x.log"));

    ChildOutput output;
    QVERIFY(runChild(QStringLiteral("warn"), path, &output));

    QVERIFY(output.standardError.contains("Cannot open the log file"));
    // The notice about the file shares this stream but does not fit the line layout, so only the
    // two levels at or above WARN are left.
    QCOMPARE(levelsOfLines(output.standardError), QStringList({QStringLiteral("WARN"), QStringLiteral("ERROR")}));
    QVERIFY(!QFile::exists(path));
}

int main(int argc, char *argv[])
{
    // Has to exist before the arguments are examined, and runChild needs it for the path of the
    // program.
    QCoreApplication app(argc, argv);
    // The child must return here: going on would run the tests again and start further children.
    // Without an argument value(1) is an empty string and the tests run.
    if (app.arguments().value(1) == QLatin1String(writeLinesArgument))
        return writeLogLines();
    tst_Logger test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logger.moc"
