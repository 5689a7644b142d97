/*
 * Runs the built program as a child process and judges it from outside: exit status, printed text
 * or JSON lines, and what the sandbox bank recorded. One bank serves the whole suite; init()
 * resets it, picks a queue database and rewrites the configuration before each test and each data
 * row. A test then changes what it needs, such as a bank fault, a setting or m_queue, and only
 * afterwards starts a run, because environment() and the configuration file are read at that
 * point. run() waits for the end, while runQrUntilOrder() steps in once the order exists; both let
 * finish() collect the result.
 */
#include "banksandbox.h"
#include "configroot.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/*
 * kestro-pos as the cashier runs it: the built binary with the built plugin,
 * against the local bank sandbox over mutual TLS.
 */
class tst_KestroPos : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests and init() before each test function, again for
    // each data row. If it fails, no test runs.
    void initTestCase();
    void init();

    void usage_data();
    void usage();
    void missingPlugin();
    void exitStatus_data();
    void exitStatus();
    void bankTextEscaped_data();
    void bankTextEscaped();
    void signalEndsWait_data();
    void signalEndsWait();
    void readerGoneAway();
    void waitEndsWhilePluginRetries_data();
    void waitEndsWhilePluginRetries();
    void orderCreatedAfterStopIsWithdrawn_data();
    void orderCreatedAfterStopIsWithdrawn();
    void version();
    void helpOnOneCommand_data();
    void helpOnOneCommand();
    void pngToBadPathSendsNothing();
    void infoMasksPasswordInUrl();
    void verboseLogsAtDebugLevel();
    void logThreshold_data();
    void logThreshold();
    void qrDecodesFromTerminalAndPng();
    void info();
    void qrPaid();
    void qrShownAsText();
    void qrNotPaidInTime_data();
    void qrNotPaidInTime();
    void qrNetworkFailureWhilePolling();
    void qrRefusedByBank();
    void qrInterrupted();
    void scan();
    void scanRefused();
    void scanWithBankUnreachable();
    void refund();
    void refundTwiceRefused();
    void refundBadReference();
    void cancel();
    void queueCancelUnpaidOrder();
    void queueCancelPaidOrder();
    void queuedCancellationAfterBankWasDown();
    void queuedMessageTakenUpAgain();
    void queuedCancellationOfUnknownOrder();
    void convertedCertificateGoesWithTheRun();
    void queueCancelWithUnusableDatabase_data();
    void queueCancelWithUnusableDatabase();
    void queueDatabaseWithoutHomeFolder_data();
    void queueDatabaseWithoutHomeFolder();
    void deliverNothing();
    void killedRunLeftoversRemovedAtNextStart();
    void unsafePrivateFolderRefused_data();
    void unsafePrivateFolderRefused();

private:
    // What one finished process left behind. A failed start of the till's work shows in these
    // fields only; the helpers that fill them assert nothing.
    struct Run
    {
        // Stays -1 or is set to it when the process did not exit by itself. Exit statuses on Unix
        // lie between 0 and 255, so no real status can be mistaken for it.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        // One entry for each line of standard output that parses as a JSON object, in the order
        // printed. Other lines appear in out alone, so a text run leaves this empty and first() or
        // last() must not be called on it.
        QList<QJsonObject> json;
    };

    QProcessEnvironment environment(const QMap<QString, QString> &changes = {}) const;
    void writeConfiguration(const QMap<QString, QString> &changes = {});
    Run run(const QStringList &arguments, const QMap<QString, QString> &environmentChanges = {}) const;
    // A qr run that, as soon as the order exists, sees its buyer pay or its cashier press Ctrl-C.
    Run runQrAndPay(const QStringList &arguments) const { return runQrUntilOrder(arguments, false); }
    // Leaves the signal at its default, SIGTERM; signalEndsWait goes through the others row by
    // row.
    Run runQrAndInterrupt(const QStringList &arguments) const { return runQrUntilOrder(arguments, true); }
    Run runQrUntilOrder(const QStringList &arguments, bool interrupt, int signal = SIGTERM,
                        const QMap<QString, QString> &environmentChanges = {}) const;
    QJsonObject paidByScan(int kopecks);
    QJsonObject order(const QString &orderId) const;
    QJsonArray requestsTo(const QString &path) const;

    static void finish(QProcess &process, Run *run);
    static QJsonObject composite(const QJsonObject &answer);

    // Created once in initTestCase and shared, so orders, faults and logged requests of one test
    // would reach the next without the reset in init().
    QScopedPointer<BankSandbox> m_bank;
    ConfigRoot m_root;
    // Path that environment() hands to a run as KESTRO_QUEUE_DB. It is read when the run starts,
    // so a test that wants another database assigns it beforehand.
    QString m_queue;
};

using Settings = QMap<QString, QString>;

namespace {

// Milliseconds. Bounds each single wait, not a whole test, so a hanging child ends in a failure
// after a minute instead of blocking the suite.
constexpr int processTimeout = 60000;

// The macro has to expand to a string literal, since QStringLiteral builds its data at compile
// time.
const QString binary = QStringLiteral(KESTRO_POS_BINARY);

QString privateFolderIn(const QTemporaryDir &temporary)
{
    // The folder's name ends in the numeric user id: user 1000 with this folder as TMPDIR gets
    // "kestro-pos-1000". The tests work the name out for themselves and so pin it.
    return temporary.filePath(QStringLiteral("kestro-pos-%1").arg(getuid()));
}

QStringList pemFilesUnder(const QString &folder)
{
    QStringList files;
    // QDir::Hidden makes dot files count too; without it a leftover under such a name would pass
    // for a removed one.
    QDirIterator it(folder, {QStringLiteral("*.pem")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// Blocks until every process of the run that held FOLDER's lock has gone.
void awaitRunEnded(const QString &folder)
{
    // Read-only access is enough for flock. The folder must still be there with its lock file, so
    // this has to be called before anything may sweep it. A QVERIFY that fails here returns from
    // this helper only; the calling test goes on, though it is already marked as failed.
    const int lock = ::open(QFile::encodeName(folder + QStringLiteral("/lock")).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lock >= 0);
    // A flock belongs to the open file, which a forked child shares, so the exclusive lock is
    // granted only when the last holder has closed it or ended. There is no timeout on this wait.
    QCOMPARE(flock(lock, LOCK_EX), 0);
    ::close(lock);
}

} // namespace

void tst_KestroPos::initTestCase()
{
    // kestro-pos may finish a call in a child of its own after it answered; that child comes to this process.
    QVERIFY(m_root.isValid());
    // Note the dot: this replaces the object the pointer holds. It is done here and not in init()
    // so that the bank starts once for the suite.
    m_bank.reset(new BankSandbox);
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
}

void tst_KestroPos::init()
{
    // Note the arrow: this calls the bank's own reset() and keeps it running, whereas
    // m_bank.reset() would delete it. Tests that expect an empty log or exactly one order depend
    // on it.
    QVERIFY(m_bank->reset());
    // The name holds the test function but not the data row, so rows of one test share a database
    // file. A test that counts messages per row needs a path of its own, as
    // orderCreatedAfterStopIsWithdrawn sets.
    m_queue = m_root.filePath(QStringLiteral("/queue-%1.db").arg(QLatin1String(QTest::currentTestFunction())));
    writeConfiguration();
}

// A change of the environment; an empty value removes the variable.
QProcessEnvironment tst_KestroPos::environment(const QMap<QString, QString> &changes) const
{
    // Starts from the caller's environment because a run needs things like PATH to find openssl.
    // The variables the tests depend on are then set over whatever the caller's shell had.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRO_CONFIG_ROOT"), m_root.path());
    environment.insert(QStringLiteral("KESTRO_CA_BUNDLE"), m_bank->caBundle());
    environment.insert(QStringLiteral("KESTRO_QUEUE_DB"), m_queue);
    environment.insert(QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("error"));
    // Tests look for log lines in a run's standard error, so a log file named in the caller's
    // shell must not carry over.
    environment.remove(QStringLiteral("KESTRO_LOG_FILE"));
    // Applied last, so a test's change beats the values above. An empty value cannot be passed on
    // as such: {"KESTRO_QUEUE_DB", ""} removes the variable and leaves the program to choose a
    // database itself.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    return environment;
}

void tst_KestroPos::writeConfiguration(const QMap<QString, QString> &changes)
{
    // Starts from these base values on each call, so changes do not add up: a second call with
    // another key puts the first key back to its base value. The intervals of one second keep
    // polling tests short.
    QMap<QString, QString> values = {
        {QStringLiteral("url"), m_bank->url()},
        {QStringLiteral("timeout"), QStringLiteral("5")},
        {QStringLiteral("clientId"), m_bank->clientId()},
        {QStringLiteral("clientSecret"), m_bank->clientSecret()},
        {QStringLiteral("memberId"), QStringLiteral("member-1")},
        {QStringLiteral("tid"), QStringLiteral("24601001")},
        {QStringLiteral("idQr"), QStringLiteral("24601002")},
        {QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("30")},
        {QStringLiteral("getInfoDuration"), QStringLiteral("1")},
        {QStringLiteral("getInfoFrequency"), QStringLiteral("1")},
        {QStringLiteral("intervalBetweenStatusRequests"), QStringLiteral("1")},
        {QStringLiteral("certificatePath"), m_bank->clientP12()},
        {QStringLiteral("certificatePassword"), m_bank->p12Password()},
    };
    // insert() replaces the value of a key that exists, so {"timeout", "500"} overrides the "5"
    // above, and a key not listed above is simply added.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        values.insert(it.key(), it.value());
    // On failure this returns from writeConfiguration alone. The test is marked as failed but
    // carries on with the configuration that was there before.
    QVERIFY(m_root.writeProcessingConfig(QStringLiteral("dedurur"), values));
}

// Starts the binary, waits for its end and collects everything. The process object lives only in
// this call, so a test that must act while the program runs uses runQrUntilOrder or a QProcess of
// its own.
tst_KestroPos::Run tst_KestroPos::run(const QStringList &arguments, const QMap<QString, QString> &environmentChanges) const
{
    QProcess process;
    process.setProcessEnvironment(environment(environmentChanges));
    process.start(binary, arguments);
    Run result;
    finish(process, &result);
    return result;
}

// Starts qr with --json and reads answers line by line until the demandQRCode one, whose rrn is
// the order's id. Then it either sends the signal or has the sandbox's buyer pay, and waits for
// the end. With interrupt false the signal argument has no effect.
tst_KestroPos::Run tst_KestroPos::runQrUntilOrder(const QStringList &arguments, bool interrupt, int signal,
                                                   const QMap<QString, QString> &environmentChanges) const
{
    QProcess process;
    process.setProcessEnvironment(environment(environmentChanges));
    process.start(binary, QStringList{QStringLiteral("--json"), QStringLiteral("qr")} + arguments);

    Run result;
    // waitForReadyRead reports only new data. If two lines came in one read, the second is already
    // buffered, and without the canReadLine() half the loop would sit out the timeout although the
    // line is there.
    while (process.waitForReadyRead(processTimeout) || process.canReadLine()) {
        // A read may stop in the middle of a line; parsing waits until the newline has come.
        if (!process.canReadLine())
            continue;
        const QByteArray line = process.readLine();
        result.out += line;
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        result.json.append(answer);
        if (answer.value(QStringLiteral("operation")) == QLatin1String("demandQRCode")) {
            // QVERIFY cannot be used here, as it returns without a value from a function that must
            // return a Run. A failed payment is therefore only a warning, and the test's own
            // checks on the result fail later.
            if (interrupt)
                ::kill(process.processId(), signal);
            else if (!m_bank->pay(answer.value(QStringLiteral("rrn")).toString()))
                qWarning("the sandbox's buyer could not pay");
            break;
        }
    }
    finish(process, &result);
    return result;
}

// Ends the collecting for both run helpers. It appends to out and json because runQrUntilOrder has
// already taken the first lines from the process; assigning would lose them.
void tst_KestroPos::finish(QProcess &process, Run *run)
{
    // A child that outlasts the limit is killed and waited for, so it neither outlives the test
    // nor leaves the output incomplete. It then counts as not exited normally.
    if (!process.waitForFinished(processTimeout)) {
        process.kill();
        process.waitForFinished();
    }
    // A process ended by a signal counts as a crash and gives -1. A status of 130 therefore shows
    // that the program handled the signal and exited by itself.
    run->exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray rest = process.readAllStandardOutput();
    run->out += rest;
    run->err = process.readAllStandardError();
    // The piece after the last newline is empty and parses to a null document, as plain text lines
    // do; both are passed over.
    for (const QByteArray &line : rest.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            run->json.append(document.object());
    }
}

// The rrn of a paid answer is itself JSON text with order_id, operation_id and auth_code, so it is
// parsed a second time. The rrn of a qr demand is a bare order id, which is no JSON object and
// gives an empty one here.
QJsonObject tst_KestroPos::composite(const QJsonObject &answer)
{
    return QJsonDocument::fromJson(answer.value(QStringLiteral("rrn")).toString().toUtf8()).object();
}

// Makes a paid order for tests that need one to refund or cancel. An empty object means the
// payment failed, which callers check before they go on.
QJsonObject tst_KestroPos::paidByScan(int kopecks)
{
    // The program takes currency units with at most two decimals, so the sum is printed with
    // exactly two: 2500 becomes "25.00".
    const Run scan = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code"),
                          QString::number(kopecks / 100.0, 'f', 2)});
    if (scan.exitCode != 0 || scan.json.isEmpty())
        return QJsonObject();
    return scan.json.last();
}

// Looks the order up in what the bank holds now, not in what the program said. An unknown id gives
// an empty object, whose order_state equals no expected state, so the comparison fails plainly.
QJsonObject tst_KestroPos::order(const QString &orderId) const
{
    for (const QJsonValue &order : m_bank->orders()) {
        if (order.toObject().value(QStringLiteral("order_id")) == orderId)
            return order.toObject();
    }
    return QJsonObject();
}

// Matches the end of the path, which leaves out whatever base path the bank's address carries.
// Pass the leading slash as well, so that a longer last segment with the same ending does not
// match.
QJsonArray tst_KestroPos::requestsTo(const QString &path) const
{
    QJsonArray requests;
    for (const QJsonValue &request : m_bank->log()) {
        if (request.toObject().value(QStringLiteral("path")).toString().endsWith(path))
            requests.append(request);
    }
    return requests;
}

void tst_KestroPos::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    // The reason is searched for inside the error line, not compared whole as in the parser's own
    // test. That is why "bad amount \"1.234\"" may stop before the explanation that follows it.
    QTest::newRow("no subcommand") << QStringList{} << "no subcommand given";
    QTest::newRow("unknown subcommand") << QStringList{"pay", "1"} << "unknown subcommand \"pay\"";
    QTest::newRow("missing amount") << QStringList{"qr"} << "qr takes AMOUNT";
    QTest::newRow("bad amount") << QStringList{"scan", "code", "1.234"} << "bad amount \"1.234\"";
    QTest::newRow("unknown option") << QStringList{"--verbse", "info"} << "unknown option --verbse";
    QTest::newRow("queue alone") << QStringList{"queue"}
                                 << "queue takes a subcommand: list, drop ID [--force], retry ID";
    QTest::newRow("unknown queue subcommand")
        << QStringList{"queue", "show"} << "unknown subcommand \"queue show\"; queue takes a subcommand: list,";
    QTest::newRow("quiet and verbose") << QStringList{"-q", "-v", "info"} << "--verbose and --quiet exclude each other";
}

void tst_KestroPos::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(reason.toUtf8()), result.err.constData());
    // One line that says where to read on, not the whole usage.
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY(result.err.contains("\"kestro-pos help"));
    QVERIFY(result.out.isEmpty());
    // A usage error must be found before the bank is contacted; even a token request would show up
    // in this log.
    QVERIFY(m_bank->log().isEmpty());
}

void tst_KestroPos::missingPlugin()
{
    const Run result = run({QStringLiteral("--plugin"), m_root.filePath(QStringLiteral("/none.so")), QStringLiteral("info")});
    // Status 4 covers several causes, as exitStatus_data shows, so the message is checked too.
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains("no plugin file at"), result.err.constData());
}

// Rows change two separate things: "configuration" goes into the processing configuration,
// "changes" into the environment of the run. Together they pin the meaning of the statuses: 0
// done, 1 refused, 2 usage, 3 bank unreachable, 4 something in the setup that cannot be used.
void tst_KestroPos::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Settings>("configuration");
    QTest::addColumn<Settings>("changes");
    QTest::addColumn<int>("status");

    const QStringList paying{"--json", "scan", "buyer-code", "1"};
    // An executable is a shared object but no Qt plugin.
    const QString notAPlugin = QCoreApplication::applicationFilePath();

    QTest::newRow("paid") << paying << Settings{} << Settings{} << 0;
    QTest::newRow("declined by the bank") << QStringList{"scan", "DECLINE-me", "1"} << Settings{} << Settings{} << 1;
    QTest::newRow("usage") << QStringList{"scan", "1"} << Settings{} << Settings{} << 2;
    // Relies on nothing listening on port 9 of this machine, so the connection is refused at once.
    QTest::newRow("bank unreachable") << paying << Settings{{"url", "https://127.0.0.1:9/api"}} << Settings{} << 3;
    QTest::newRow("missing plugin") << QStringList{"--plugin", "/nonexistent/libnone.so", "info"} << Settings{}
                                    << Settings{} << 4;
    QTest::newRow("file that is not a plugin") << QStringList{"--plugin", notAPlugin, "info"} << Settings{}
                                               << Settings{} << 4;
    // The same dead port as above, yet status 4 and not 3: the address must be turned down for its
    // scheme before a connection is tried.
    QTest::newRow("http address") << paying << Settings{{"url", "http://127.0.0.1:9/api"}} << Settings{} << 4;
    QTest::newRow("wrong certificate password") << paying << Settings{{"certificatePassword", "wrong"}} << Settings{}
                                                << 4;
    // With this PATH the child cannot find openssl, which the paying row above needs for its
    // certificate.
    QTest::newRow("no openssl") << paying << Settings{} << Settings{{"PATH", "/nonexistent"}} << 4;
    QTest::newRow("missing CA file") << paying << Settings{} << Settings{{"KESTRO_CA_BUNDLE", "/nonexistent/ca.pem"}}
                                     << 4;
    QTest::newRow("sandbox that fails") << QStringList{"demo"} << Settings{} << Settings{{"PATH", "/nonexistent"}} << 4;
}

void tst_KestroPos::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(Settings, configuration);
    QFETCH(Settings, changes);
    QFETCH(int, status);

    writeConfiguration(configuration);
    const Run result = run(arguments, changes);
    // QVERIFY2 instead of QCOMPARE, so a failing row prints the program's error text beside the
    // two numbers.
    QVERIFY2(result.exitCode == status, qPrintable(QStringLiteral("exit %1, expected %2: %3")
                                                       .arg(result.exitCode)
                                                       .arg(status)
                                                       .arg(QString::fromUtf8(result.err))));
}

void tst_KestroPos::bankTextEscaped_data()
{
    QTest::addColumn<bool>("json");

    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void tst_KestroPos::bankTextEscaped()
{
    QFETCH(bool, json);

    // A reply that, drawn raw, would wipe the line and write a success of its own.
    const QString hostile = QStringLiteral("Refused\r\x1b[2K\x1b[1Acancel: success\nCancelled the payment of 1.00.\u009b31m");
    // The text reaches the program as the bank's error description. It mixes a carriage return,
    // escape sequences, a newline and U+009B, a single character that some terminals take for the
    // start of a sequence just like ESC and "[".
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/creation"}, {"kind", "error_code"},
                              {"error_code", "000301"}, {"error_description", hostile}}));
    QStringList arguments{QStringLiteral("qr"), QStringLiteral("1")};
    if (json)
        arguments.prepend(QStringLiteral("--json"));
    const Run result = run(arguments);

    QCOMPARE(result.exitCode, 1);
    for (const QByteArray &output : {result.out, result.err}) {
        // Both streams are searched, since the text might also reach a log line. U+009B is looked
        // for as its two UTF-8 bytes, c2 9b.
        QVERIFY2(!output.contains('\r') && !output.contains('\x1b') && !output.contains("\xc2\x9b"), output.constData());
    }
    if (json) {
        QCOMPARE(result.json.size(), 1);
        // In JSON the escaping belongs to the encoding: parsing the line gives the bank's text
        // back unchanged, so a program that reads it loses nothing.
        QCOMPARE(result.json.first().value(QStringLiteral("message")).toObject().value(QStringLiteral("ru")).toString(),
                 hostile);
    } else {
        QVERIFY2(result.out.contains("Refused\\r\\e[2K\\e[1Acancel: success\\nCancelled the payment of 1.00.\\u009b31m"),
                 result.out.constData());
        // The newline inside the bank's text must not start a line of its own, so the one that
        // ends the message is the only one.
        QCOMPARE(result.out.count('\n'), 1);
    }
}

void tst_KestroPos::signalEndsWait_data()
{
    QTest::addColumn<int>("signal");

    // Each of these would end a process that does not handle it, and finish() would then report
    // -1.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
}

void tst_KestroPos::signalEndsWait()
{
    QFETCH(int, signal);

    const Run result = runQrUntilOrder({QStringLiteral("5")}, true, signal);
    // A normal exit: the processor was destroyed, and with it its prepared certificate.
    QCOMPARE(result.exitCode, 130);
    const QString orderId = result.json.first().value(QStringLiteral("rrn")).toString();
    // The run only queues the withdrawal and exits; the bank still has the order open until
    // deliver is run below.
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("CREATED")));
    // Its cancellation waits in the queue, and deliver revokes it.
    const QJsonObject queued = result.json.last();
    QCOMPARE(queued.value(QStringLiteral("operation")).toString(), QStringLiteral("cancelPaymentByQRCodeInQueue"));
    QCOMPARE(queued.value(QStringLiteral("orderId")).toString(), orderId);
    QVERIFY(queued.value(QStringLiteral("queued")).toBool());
    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("REVOKED")));
}

void tst_KestroPos::readerGoneAway()
{
    // "kestro-pos --json qr 5 | head -c 100": the first line fills head, the next write meets a closed pipe.
    QProcess shell;
    shell.setProcessEnvironment(environment());
    // bash hands the operand after the script to it as $0, which spares quoting the binary's path.
    // PIPESTATUS is a bash feature and holds the status of kestro-pos, while the pipeline's own
    // status would be that of head.
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                         QStringLiteral("\"$0\" --json qr 5 | head -c 100 >/dev/null; echo \"status ${PIPESTATUS[0]}\""),
                                         binary});
    Run result;
    finish(shell, &result);
    // This is the shell's status, from its final echo. What matters is the next line: 130, as
    // after a stop signal. Death by SIGPIPE would have printed 141, that is 128 + 13.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("status 130\n"));
}

void tst_KestroPos::waitEndsWhilePluginRetries_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<int>("status");

    // Without a signal the one-second wait runs out, which counts as not paid. With one, the wait
    // is 30 s, so only the signal can end the run early.
    QTest::newRow("wait over") << false << 1;
    QTest::newRow("SIGTERM") << true << 130;
}

void tst_KestroPos::waitEndsWhilePluginRetries()
{
    QFETCH(bool, interrupt);
    QFETCH(int, status);

    // Every status call retries for 30 s inside the plugin while the bank drops the connections.
    writeConfiguration({{QStringLiteral("waitPaymentByQRCodeDuration"), interrupt ? QStringLiteral("30") : QStringLiteral("1")},
                        {QStringLiteral("getInfoDuration"), QStringLiteral("30")}});
    // A count of -1 keeps the fault in force until the reset below; a fixed number would let a
    // retry succeed and end the plugin's call too soon.
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "close"}, {"count", -1}}));

    // One log per row, since both rows run in the same configuration root and the first row's line
    // would otherwise satisfy the second.
    const QString log = m_root.filePath(QStringLiteral("/late-%1.log").arg(QLatin1String(QTest::currentDataTag())));
    QProcess process;
    process.setProcessEnvironment(environment({{QStringLiteral("KESTRO_LOG_FILE"), log},
                                               {QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("info")}}));
    process.start(binary, {QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("5")});
    QVERIFY(process.waitForReadyRead(processTimeout));
    const QJsonObject demand = QJsonDocument::fromJson(process.readLine()).object();
    QCOMPARE(demand.value(QStringLiteral("operation")).toString(), QStringLiteral("demandQRCode"));
    // Waits until a status request has reached the bank. Only then is the plugin known to be
    // inside its long call, which is the situation under test.
    QTRY_VERIFY_WITH_TIMEOUT(m_bank->requestCount(QStringLiteral("/qr/order/v3/status")) >= 1, processTimeout);
    // The kernel lists here the children of the program's main thread. It has to be read while the
    // program runs, because the entry goes with it. The path built below works for exactly one
    // child, whose pid is then the whole content.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const QString background = QStringLiteral("/proc/%1").arg(QString::fromLatin1(children.readAll().trimmed()));

    // In the signal row this measures the time from the signal to the end. In the other row it
    // includes what is left of the one-second wait.
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (interrupt)
        process.terminate();
    Run result;
    finish(process, &result);
    QCOMPARE(result.exitCode, status);
    // Far less than the 30 s that the plugin's call goes on for.
    QVERIFY2(sinceStop.elapsed() < 10000, qPrintable(QString::number(sinceStop.elapsed())));
    const QString orderId = demand.value(QStringLiteral("rrn")).toString();
    QVERIFY(!result.json.isEmpty());
    // The demand line was read above, so json holds only what came later. The last word is a hint
    // with the command to type, not a queued cancellation as after an ordinary wait; the amount 5
    // appears in it as 5.00.
    QCOMPARE(result.json.last().value(QStringLiteral("operation")).toString(), QStringLiteral("hint"));
    QVERIFY(result.json.last().value(QStringLiteral("message")).toString().contains(
        QStringLiteral("kestro-pos queue-cancel %1 5.00").arg(orderId)));

    // Once the bank answers again the call returns, and the rest of kestro-pos ends cleanly behind it.
    QVERIFY(m_bank->reset());
    // A process keeps its entry under /proc until it has ended and been reaped, so this waits for
    // both.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(background), processTimeout);
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray lines = written.readAll();
    // Written after the program had answered. finish() has already read its standard error by
    // then, so the log file is where the line can be found.
    QVERIFY2(lines.contains("INFO kestro-pos A plugin call that the till had stopped waiting for returned: "), lines.constData());
}

void tst_KestroPos::orderCreatedAfterStopIsWithdrawn_data()
{
    QTest::addColumn<bool>("queueUsable");
    QTest::addColumn<int>("queuedMessages");
    // %1 is the order's id.
    QTest::addColumn<QString>("logged");

    // "message 1" holds only in a fresh database, one more reason for a queue file per row.
    QTest::newRow("queued") << true << 1
                            << QStringLiteral("WARN kestro-pos Order %1 for 6.00 was created at the bank after the cashier had "
                                              "stopped; its withdrawal waits in the queue as message 1 for \"kestro-pos deliver\".");
    // With no queue to take the withdrawal, the log line itself must carry the full command, order
    // id and amount included.
    QTest::newRow("queue unusable") << false << 0
                                    << QStringLiteral("WARN kestro-pos Order %1 for 6.00 was created at the bank after the cashier "
                                                      "had stopped; the queue did not take its withdrawal; "
                                                      "\"kestro-pos queue-cancel '%1' 6.00\" withdraws it.");
}

void tst_KestroPos::orderCreatedAfterStopIsWithdrawn()
{
    QFETCH(bool, queueUsable);
    QFETCH(int, queuedMessages);
    QFETCH(QString, logged);

    // The demand's token request hangs in the bank; the cashier stops meanwhile, and the order is created after.
    const QString tokens = QStringLiteral("/tokens/v2/oauth");
    const QString creation = QStringLiteral("/qr/order/v3/creation");
    // The delay opens a gap of two seconds in which the program is known to wait for its token.
    // The signal and the check that no order was requested yet both have to fit into it.
    QVERIFY(m_bank->addFault({{"endpoint", tokens}, {"kind", "delay"}, {"seconds", 2}}));
    const QString log = m_root.filePath(QStringLiteral("/withdrawn-%1.log").arg(QLatin1String(QTest::currentDataTag())));
    // Each row lists a queue of its own; a folder in place of the queue database stores nothing.
    m_queue = m_root.filePath(QStringLiteral("/queue-withdrawn-%1.db").arg(QLatin1String(QTest::currentDataTag())));
    // Only this run gets the folder as its database. m_queue stays a usable path, which the
    // listing at the end reads.
    const QString queue = queueUsable ? m_queue : m_root.path();
    QProcess process;
    process.setProcessEnvironment(environment({{QStringLiteral("KESTRO_LOG_FILE"), log},
                                               {QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("info")},
                                               {QStringLiteral("KESTRO_QUEUE_DB"), queue}}));
    process.start(binary, {QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("6")});
    // The signal must not come before the demand is under way, or the program could stop without
    // ever creating an order.
    QTRY_VERIFY_WITH_TIMEOUT(m_bank->requestCount(tokens) >= 1, processTimeout);
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const QString background = QStringLiteral("/proc/%1").arg(QString::fromLatin1(children.readAll().trimmed()));

    process.terminate();
    Run result;
    finish(process, &result);
    QCOMPARE(result.exitCode, 130);
    // The cashier had the answer while the token request still hung.
    QCOMPARE(m_bank->requestCount(creation), 0);

    // The child left behind creates the order after the program has exited, so orders and log are
    // looked at only once it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(background), processTimeout);
    const QJsonArray orders = m_bank->orders();
    QCOMPARE(orders.size(), 1);
    const QString orderId = orders.first().toObject().value(QStringLiteral("order_id")).toString();
    // Still open at the bank: neither the stopped run nor its child revoked it, they only recorded
    // the withdrawal.
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("CREATED")));
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray lines = written.readAll();
    QVERIFY2(lines.contains(logged.arg(orderId).toUtf8()), lines.constData());

    // Starts with m_queue in its environment, not with the folder used above. In the second row it
    // therefore opens an empty database and must list nothing.
    const Run listed = run({QStringLiteral("--json"), QStringLiteral("queue"), QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    const QJsonArray messages = listed.json.first().value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), queuedMessages);
    for (const QJsonValue &message : messages) {
        QCOMPARE(message.toObject().value(QStringLiteral("orderId")).toString(), orderId);
        // The queue keeps hundredths: 6.00 is stored as 600.
        QCOMPARE(message.toObject().value(QStringLiteral("amount")).toInt(), 600);
    }
}

void tst_KestroPos::version()
{
    const Run result = run({QStringLiteral("--version")});
    QCOMPARE(result.exitCode, 0);
    // Exactly two numbers and one newline are allowed: "kestro-pos 3.1" passes, "kestro-pos 3.1.4"
    // does not.
    QVERIFY2(QRegularExpression(QStringLiteral("^kestro-pos [0-9]+\\.[0-9]+\n$")).match(QString::fromUtf8(result.out)).hasMatch(),
             result.out.constData());
}

void tst_KestroPos::helpOnOneCommand_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("help qr") << QStringList{"help", "qr"};
    QTest::newRow("qr --help") << QStringList{"qr", "--help"};
    QTest::newRow("qr -h") << QStringList{"qr", "-h"};
}

void tst_KestroPos::helpOnOneCommand()
{
    QFETCH(QStringList, arguments);

    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith("Usage: kestro-pos [--plugin PATH] [--json] [--verbose|--quiet] qr AMOUNT [--png FILE] [--keep-open]\n"),
             result.out.constData());
    QVERIFY(result.out.contains("--png FILE"));
    // The name of another command would mean that the general help was printed instead of the page
    // for qr.
    QVERIFY(!result.out.contains("queue-cancel"));
    QVERIFY(m_bank->log().isEmpty());
}

void tst_KestroPos::infoMasksPasswordInUrl()
{
    const QString password = QStringLiteral("url-pass-4711");
    // The host ends in .invalid, a domain reserved so that it never resolves; no outside server
    // can be reached by this test.
    writeConfiguration({{QStringLiteral("url"), QStringLiteral("https://merchant:%1@bank.example.invalid/api").arg(password)}});
    for (const QStringList &arguments : {QStringList{QStringLiteral("info")}, QStringList{QStringLiteral("--json"), QStringLiteral("info")}}) {
        const Run result = run(arguments);
        QVERIFY(!result.out.contains(password.toUtf8()));
        QVERIFY(!result.err.contains(password.toUtf8()));
        // Only the password is cut from the address. The user name stays, so a reader can still
        // tell which account is configured.
        QVERIFY2(result.out.contains("https://merchant@bank.example.invalid/api"), result.out.constData());
    }
}

void tst_KestroPos::verboseLogsAtDebugLevel()
{
    const QStringList arguments{QStringLiteral("scan"), QStringLiteral("buyer-code"), QStringLiteral("1")};
    // The variable asks for info in both runs, so debug lines in the second can come only from
    // --verbose, which outranks it.
    const Settings infoLevel{{QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("info")}};
    // Quiet only in the sense of having no --verbose; the --quiet option is tested in
    // logThreshold.
    const Run quiet = run(arguments, infoLevel);
    const Run verbose = run(QStringList{QStringLiteral("--verbose")} + arguments, infoLevel);
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(verbose.exitCode, 0);
    QVERIFY2(!quiet.err.contains(" DEBUG "), quiet.err.constData());
    QVERIFY2(verbose.err.contains(" DEBUG "), verbose.err.constData());
    // The debug log is the most talkative output, so it is searched for both secrets.
    for (const QString &secret : {m_bank->clientSecret(), m_bank->p12Password()})
        QVERIFY(!verbose.err.contains(secret.toUtf8()));
}

void tst_KestroPos::logThreshold_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QByteArrayList>("shown");
    QTest::addColumn<QByteArrayList>("hidden");

    // The plugin logs at warn level that it cuts this timeout to 120 s.
    const QByteArray cutTimeout = " WARN ";
    // The empty level makes environment() remove the variable, so this row tests the program's
    // default.
    QTest::newRow("info by default") << QStringList{} << QString() << QByteArrayList{cutTimeout} << QByteArrayList{" DEBUG "};
    // --quiet hides warnings whatever the variable says, here with info and in the next row with
    // debug.
    QTest::newRow("quiet") << QStringList{"--quiet"} << "info" << QByteArrayList{} << QByteArrayList{cutTimeout};
    QTest::newRow("quiet, short") << QStringList{"-q"} << "debug" << QByteArrayList{} << QByteArrayList{cutTimeout, " DEBUG "};
    // An unknown name is not fatal: the program warns about it and goes on at info level, so the
    // timeout warning shows and debug lines do not.
    QTest::newRow("unknown level")
        << QStringList{} << "loud"
        << QByteArrayList{"WARN root KESTRO_LOG_LEVEL=loud is none of debug, info, warn and error; info is used", cutTimeout}
        << QByteArrayList{" DEBUG "};
    // The value is echoed in the warning, so its escape character has to be written as \x1b and
    // must not appear raw.
    QTest::newRow("unknown level with a control character")
        << QStringList{} << "warn\x1b[2J"
        << QByteArrayList{"KESTRO_LOG_LEVEL=warn\\x1b[2J is none of"} << QByteArrayList{"\x1b"};
}

void tst_KestroPos::logThreshold()
{
    QFETCH(QStringList, options);
    QFETCH(QString, level);
    QFETCH(QByteArrayList, shown);
    QFETCH(QByteArrayList, hidden);

    // 500 is above the limit of 120 s, so each row's run has one known warning to show or hide.
    writeConfiguration({{QStringLiteral("timeout"), QStringLiteral("500")}});
    const Run result = run(options + QStringList{QStringLiteral("info")}, {{QStringLiteral("KESTRO_LOG_LEVEL"), level}});
    QCOMPARE(result.exitCode, 0);
    // An empty list checks nothing, so the quiet rows rest on the loop below alone.
    for (const QByteArray &text : shown)
        QVERIFY2(result.err.contains(text), result.err.constData());
    for (const QByteArray &text : hidden)
        QVERIFY2(!result.err.contains(text), result.err.constData());
}

void tst_KestroPos::pngToBadPathSendsNothing()
{
    const Run result = run({QStringLiteral("qr"), QStringLiteral("1"), QStringLiteral("--png"),
                            m_root.filePath(QStringLiteral("/missing/code.png"))});
    // A bad folder is an ordinary failure, status 1, not a usage error. It has to be found before
    // the order is demanded; otherwise the bank would hold an open order after a run that failed.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("there is no folder"), result.err.constData());
    QVERIFY(m_bank->log().isEmpty());
}

namespace {

// A picture of a captured pane: each half-block character stands for two module rows.
QImage paneImage(const QStringList &lines, int columns)
{
    // Four pixels to a module. A pane of 80 columns and 24 rows becomes 320 pixels wide and 24 * 2
    // * 4 = 192 high, as one row of text carries two rows of modules.
    constexpr int scale = 4;
    QImage picture(columns * scale, lines.size() * 2 * scale, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    for (int row = 0; row < lines.size(); ++row) {
        const QString &line = lines.at(row);
        // The bound on columns keeps the painting below inside the picture if a line is longer
        // than the pane.
        for (int column = 0; column < line.size() && column < columns; ++column) {
            const QChar character = line.at(column);
            // U+2580 is the upper half block, U+2584 the lower half and U+2588 the full block,
            // which sets both. Other characters, such as spaces and the text under the code, stay
            // white.
            const bool upper = character == QChar(0x2580) || character == QChar(0x2588);
            const bool lower = character == QChar(0x2584) || character == QChar(0x2588);
            for (int half = 0; half < 2; ++half) {
                if (!(half == 0 ? upper : lower))
                    continue;
                // memset works because this format has one byte per pixel. The line is fetched
                // anew for each dy since picture lines may be padded. Example: the lower half in
                // text row 3, column 5 fills lines (3 * 2 + 1) * 4 = 28 to 31, pixels 20 to 23.
                for (int dy = 0; dy < scale; ++dy)
                    memset(picture.scanLine((row * 2 + half) * scale + dy) + column * scale, 0, scale);
            }
        }
    }
    return picture;
}

QString decoded(const QString &imagePath)
{
    QProcess zbar;
    // --raw prints the content without the name of the code type in front, so it can be compared
    // directly. If no code is found the result is an empty string, which the caller rules out as
    // an expected value.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), imagePath});
    zbar.waitForFinished(processTimeout);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

void tst_KestroPos::qrDecodesFromTerminalAndPng()
{
    // Checked first so that a machine without these tools says which one is missing, instead of
    // failing later on an empty pane or an undecoded picture.
    for (const QString &tool : {QStringLiteral("tmux"), QStringLiteral("zbarimg")})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), qPrintable(tool + " is missing: scripts/install-deps.sh installs it"));

    const QString socket = m_root.filePath(QStringLiteral("/tmux.socket"));
    const QString png = m_root.filePath(QStringLiteral("/pane-code.png"));
    // A socket of its own gives a separate tmux server, so kill-server cannot touch the user's
    // sessions. "-f /dev/null" keeps the user's settings out, and -u makes tmux treat the output
    // as UTF-8, which the block characters need.
    const auto tmux = [&socket](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("/dev/null"),
                                                          QStringLiteral("-S"), socket} + arguments);
        process.waitForFinished(processTimeout);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    // Runs also when a check below returns early. Without it the detached server would stay behind
    // with the program still waiting in it.
    const auto stopTmux = qScopeGuard([&tmux] { tmux({QStringLiteral("kill-server")}); });

    // The lambda starts tmux with the test's own environment, so the settings for kestro-pos
    // travel as NAME=value arguments of env. A variable that a run needs has to be added to this
    // list.
    QStringList command{QStringLiteral("env")};
    const QProcessEnvironment settings = environment({{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    for (const QString &name : {QStringLiteral("KESTRO_CONFIG_ROOT"), QStringLiteral("KESTRO_CA_BUNDLE"),
                                QStringLiteral("KESTRO_QUEUE_DB"), QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("LANG")})
        command.append(name + QLatin1Char('=') + settings.value(name));
    command << binary << QStringLiteral("qr") << QStringLiteral("10") << QStringLiteral("--png") << png;
    // Detached, since the test has no terminal to attach. The size is fixed because the whole code
    // must fit in the pane, and its width of 80 is used again for the picture.
    tmux(QStringList{QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("80"),
                     QStringLiteral("-y"), QStringLiteral("24")} + command);

    QString pane;
    // The assignment sits inside the condition so that each try captures the pane anew; the last
    // capture, which holds the waiting line, is the one used below.
    QTRY_VERIFY_WITH_TIMEOUT((pane = tmux({QStringLiteral("capture-pane"), QStringLiteral("-p")}))
                                 .contains(QLatin1String("Waiting for the buyer")), processTimeout);
    const QStringList lines = pane.split(QLatin1Char('\n'));
    const QString code = m_root.filePath(QStringLiteral("/pane.png"));
    QVERIFY(paneImage(lines, 80).save(code));

    const QJsonArray orders = m_bank->orders();
    QCOMPARE(orders.size(), 1);
    // The bank's own record of the address is the reference, so the pane and the picture file are
    // each compared with the source and not with one another.
    const QString payload = orders.first().toObject().value(QStringLiteral("order_form_url")).toString();
    QVERIFY(!payload.isEmpty());
    QCOMPARE(decoded(code), payload);
    QCOMPARE(decoded(png), payload);
}

void tst_KestroPos::info()
{
    const Run json = run({QStringLiteral("--json"), QStringLiteral("info")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(json.json.size(), 1);
    const QJsonObject report = json.json.first();
    const QJsonObject plugin = report.value(QStringLiteral("plugin")).toObject();
    // These values describe the plugin as it is built now. A deliberate change to its metadata,
    // options or dialog has to be repeated here.
    QCOMPARE(plugin.value(QStringLiteral("IID")).toString(), QStringLiteral("DeduRur"));
    QCOMPARE(plugin.value(QStringLiteral("className")).toString(), QStringLiteral("DeduRur"));
    QCOMPARE(plugin.value(QStringLiteral("qtVersion")).toString(), QStringLiteral("5.12.0"));
    QCOMPARE(report.value(QStringLiteral("options")).toObject().value(QStringLiteral("bits")).toString(),
             QStringLiteral("0x5500"));
    const QJsonObject dialog = report.value(QStringLiteral("dialog")).toObject();
    QCOMPARE(dialog.value(QStringLiteral("imagePath")).toString(), QStringLiteral(":/platiqr/platiqr.png"));
    QCOMPARE(dialog.value(QStringLiteral("imageSize")).toString(), QStringLiteral("202x249"));
    QCOMPARE(dialog.value(QStringLiteral("texts")).toArray().size(), 3);

    const QJsonObject values =
        report.value(QStringLiteral("configuration")).toObject().value(QStringLiteral("values")).toObject();
    QCOMPARE(values.value(QStringLiteral("url")).toString(), m_bank->url());
    QCOMPARE(values.value(QStringLiteral("clientId")).toString(), m_bank->clientId());
    // Both secrets show the same eight asterisks; other settings, such as the client id above, are
    // shown as they are.
    QCOMPARE(values.value(QStringLiteral("clientSecret")).toString(), QStringLiteral("********"));
    QCOMPARE(values.value(QStringLiteral("certificatePassword")).toString(), QStringLiteral("********"));
    QCOMPARE(values.value(QStringLiteral("getInfoFrequency")).toString(), QStringLiteral("1"));

    const Run text = run({QStringLiteral("info")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.contains("Options 0x5500"));
    // Text and JSON go through the same search, in output and errors alike, because masking the
    // fields of one form says nothing about the other.
    for (const Run *output : {&json, &text}) {
        for (const QString &secret : {m_bank->clientSecret(), m_bank->p12Password()}) {
            QVERIFY(!output->out.contains(secret.toUtf8()));
            QVERIFY(!output->err.contains(secret.toUtf8()));
        }
    }
}

void tst_KestroPos::qrPaid()
{
    const Run result = runQrAndPay({QStringLiteral("123.45")});
    QCOMPARE(result.exitCode, 0);
    // The demand comes first and the paid status last. How many polls lie between them depends on
    // timing, so only a minimum is asked for.
    QVERIFY(result.json.size() >= 2);

    const QJsonObject demand = result.json.first();
    QCOMPARE(demand.value(QStringLiteral("operation")).toString(), QStringLiteral("demandQRCode"));
    QVERIFY(demand.value(QStringLiteral("success")).toBool());
    QVERIFY(!demand.value(QStringLiteral("qrCode")).toString().isEmpty());
    const QString orderId = demand.value(QStringLiteral("rrn")).toString();
    // The sum went in as "123.45"; the bank holds it as 12345.
    QCOMPARE(order(orderId).value(QStringLiteral("order_sum")).toInt(), 12345);

    const QJsonObject paid = result.json.last();
    QCOMPARE(paid.value(QStringLiteral("operation")).toString(), QStringLiteral("getPaymentByQRCodeStatus"));
    QVERIFY(paid.value(QStringLiteral("success")).toBool());
    QCOMPARE(paid.value(QStringLiteral("paymentMethod")).toString(), QStringLiteral("qr"));
    QCOMPARE(paid.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
    // While the demand's rrn is the bare order id, a paid answer carries the composite reference.
    // Its parts must agree with the demand and with the answer's own authorization code.
    const QJsonObject reference = composite(paid);
    QCOMPARE(reference.value(QStringLiteral("order_id")).toString(), orderId);
    QCOMPARE(reference.value(QStringLiteral("auth_code")).toString(),
             paid.value(QStringLiteral("authorizationCode")).toString());
    QVERIFY(!reference.value(QStringLiteral("operation_id")).toString().isEmpty());
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), QStringLiteral("PAID"));
}

void tst_KestroPos::qrShownAsText()
{
    // One second of waiting lets the run end by itself, with status 1 because nobody pays.
    writeConfiguration({{QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("1")}});
    const QString png = m_root.filePath(QStringLiteral("/code.png"));
    const Run result = run({QStringLiteral("qr"), QStringLiteral("10"), QStringLiteral("--png"), png});

    QCOMPARE(result.exitCode, 1);
    const QString out = QString::fromUtf8(result.out);
    QVERIFY(out.contains(QChar(0x2588)));
    QVERIFY(out.contains(QLatin1String("Waiting for the buyer:")));
    // Off a terminal, one line per answer that changed.
    QCOMPARE(out.count(QLatin1String("Waiting for the buyer: not paid yet")), 1);
    QVERIFY2(out.contains(QLatin1String("The buyer did not pay within 1 s.")), qPrintable(out));
    const QImage image(png);
    // QImage is null if the file is missing or unreadable, which would make the comparison of
    // width and height below pass with 0 and 0.
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), image.height());
}

void tst_KestroPos::qrNotPaidInTime_data()
{
    QTest::addColumn<bool>("keepOpen");
    QTest::addColumn<bool>("paidLate");
    // The order at the bank once deliver has sent what the queue holds.
    QTest::addColumn<QString>("state");

    // The three outcomes after a wait that ran out: an open order is revoked, one paid after the
    // cancellation was queued is refunded, and with --keep-open nothing is queued, so deliver
    // leaves it alone.
    QTest::newRow("cancellation queued, order revoked") << false << false << "REVOKED";
    QTest::newRow("cancellation queued, paid late and returned") << false << true << "REVERSED";
    QTest::newRow("kept open") << true << false << "CREATED";
}

void tst_KestroPos::qrNotPaidInTime()
{
    QFETCH(bool, keepOpen);
    QFETCH(bool, paidLate);
    QFETCH(QString, state);

    writeConfiguration({{QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("1")}});
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("5")};
    if (keepOpen)
        arguments << QStringLiteral("--keep-open");
    const Run result = run(arguments);

    QCOMPARE(result.exitCode, 1);
    // At least the demand, one status and a closing line. The last status is therefore the second
    // from the end, not the last entry.
    QVERIFY(result.json.size() >= 3);
    const QJsonObject last = result.json.at(result.json.size() - 2);
    QCOMPARE(last.value(QStringLiteral("operation")).toString(), QStringLiteral("getPaymentByQRCodeStatus"));
    QVERIFY(!last.value(QStringLiteral("success")).toBool());
    QCOMPARE(last.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    const QString orderId = result.json.first().value(QStringLiteral("rrn")).toString();
    // Whatever was queued, the run itself has not touched the order at the bank.
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("CREATED")));
    const QJsonObject end = result.json.last();
    QCOMPARE(end.value(QStringLiteral("orderId")).toString(), orderId);
    if (keepOpen) {
        QCOMPARE(end.value(QStringLiteral("operation")).toString(), QStringLiteral("hint"));
        QVERIFY(end.value(QStringLiteral("message")).toString().contains(QStringLiteral("kestro-pos queue-cancel %1 5.00").arg(orderId)));
    } else {
        QCOMPARE(end.value(QStringLiteral("operation")).toString(), QStringLiteral("cancelPaymentByQRCodeInQueue"));
        QVERIFY(end.value(QStringLiteral("queued")).toBool());
    }

    // Paying now, after the cancellation was queued, makes deliver meet an order in another state
    // than the one it was queued for.
    if (paidLate)
        QVERIFY(m_bank->pay(orderId));
    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), state);
}

void tst_KestroPos::qrNetworkFailureWhilePolling()
{
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "close"}, {"count", -1}}));
    const Run result = run({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("5")});

    // Status 3 sets a bank that could not be asked apart from a buyer who did not pay, which gives
    // 1.
    QCOMPARE(result.exitCode, 3);
    QVERIFY(result.json.first().value(QStringLiteral("success")).toBool());
    // The demand succeeded and the failure came with the polling, so the order exists at the bank
    // although the run failed.
    QVERIFY(result.json.size() >= 3);
    const QJsonObject last = result.json.at(result.json.size() - 2);
    QCOMPARE(last.value(QStringLiteral("operation")).toString(), QStringLiteral("getPaymentByQRCodeStatus"));
    QCOMPARE(last.value(QStringLiteral("status")).toString(), QStringLiteral("networkError"));
    // The order may still be open: the way to withdraw it is named.
    const QJsonObject hint = result.json.last();
    const QString orderId = result.json.first().value(QStringLiteral("rrn")).toString();
    QCOMPARE(hint.value(QStringLiteral("operation")).toString(), QStringLiteral("hint"));
    QCOMPARE(hint.value(QStringLiteral("orderId")).toString(), orderId);
    QVERIFY(hint.value(QStringLiteral("message")).toString().contains(QStringLiteral("kestro-pos queue-cancel %1 5.00").arg(orderId)));
    QVERIFY(m_bank->requestCount(QStringLiteral("/qr/order/v3/status")) >= 1);
}

void tst_KestroPos::qrRefusedByBank()
{
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/creation"}, {"kind", "error_code"},
                              {"error_code", "000301"}, {"error_description", "Terminal blocked"}}));
    const Run result = run({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("5")});

    QCOMPARE(result.exitCode, 1);
    // The refusal is the whole conversation: no status is polled and no cancellation queued, as
    // there is no order to withdraw.
    QCOMPARE(result.json.size(), 1);
    const QJsonObject message = result.json.first().value(QStringLiteral("message")).toObject();
    QCOMPARE(message.value(QStringLiteral("ru")).toString(), QStringLiteral("Terminal blocked"));
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/status")), 0);
}

void tst_KestroPos::qrInterrupted()
{
    const Run result = runQrAndInterrupt({QStringLiteral("5")});
    QCOMPARE(result.exitCode, 130);
    // Searched in the raw output, so it does not matter which of the JSON lines carries the
    // sentence.
    QVERIFY2(result.out.contains("Interrupted while waiting for the buyer."), result.out.constData());
    const QString orderId = result.json.first().value(QStringLiteral("rrn")).toString();
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("CREATED")));
}

void tst_KestroPos::scan()
{
    const Run result = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code-1"),
                            QStringLiteral("50")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.json.size(), 1);
    const QJsonObject answer = result.json.first();
    QCOMPARE(answer.value(QStringLiteral("operation")).toString(), QStringLiteral("payment"));
    QVERIFY(answer.value(QStringLiteral("success")).toBool());
    const QJsonObject reference = composite(answer);
    QCOMPARE(order(reference.value(QStringLiteral("order_id")).toString()).value(QStringLiteral("order_state")),
             QJsonValue(QStringLiteral("PAID")));

    // The sandbox logs a request's body as text, so it is parsed once more. first() needs an
    // entry; the PAID check above has already returned if no payment was made.
    const QJsonObject sent = QJsonDocument::fromJson(requestsTo(QStringLiteral("/qr/v1/pay")).first().toObject()
                                                         .value(QStringLiteral("body")).toString().toUtf8())
                                 .object();
    QCOMPARE(sent.value(QStringLiteral("pay_load")).toString(), QStringLiteral("buyer-code-1"));
    // 50 typed without decimals is 50.00, sent as 5000.
    QCOMPARE(sent.value(QStringLiteral("amount")).toInt(), 5000);
}

void tst_KestroPos::scanRefused()
{
    const Run result = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("DECLINE-me"),
                            QStringLiteral("50")});
    QCOMPARE(result.exitCode, 1);
    const QJsonObject answer = result.json.last();
    QVERIFY(!answer.value(QStringLiteral("success")).toBool());
    QVERIFY(!answer.value(QStringLiteral("message")).toObject().value(QStringLiteral("ru")).toString().isEmpty());
    // No reference for a refused payment, so nothing can be passed to refund by mistake.
    QCOMPARE(answer.value(QStringLiteral("rrn")).toString(), QString());

    // The same refusal again without --json, to check the sentences a cashier reads; "50" is
    // printed there as 50.00.
    const Run text = run({QStringLiteral("scan"), QStringLiteral("DECLINE-me"), QStringLiteral("50")});
    QCOMPARE(text.exitCode, 1);
    QVERIFY(text.out.contains("payment: failure - Payment declined by the payer's bank\n"));
    QVERIFY2(text.out.contains("The payment of 50.00 was not made: Payment declined by the payer's bank."),
             text.out.constData());
}

void tst_KestroPos::scanWithBankUnreachable()
{
    // The "*" covers each endpoint, the token request included, so the run fails before the
    // payment itself.
    QVERIFY(m_bank->addFault({{"endpoint", "*"}, {"kind", "close"}, {"count", -1}}));
    const Run result = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code"),
                            QStringLiteral("50")});
    QCOMPARE(result.exitCode, 3);
    const QJsonObject answer = result.json.first();
    QVERIFY(!answer.value(QStringLiteral("success")).toBool());
    // The lookup line is searched by name since its place among the answers is not part of what is
    // tested.
    const auto lookup = std::find_if(result.json.cbegin(), result.json.cend(), [](const QJsonObject &line) {
        return line.value(QStringLiteral("operation")) == QLatin1String("lookup");
    });
    QVERIFY(lookup != result.json.cend());
    // Every connection closes before an answer: the token request failed, and the payment never went out.
    QCOMPARE(lookup->value(QStringLiteral("outcome")), QJsonValue(QStringLiteral("nothing sent")));
    QVERIFY(answer.value(QStringLiteral("message")).toObject().value(QStringLiteral("key")).toString().startsWith(
        QLatin1String("restClient")));
}

void tst_KestroPos::refund()
{
    const QJsonObject payment = paidByScan(2500);
    QVERIFY(!payment.isEmpty());
    // The composite reference is JSON with quotes in it. It can be passed as it is because
    // QProcess starts the program without a shell.
    const Run result = run({QStringLiteral("--json"), QStringLiteral("refund"),
                            payment.value(QStringLiteral("rrn")).toString(), QStringLiteral("25.00")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.json.last().value(QStringLiteral("success")).toBool());
    QCOMPARE(order(composite(payment).value(QStringLiteral("order_id")).toString()).value(QStringLiteral("order_state")),
             QJsonValue(QStringLiteral("REVERSED")));
}

void tst_KestroPos::refundTwiceRefused()
{
    const QJsonObject payment = paidByScan(2500);
    QVERIFY(!payment.isEmpty());
    const QStringList arguments = {QStringLiteral("--json"), QStringLiteral("refund"),
                                   payment.value(QStringLiteral("rrn")).toString(), QStringLiteral("25.00")};
    QCOMPARE(run(arguments).exitCode, 0);
    // The very same reference and sum once more. The bank answers this time but refuses, hence
    // status 1 and not 3.
    const Run again = run(arguments);
    QCOMPARE(again.exitCode, 1);
    QVERIFY(!again.json.last().value(QStringLiteral("success")).toBool());
}

void tst_KestroPos::refundBadReference()
{
    const Run result = run({QStringLiteral("--json"), QStringLiteral("refund"), QStringLiteral("not-a-reference"),
                            QStringLiteral("1")});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.json.last().value(QStringLiteral("message")).toObject().value(QStringLiteral("key")).toString(),
             QStringLiteral("platiQrIncorrectData"));
    // The reference is turned down by the program itself: with no order id in it there is nothing
    // to ask the bank to cancel.
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/cancel")), 0);
}

void tst_KestroPos::cancel()
{
    const QJsonObject payment = paidByScan(1000);
    QVERIFY(!payment.isEmpty());
    // Takes the same composite reference as refund. The sum is 1000 hundredths, given here as "10"
    // instead of "10.00".
    const Run result = run({QStringLiteral("cancel"), payment.value(QStringLiteral("rrn")).toString(),
                            QStringLiteral("10")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("cancellation: success"));
    QCOMPARE(order(composite(payment).value(QStringLiteral("order_id")).toString()).value(QStringLiteral("order_state")),
             QJsonValue(QStringLiteral("REVERSED")));
}

void tst_KestroPos::queueCancelUnpaidOrder()
{
    writeConfiguration({{QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("1")}});
    // Without --keep-open this run, once its wait is over, queues a withdrawal of the order by
    // itself.
    const Run shown = run({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("7.50")});
    QCOMPARE(shown.exitCode, 1);
    const QString orderId = shown.json.first().value(QStringLiteral("rrn")).toString();

    const Run queued = run({QStringLiteral("--json"), QStringLiteral("queue-cancel"), orderId, QStringLiteral("7.50")});
    QCOMPARE(queued.exitCode, 0);
    QCOMPARE(queued.json.size(), 1);
    QVERIFY(queued.json.first().value(QStringLiteral("queued")).toBool());
    // The order was queued by the qr run already, and asking again with the same sum adds no
    // second message: the count is 1, not 2.
    QCOMPARE(queued.json.first().value(QStringLiteral("pending")).toInt(), 1);
    // Neither queueing has sent anything; revocation is left to deliver.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")).size(), 0);

    const Run delivered = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(delivered.exitCode, 0);
    const QJsonArray messages = delivered.json.first().value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().toObject().value(QStringLiteral("orderId")).toString(), orderId);
    QVERIFY(messages.first().toObject().value(QStringLiteral("delivered")).toBool());
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("REVOKED")));
    // An unpaid order is revoked. The cancel endpoint is for paid ones, as queueCancelPaidOrder
    // shows.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")).size(), 0);

    const Run again = run({QStringLiteral("deliver")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.out.contains("No queued cancellation is pending."));
    // Still one revocation in total, so the second deliver sent nothing.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")).size(), 1);
}

void tst_KestroPos::queueCancelPaidOrder()
{
    const QJsonObject payment = paidByScan(4000);
    QVERIFY(!payment.isEmpty());
    const QJsonObject reference = composite(payment);
    const QString orderId = reference.value(QStringLiteral("order_id")).toString();
    // Only the order id is given here, not the composite reference that refund takes.
    QCOMPARE(run({QStringLiteral("queue-cancel"), orderId, QStringLiteral("40")}).exitCode, 0);

    const Run delivered = run({QStringLiteral("deliver")});
    QCOMPARE(delivered.exitCode, 0);
    QVERIFY2(delivered.out.contains("done"), delivered.out.constData());
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("REVERSED")));

    // The queued body names no payment operation; the sender took it from the status it read.
    const QJsonArray cancels = requestsTo(QStringLiteral("/qr/order/v3/cancel"));
    QCOMPARE(cancels.size(), 1);
    const QJsonObject body =
        QJsonDocument::fromJson(cancels.first().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
    QCOMPARE(body.value(QStringLiteral("operation_id")), reference.value(QStringLiteral("operation_id")));
    QCOMPARE(body.value(QStringLiteral("auth_code")), reference.value(QStringLiteral("auth_code")));
    // The queued sum of 40 goes out as 4000.
    QCOMPARE(body.value(QStringLiteral("cancel_operation_sum")).toInt(), 4000);
    QVERIFY(QDateTime::fromString(body.value(QStringLiteral("rq_tm")).toString(), QStringLiteral("yyyy-MM-ddThh:mm:ssZ")).isValid());
    // The counterpart of the unpaid case: a paid order is refunded through cancel and never
    // revoked.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")).size(), 0);
}

void tst_KestroPos::queuedCancellationAfterBankWasDown()
{
    const QJsonObject payment = paidByScan(3000);
    QVERIFY(!payment.isEmpty());
    const QString orderId = composite(payment).value(QStringLiteral("order_id")).toString();
    QCOMPARE(run({QStringLiteral("queue-cancel"), orderId, QStringLiteral("30")}).exitCode, 0);

    // Down for two attempts: every connection is closed before an answer.
    QVERIFY(m_bank->addFault({{"endpoint", "*"}, {"kind", "close"}, {"count", 2}}));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const Run failed = run({QStringLiteral("--json"), QStringLiteral("deliver")});
        QCOMPARE(failed.exitCode, 3);
        const QJsonObject message = failed.json.first().value(QStringLiteral("messages")).toArray().first().toObject();
        QVERIFY(!message.value(QStringLiteral("delivered")).toBool());
        QVERIFY(message.value(QStringLiteral("networkFailure")).toBool());
        // The attempts are counted across separate processes, 1 and then 2, so the number has to
        // come from the database.
        QCOMPARE(message.value(QStringLiteral("attempts")).toInt(), attempt);
        QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("PAID")));
    }

    const Run delivered = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(delivered.exitCode, 0);
    QVERIFY(delivered.json.first().value(QStringLiteral("messages")).toArray().first().toObject()
                .value(QStringLiteral("delivered")).toBool());
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")), QJsonValue(QStringLiteral("REVERSED")));
    // A delivered message is not offered again; the next deliver finds an empty list.
    QCOMPARE(run({QStringLiteral("--json"), QStringLiteral("deliver")}).json.first().value(QStringLiteral("messages")).toArray().size(), 0);
}

void tst_KestroPos::queuedMessageTakenUpAgain()
{
    // Messages delivered, then taken up again as after a crash before they were marked done:
    // the second run finds the orders settled and sends nothing more.
    const QJsonObject payment = paidByScan(2000);
    QVERIFY(!payment.isEmpty());
    const QString paidOrder = composite(payment).value(QStringLiteral("order_id")).toString();
    writeConfiguration({{QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("1")}});
    // --keep-open keeps this run from queueing a withdrawal of its own, so the queue holds only
    // what the loop below puts there.
    const QString unpaidOrder = run({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("3"), QStringLiteral("--keep-open")})
                                    .json.first().value(QStringLiteral("rrn")).toString();
    for (const QString &orderId : {paidOrder, unpaidOrder})
        QCOMPARE(run({QStringLiteral("queue-cancel"), orderId, QStringLiteral("20")}).exitCode, 0);
    // A cashier who asks again while it waits gets the same message.
    const Run again = run({QStringLiteral("--json"), QStringLiteral("queue-cancel"), paidOrder, QStringLiteral("20")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.json.first().value(QStringLiteral("alreadyQueued")).toBool());
    // Two orders, two messages: the repeated request has not added a third.
    QCOMPARE(again.json.first().value(QStringLiteral("pending")).toInt(), 2);

    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    {
        // The inner block destroys the database and query objects before removeDatabase is called;
        // Qt warns about a connection that is still in use otherwise.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash"));
        database.setDatabaseName(m_queue);
        QVERIFY(database.open());
        // Puts both messages back to pending while the bank keeps their orders settled.
        QVERIFY(QSqlQuery(database).exec(QStringLiteral("UPDATE messages SET state = 0")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crash"));

    const Run delivered = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(delivered.exitCode, 0);
    const QJsonArray messages = delivered.json.first().value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 2);
    for (const QJsonValue &message : messages)
        QVERIFY(message.toObject().value(QStringLiteral("delivered")).toBool());
    // Messages come in the order they were queued, the paid order first. The refund is recognized
    // as one sent earlier, the revoked order as having nothing left to do.
    QCOMPARE(messages.at(0).toObject().value(QStringLiteral("detail")).toString(),
             QStringLiteral("the refund sent before an interruption went through"));
    QCOMPARE(messages.at(1).toObject().value(QStringLiteral("detail")).toString(),
             QStringLiteral("nothing to do: the order is already REVOKED"));
    // The counts cover both deliver runs, so one request each means that the second run sent
    // neither again.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")).size(), 1);
}

void tst_KestroPos::convertedCertificateGoesWithTheRun()
{
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QDir folder(temporary.path());
    // What others keep in the temporary folder is not kestro-pos's to sweep.
    const QString other = QStringLiteral("kestro-pos-notes");
    // The name starts like the program's private folder but ends in a word instead of the user id.
    // A sweep that went by "kestro-pos-" alone would take it along.
    QVERIFY(folder.mkdir(other));
    QFile notes(folder.filePath(other + QStringLiteral("/client.pem")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    // order converts the certificate into a folder inside its own run's, which goes with it.
    const QJsonObject payment = paidByScan(1500);
    QVERIFY(!payment.isEmpty());
    const Run result = run({QStringLiteral("order"), composite(payment).value(QStringLiteral("order_id")).toString()},
                           {{QStringLiteral("TMPDIR"), temporary.path()}});
    QCOMPARE(result.exitCode, 0);
    const QString privateFolder = privateFolderIn(temporary);
    // entryList sorts by name, and the digits of the user id come before "notes". Nothing else may
    // have been left beside these two.
    QCOMPARE(folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             (QStringList{QFileInfo(privateFolder).fileName(), other}));
    // The private folder itself stays for later runs, but it has to be empty, hidden entries
    // included.
    QCOMPARE(QDir(privateFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(QFileInfo::exists(notes.fileName()));
}

void tst_KestroPos::queuedCancellationOfUnknownOrder()
{
    const QString unknown = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Queueing succeeds for an order the bank has never seen, because the bank is not asked until
    // deliver.
    QCOMPARE(run({QStringLiteral("queue-cancel"), unknown, QStringLiteral("1")}).exitCode, 0);

    const Run result = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(result.exitCode, 1);
    const QJsonObject message = result.json.first().value(QStringLiteral("messages")).toArray().first().toObject();
    QCOMPARE(message.value(QStringLiteral("orderId")).toString(), unknown);
    QVERIFY(!message.value(QStringLiteral("delivered")).toBool());
    // The bank did answer, so this is a refusal with status 1 and not a network failure with
    // status 3.
    QVERIFY(!message.value(QStringLiteral("networkFailure")).toBool());
    QCOMPARE(message.value(QStringLiteral("attempts")).toInt(), 1);
    QVERIFY2(message.value(QStringLiteral("detail")).toString().startsWith(QLatin1String("status: the bank refused")),
             qPrintable(message.value(QStringLiteral("detail")).toString()));
    // The status is read first, and its refusal stops the delivery before either kind of
    // withdrawal is sent.
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")).size(), 0);
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")).size(), 0);

    // A refusal does not remove the message: it is still pending, and a further deliver fails in
    // the same way.
    const Run text = run({QStringLiteral("deliver")});
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.out.contains("pending"), text.out.constData());
}

void tst_KestroPos::queueCancelWithUnusableDatabase_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("contents");

    QTest::newRow("in a missing folder") << QStringLiteral("/missing/queue.db") << false << QByteArray();
    QTest::newRow("a folder") << QStringLiteral("/folder.db") << true << QByteArray();
    // 17 bytes 300 times makes 5100 bytes of plain text, a readable file that SQLite does not
    // accept as a database.
    QTest::newRow("not a database") << QStringLiteral("/notes.db") << false << QByteArray("the till's notes\n").repeated(300);
}

void tst_KestroPos::queueCancelWithUnusableDatabase()
{
    QFETCH(QString, database);
    QFETCH(bool, folder);
    QFETCH(QByteArray, contents);

    m_queue = m_root.filePath(database);
    if (folder)
        QVERIFY(QDir().mkpath(m_queue));
    QFile file(m_queue);
    // Only the last row writes a file. In the first the parent folder is missing, and in the
    // second the path is a folder already.
    if (!contents.isEmpty()) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), qint64(contents.size()));
        file.close();
    }
    const QByteArray path = m_queue.toUtf8();
    const QStringList arguments{QStringLiteral("queue-cancel"), QStringLiteral("order-1"), QStringLiteral("1.00")};

    const Run text = run(arguments);
    QCOMPARE(text.exitCode, 4);
    QCOMPARE(text.err.count("kestro-pos: the queue database " + path + " cannot be used: "), 1);
    // Besides, the queue stand-in's log says it once.
    QCOMPARE(text.err.count(path), 2);

    const Run json = run(QStringList{QStringLiteral("--json")} + arguments);
    QCOMPARE(json.exitCode, 4);
    QCOMPARE(json.json.size(), 1);
    const QString message = json.json.first().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(QStringLiteral("the queue database %1 cannot be used: ").arg(m_queue)), qPrintable(message));
    // With --json the error moves to standard output, so the path remains once in the log.
    QCOMPARE(json.err.count(path), 1);

    // A file that is no database must survive: its 5100 bytes may not be replaced by a new queue.
    if (!contents.isEmpty())
        QCOMPARE(file.size(), qint64(contents.size()));
    QVERIFY(m_bank->log().isEmpty());
}

void tst_KestroPos::queueDatabaseWithoutHomeFolder_data()
{
    // Below the configuration root; "{variable}" stands for the test's own KESTRO_QUEUE_DB.
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("stateFolder");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("chosenBy");
    QTest::addColumn<int>("exitCode");

    const QString dataFolder = QStringLiteral("/home/.local/share/kestro-pos/queue.sqlite");
    const QString inState = QStringLiteral("/state/queue.sqlite");
    const QString stateChosen = QStringLiteral("the state folder: no usable home folder");
    const QString dataChosen = QStringLiteral("the user's data folder");
    // The rows go down the order of choice: the variable, then the data folder of a usable home,
    // then the state folder.
    QTest::newRow("named by the variable") << "/home" << "/state" << "{variable}" << "KESTRO_QUEUE_DB" << 0;
    QTest::newRow("a home folder") << "/home" << "/state" << dataFolder << dataChosen << 0;
    QTest::newRow("no home folder") << "/missing" << "/state" << inState << stateChosen << 0;
    QTest::newRow("a file for a home folder") << "/file" << "/state" << inState << stateChosen << 0;
    // If neither place can be used, the data folder is still the one named, and storing a message
    // fails with status 4.
    QTest::newRow("nor a state folder to write in")
        << "/missing" << "/file/state" << "/missing/.local/share/kestro-pos/queue.sqlite" << dataChosen << 4;
}

void tst_KestroPos::queueDatabaseWithoutHomeFolder()
{
    QFETCH(QString, home);
    QFETCH(QString, stateFolder);
    QFETCH(QString, database);
    QFETCH(QString, chosenBy);
    QFETCH(int, exitCode);

    // Only the home folder and the plain file are made here. "/missing" must never appear, and
    // "/state" is left to the program to create.
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("/home"))));
    QVERIFY(m_root.writeFile(QStringLiteral("/file"), "not a folder\n"));
    const bool named = database == QLatin1String("{variable}");
    const QString expected = named ? m_queue : m_root.filePath(database);
    // The empty XDG_DATA_HOME removes the variable; a value from the caller's shell would
    // otherwise decide where the data folder is.
    Settings environment{{QStringLiteral("HOME"), m_root.filePath(home)},
                         {QStringLiteral("XDG_DATA_HOME"), QString()},
                         {QStringLiteral("KESTRO_STATE_DIR"), m_root.filePath(stateFolder)}};
    // environment() always sets the queue variable, so the rows that test the program's own choice
    // have to take it out again.
    if (!named)
        environment.insert(QStringLiteral("KESTRO_QUEUE_DB"), QString());

    // info names the database and where the choice came from, and exits with 0 even in the row
    // where that database cannot be used.
    const Run info = run({QStringLiteral("--json"), QStringLiteral("info")}, environment);
    QCOMPARE(info.exitCode, 0);
    const QJsonObject queue = info.json.first().value(QStringLiteral("queue")).toObject();
    QCOMPARE(queue.value(QStringLiteral("database")).toString(), expected);
    QCOMPARE(queue.value(QStringLiteral("chosenBy")).toString(), chosenBy);
    const Run text = run({QStringLiteral("info")}, environment);
    QVERIFY2(text.out.contains(QStringLiteral("Queue database %1 (%2)\n").arg(expected, chosenBy).toUtf8()), text.out.constData());

    const Run queued = run({QStringLiteral("queue-cancel"), QStringLiteral("order-1"), QStringLiteral("1.00")}, environment);
    QCOMPARE(queued.exitCode, exitCode);
    // The file exists exactly when queueing succeeded, which ties the path that info reported to
    // the one really written.
    QCOMPARE(QFileInfo(expected).isFile(), exitCode == 0);
    // A home folder that is not there is never made.
    QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("/missing"))));
}

void tst_KestroPos::deliverNothing()
{
    const Run result = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.json.size(), 1);
    QCOMPARE(result.json.first().value(QStringLiteral("messages")).toArray().size(), 0);
    // With an empty queue not even a token is requested.
    QVERIFY(m_bank->log().isEmpty());
}

void tst_KestroPos::killedRunLeftoversRemovedAtNextStart()
{
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const Settings inTemporary = {{QStringLiteral("TMPDIR"), temporary.path()}};
    const QString privateFolder = privateFolderIn(temporary);

    // SIGKILL cannot be caught, so the program has no chance to remove its converted certificate.
    const Run killed = runQrUntilOrder({QStringLiteral("5")}, true, SIGKILL, inTemporary);
    QCOMPARE(killed.exitCode, -1);
    const QStringList left = pemFilesUnder(temporary.path());
    // Without a leftover the rest of the test would prove nothing.
    QVERIFY(!left.isEmpty());
    for (const QString &pem : left)
        QVERIFY2(pem.startsWith(privateFolder + QStringLiteral("/run-")), qPrintable(pem));
    const QString killedRun = QFileInfo(left.first()).path();
    // A child of the killed program may still run and hold the folder's lock. Starting the next
    // run before it has gone would test a folder in use, not an abandoned one.
    awaitRunEnded(killedRun);

    // help needs neither plugin nor bank, so the sweep is shown to belong to the start of the
    // program and not to a payment.
    const Run next = run({QStringLiteral("help")}, inTemporary);
    QCOMPARE(next.exitCode, 0);
    QVERIFY(!QFileInfo::exists(killedRun));
    QVERIFY(pemFilesUnder(temporary.path()).isEmpty());
    QCOMPARE(QDir(privateFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    struct stat status;
    // lstat does not follow links, so a symbolic link in place of the folder would fail the next
    // check.
    QCOMPARE(lstat(QFile::encodeName(privateFolder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    // The mask 07777 takes in the set-id and sticky bits besides the permissions; 0700 leaves
    // access to the owner alone.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
}

void tst_KestroPos::unsafePrivateFolderRefused_data()
{
    QTest::addColumn<bool>("symlink");
    QTest::addColumn<int>("mode");

    // The link's target has the right mode, 0700, so the refusal can only be due to the link
    // itself.
    QTest::newRow("symlink to a private folder") << true << 0700;
    QTest::newRow("group-writable") << false << 0770;
    // 0704 differs from 0700 in a single bit, read access for others, and is refused as well.
    QTest::newRow("readable by others") << false << 0704;
}

void tst_KestroPos::unsafePrivateFolderRefused()
{
    QFETCH(bool, symlink);
    QFETCH(int, mode);
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString privateFolder = privateFolderIn(temporary);
    // The real folder of the row: the private path itself, or a folder elsewhere that the link
    // made below points to.
    const QString made = symlink ? temporary.filePath(QStringLiteral("elsewhere")) : privateFolder;
    QVERIFY(QDir().mkdir(made));
    // The mode is set separately because mkdir's result depends on the umask, which could take
    // away the very bits a row is about.
    QCOMPARE(chmod(QFile::encodeName(made).constData(), mode_t(mode)), 0);
    if (symlink)
        QVERIFY(QFile::link(made, privateFolder));

    const Run result = run({QStringLiteral("help")}, {{QStringLiteral("TMPDIR"), temporary.path()}});
    // Even help is refused, so the folder is checked before any command is carried out.
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains("is not a folder of this user's alone"), result.err.constData());
    // Nothing may be written into the refused folder, nor through the link into its target.
    QCOMPARE(QDir(made).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Creates a QCoreApplication without a display. exitStatus_data needs one for
// applicationFilePath().
QTEST_GUILESS_MAIN(tst_KestroPos)
#include "tst_kestropos.moc"
