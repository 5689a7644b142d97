/*
 * Runs the built kestro-pos program against a local bank sandbox and compares its exit status and
 * output with what a given configuration should lead to. Test rows describe changes to a working
 * configuration, partly through placeholders that writeConfiguration() swaps for real paths and
 * addresses. A test picks a sandbox from a cache, writes the configuration, runs the program
 * through run() and then looks at the result. The tests share one configuration root and one
 * configuration file in it, so each must write its own configuration before it runs anything.
 */
#include "banksandbox.h"
#include "configroot.h"
#include "kestroposrunner.h"
#include "sandboxconfiguration.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

#include <map>
#include <sys/stat.h>
#include <memory>

using Settings = QMap<QString, QString>;
// Lets the permissions travel through a QTest column and QFETCH, which store values as QVariant.
// Settings needs no such line, because Qt declares a QMap by itself once its key and value types
// are known.
Q_DECLARE_METATYPE(QFileDevice::Permissions)

namespace {

// The build must define KESTRO_POS_BINARY as a quoted string, since QStringLiteral accepts only a
// literal.
const QString binary = QStringLiteral(KESTRO_POS_BINARY);
// The path as the program knows it. The tests pass it through m_root.filePath() before touching
// the file, so that they work inside the test's own root.
const QString configurationPath = QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf");

// Stand for files of the sandbox's PKI and addresses only known once it runs.
const QString legacyP12 = QStringLiteral("{legacy p12}");
const QString expiringP12 = QStringLiteral("{expiring p12}");
const QString foreignP12 = QStringLiteral("{foreign p12}");
// Resolved to the sandbox's CA bundle: a file that exists and can be read, but holds no PKCS#12
// data.
const QString notP12 = QStringLiteral("{not a p12}");
const QString fifoP12 = QStringLiteral("{fifo}");
const QString plainUrl = QStringLiteral("{plain http url}");
const QString closedPortUrl = QStringLiteral("{closed port url}");
// Names no place but an absence: writeConfiguration() removes the key that carries it, and run()
// hands the runner a null string for the variable.
const QString unset = QStringLiteral("{unset}");

} // namespace

/*
 * `kestro-pos check` and `info` as an installer runs them: the built binary
 * against the local bank sandbox, one row per way an installation goes wrong.
 */
class tst_CheckCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a _data slot first and then the slot of the same name once per row, so the two
    // must keep matching names and column types.
    void namesEachProblem_data();
    void namesEachProblem();
    void reportsInJson();
    void infoShowsTheConfigurationProblems();
    void showTheNumbersThePluginUses_data();
    void showTheNumbersThePluginUses();
    void operationsLogWhyTheCertificateFails_data();
    void operationsLogWhyTheCertificateFails();
    void orderRefusesAFifoAtOnce();
    void checksACandidateConfiguration_data();
    void checksACandidateConfiguration();

private:
    const BankSandbox &sandbox(const QStringList &arguments);
    bool writeConfiguration(const BankSandbox &bank, const Settings &changes) const;
    using Run = KestroPosRunner::Run;

    Run run(const BankSandbox &bank, const QStringList &arguments, const Settings &environment = {}) const;
    QString emptyFolder(const QString &name) const;
    // A FIFO that nobody writes to: reading it would wait for ever.
    QString fifo() const;
    QStringList secretsOf(const BankSandbox &bank) const;

    // Declared before the sandboxes, so it is destroyed after them.
    ConfigRoot m_root;
    // Keyed by the sandbox's arguments, so rows that ask for the same bank share one. The
    // unique_ptr keeps each sandbox at a fixed address, and references from sandbox() stay valid
    // while others are added.
    std::map<QStringList, std::unique_ptr<BankSandbox>> m_sandboxes;
};

// Qt Test runs this before the other slots and skips them if it fails. Asking for the sandbox
// without arguments here starts the one that most tests reuse, and reports a failed start once
// instead of in each of them.
void tst_CheckCommand::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(sandbox({}).isRunning(), qPrintable(sandbox({}).errorString()));
}

// Starts a sandbox at the first request for these arguments and returns the same one afterwards.
// One that did not start is kept as well, so callers that pass new arguments check isRunning()
// themselves.
const BankSandbox &tst_CheckCommand::sandbox(const QStringList &arguments)
{
    // operator[] adds an empty pointer for a new key. Holding it by reference makes the assignment
    // below fill the map's own entry.
    std::unique_ptr<BankSandbox> &bank = m_sandboxes[arguments];
    if (!bank)
        bank = std::make_unique<BankSandbox>(arguments);
    return *bank;
}

// Starts from values that suit the given bank and applies the changes on top, so a row lists only
// what it breaks. The result goes to the installed place in the root. Callers wrap the call in
// QVERIFY, because a run after a failed write would prove nothing.
bool tst_CheckCommand::writeConfiguration(const BankSandbox &bank, const Settings &changes) const
{
    Settings values = SandboxConfiguration::values(bank);
    // Finds a port on which nothing listens: the system assigns a free one, and closing the server
    // releases it again. serverPort() returns 0 once the server is closed, so the address has to
    // be built before close().
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    // Built anew at each call, since the paths and addresses belong to the bank passed in.
    // Building it also calls fifo(), so the FIFO exists whichever row is running.
    const QMap<QString, QString> places = {
        {legacyP12, bank.clientP12Legacy()},
        {expiringP12, bank.expiringClientP12()},
        {foreignP12, bank.foreignClientP12()},
        {notP12, bank.caBundle()},
        {fifoP12, fifo()},
        {plainUrl, QString(bank.url()).replace(QStringLiteral("https:"), QStringLiteral("http:"))},
        {closedPortUrl, QStringLiteral("https://127.0.0.1:%1/api").arg(closed.serverPort())},
    };
    closed.close();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // Takes the part after the last '>'. "clientId>clientid" gives "clientid", while a plain
        // "timeout" comes back whole and so equals it.key().
        const QString key = it.key().section(QLatin1Char('>'), -1);
        // A renamed key: the part before '>' goes, so that "clientId>clientid" leaves only the
        // misspelt "clientid" in the file.
        if (key != it.key())
            values.remove(it.key().section(QLatin1Char('>'), 0, 0));
        // A value listed in places is replaced by what it stands for, and one that is not, such as
        // "ten", is written as it is. Removing a key that is not there does nothing, which lets
        // "{no file}" serve as a mere flag.
        if (it.value() == unset)
            values.remove(key);
        else
            values.insert(key, places.value(it.value(), it.value()));
    }
    return m_root.writeProcessingConfig(SandboxConfiguration::processingName(), values);
}

// Runs the program with the environment that ties it to this root and bank, then lays the row's
// changes over it. A variable marked unset is passed on as a null string, so the placeholder's own
// text never reaches the program.
KestroPosRunner::Run tst_CheckCommand::run(const BankSandbox &bank, const QStringList &arguments,
                                           const Settings &environmentChanges) const
{
    KestroPosRunner runner(binary);
    runner.setEnvironment(SandboxConfiguration::environment(m_root, bank));
    Settings changes;
    for (auto it = environmentChanges.cbegin(); it != environmentChanges.cend(); ++it)
        changes.insert(it.key(), it.value() == unset ? QString() : it.value());
    return runner.run(arguments, changes);
}

QString tst_CheckCommand::fifo() const
{
    // Several callers ask for the path, some while rows are being built, so an existing FIFO is
    // reused. If mkfifo() fails, that is only logged and the path is returned all the same.
    const QString path = m_root.filePath(QStringLiteral("/merchant.fifo"));
    if (!QFileInfo::exists(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qWarning("cannot make the FIFO %s", qPrintable(path));
    return path;
}

// Gives a folder into which these tests put nothing, for variables that should lead to no openssl
// or no modules. mkpath() also succeeds when the folder exists, so two data slots can ask for the
// same name.
QString tst_CheckCommand::emptyFolder(const QString &name) const
{
    const QString path = m_root.filePath(QLatin1Char('/') + name);
    QDir().mkpath(path);
    return path;
}

// Lists what must not show up in the program's output: the client secret, the certificate
// password, the tokens, and the Base64 of "id:secret", which is the form HTTP Basic authentication
// sends.
QStringList tst_CheckCommand::secretsOf(const BankSandbox &bank) const
{
    const QByteArray credentials = (bank.clientId() + QLatin1Char(':') + bank.clientSecret()).toUtf8();
    QStringList secrets{bank.clientSecret(), bank.p12Password(), QString::fromLatin1(credentials.toBase64())};
    // The sandbox is asked for its tokens at this moment, so call this after the run; a list made
    // earlier would lack tokens issued during it.
    for (const QJsonValue &token : bank.control("GET", QStringLiteral("/control/tokens")).array())
        secrets << token.toString();
    return secrets;
}

void tst_CheckCommand::namesEachProblem_data()
{
    QTest::addColumn<QStringList>("sandboxArguments");
    // Keys to change; "{unset}" removes one, and "old>new" writes the value under another key.
    QTest::addColumn<Settings>("configuration");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<Settings>("environment");
    // The rows expect 0 when there are at most warnings, 1 when the bank refuses the credentials,
    // 3 for an expired server certificate or an unreachable bank, and 4 for the rest.
    QTest::addColumn<int>("exitCode");
    // The line of the finding that decides, as "result area text".
    QTest::addColumn<QString>("finding");

    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions readable = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // No sandbox arguments, which selects the sandbox that initTestCase() started.
    const QStringList good;
    const Settings none;
    const QString noOpenssl = emptyFolder(QStringLiteral("no-openssl"));

    QTest::newRow("all holds") << good << none << ownerOnly << none << 0
                               << "ok      clock         the till's clock is ";
    // "{no file}" is not a real key. The configuration is written unchanged and namesEachProblem()
    // deletes the file when it sees this entry.
    QTest::newRow("no configuration file") << good << Settings{{QStringLiteral("{no file}"), unset}} << ownerOnly
                                           << none << 4 << "problem configuration %1 does not exist";
    QTest::newRow("misspelt key") << good << Settings{{QStringLiteral("clientId>clientid"), QStringLiteral("x")}}
                                  << ownerOnly << none << 4
                                  << "problem configuration unknown key \"clientid\": did you mean \"clientId\"?";
    QTest::newRow("number in words") << good << Settings{{QStringLiteral("timeout"), QStringLiteral("ten")}}
                                     << ownerOnly << none << 4
                                     << "problem configuration timeout = \"ten\" is not a whole number: the plugin "
                                        "uses 10";
    // Read and write for the owner and read for group and others make 6, 4 and 4, hence mode 0644
    // in the finding.
    QTest::newRow("readable by others") << good << none << readable << none << 4
                                        << "problem configuration %1 is open to others (mode 0644)";
    // The finding stops before the port, which differs from run to run. Other rows cut their text
    // for the same reason wherever a path, a number or a fingerprint would follow.
    QTest::newRow("plain http") << good << Settings{{QStringLiteral("url"), plainUrl}} << ownerOnly << none << 4
                                << "problem configuration url \"http://127.0.0.1:";
    QTest::newRow("wrong certificate password")
        << good << Settings{{QStringLiteral("certificatePassword"), QStringLiteral("wrong")}} << ownerOnly << none
        << 4 << "cannot be converted: the certificate password is wrong (openssl";
    QTest::newRow("not a PKCS#12 file") << good << Settings{{QStringLiteral("certificatePath"), notP12}} << ownerOnly
                                        << none << 4 << "cannot be converted: the file is not a PKCS#12 file";
    QTest::newRow("certificate is a FIFO")
        << good << Settings{{QStringLiteral("certificatePath"), fifoP12}} << ownerOnly << none << 4
        << "problem certificate   \"" + fifo() + "\" is not a readable regular file of at most 1024 KiB";
    QTest::newRow("openssl missing")
        << good << none << ownerOnly << Settings{{QStringLiteral("PATH"), noOpenssl}} << 4
        << "problem certificate   openssl is not installed or not on PATH";
    // The same file as in the next row. OPENSSL_MODULES points to an empty folder, so openssl
    // cannot load its legacy provider and the old algorithms stay unreadable.
    QTest::newRow("legacy algorithms unreadable")
        << good << Settings{{QStringLiteral("certificatePath"), legacyP12}} << ownerOnly
        << Settings{{QStringLiteral("OPENSSL_MODULES"), noOpenssl}} << 4
        << "cannot be converted: the file is sealed with legacy algorithms (RC2, 3DES)";
    QTest::newRow("legacy algorithms read") << good << Settings{{QStringLiteral("certificatePath"), legacyP12}}
                                            << ownerOnly << none << 0 << "ok      certificate   CN=Merchant, issued by";
    QTest::newRow("certificate near its end")
        << good << Settings{{QStringLiteral("certificatePath"), expiringP12}} << ownerOnly << none << 0
        << "warning certificate   expires in ";
    QTest::newRow("server from an unknown CA")
        << QStringList{QStringLiteral("--server-cert"), QStringLiteral("unknown-ca")} << none << ownerOnly << none << 4
        << "problem connection    the server's certificate leads to \"Unknown Authority\"";
    // The bank is the usual one; only the variable that names its CA bundle is taken away. The
    // finding must then name the CA that is lacking.
    QTest::newRow("bank's CA not installed")
        << good << none << ownerOnly << Settings{{QStringLiteral("KESTRO_CA_BUNDLE"), unset}} << 4
        << "problem connection    the server's certificate leads to \"Bank Sandbox CA\" (SHA-256 ";
    QTest::newRow("server for another host")
        << QStringList{QStringLiteral("--server-cert"), QStringLiteral("wrong-host")} << none << ownerOnly << none << 4
        << "problem connection    the server's certificate is made out to bank.invalid, not to 127.0.0.1";
    QTest::newRow("server certificate expired")
        << QStringList{QStringLiteral("--server-cert"), QStringLiteral("expired")} << none << ownerOnly << none << 3
        << "problem connection    the server's certificate \"127.0.0.1\" expired at 2020-02-01T00:00:00Z";
    QTest::newRow("client certificate refused")
        << good << Settings{{QStringLiteral("certificatePath"), foreignP12}} << ownerOnly << none << 4
        << "refused the client certificate";
    QTest::newRow("wrong client secret")
        << good << Settings{{QStringLiteral("clientSecret"), QStringLiteral("not-the-secret")}} << ownerOnly << none
        << 1 << "problem token         order.create: the bank refused the credentials (HTTP 401, error_code 100401";
    QTest::newRow("bank unreachable") << good << Settings{{QStringLiteral("url"), closedPortUrl}} << ownerOnly << none
                                      << 3 << "problem connection    127.0.0.1:";
    // The bank's clock is set back by 7200 seconds, so the till seems two hours ahead although its
    // own clock is untouched. The text starts after the number, because the measured difference
    // can vary by a second or so.
    QTest::newRow("clock two hours fast")
        << QStringList{QStringLiteral("--clock-offset"), QStringLiteral("-7200")} << none << ownerOnly << none << 4
        << "s ahead of the bank's: set the clock";
}

void tst_CheckCommand::namesEachProblem()
{
    QFETCH(QStringList, sandboxArguments);
    QFETCH(Settings, configuration);
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(Settings, environment);
    QFETCH(int, exitCode);
    QFETCH(QString, finding);

    // A row with its own arguments may start a new sandbox here, so it is checked before anything
    // is written for it.
    const BankSandbox &bank = sandbox(sandboxArguments);
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    QVERIFY(writeConfiguration(bank, configuration));
    const QString file = m_root.filePath(configurationPath);
    // Both branches act on the file just written, so they must follow writeConfiguration(). The
    // permissions are set explicitly so that the mode does not depend on the umask.
    if (configuration.contains(QStringLiteral("{no file}")))
        QVERIFY(QFile::remove(file));
    else
        QVERIFY(QFile::setPermissions(file, permissions));

    const Run result = run(bank, {QStringLiteral("check")}, environment);

    // Only some findings name the file. QString::arg() prints a warning when the text has no place
    // marker, so the others are left alone.
    if (finding.contains(QLatin1String("%1")))
        finding = finding.arg(file);
    QVERIFY2(result.out.contains(finding.toUtf8()), result.out.constData());
    QCOMPARE(result.exitCode, exitCode);
    // trimmed() drops the final newline, which would otherwise make the last element of the split
    // empty instead of the summary.
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    // For exit status 4 the last line must contain "; exit status 4." and the full stop keeps 1
    // from matching a longer number such as 12.
    const QByteArray summary = exitCode == 0 ? QByteArray("Everything holds (0 problems, ")
                                             : "; exit status " + QByteArray::number(exitCode) + '.';
    QVERIFY2(lines.last().contains(summary), lines.last().constData());
    // Checked in both output streams and for each row, since an error message is a likely place
    // for a secret to slip into.
    for (const QString &secret : secretsOf(bank)) {
        QVERIFY(!result.out.contains(secret.toUtf8()));
        QVERIFY(!result.err.contains(secret.toUtf8()));
    }
}

void tst_CheckCommand::reportsInJson()
{
    const BankSandbox &bank = sandbox({});
    QVERIFY(writeConfiguration(bank, {{QStringLiteral("timeout"), QStringLiteral("ten")}}));

    const Run result = run(bank, {QStringLiteral("--json"), QStringLiteral("check")});

    QCOMPARE(result.exitCode, 4);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    // The whole report must be a single line, so that a caller can read it as one JSON document.
    QCOMPARE(lines.size(), 1);
    const QJsonObject report = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(report.value(QStringLiteral("operation")).toString(), QStringLiteral("check"));
    QCOMPARE(report.value(QStringLiteral("problems")).toInt(), 1);
    QCOMPARE(report.value(QStringLiteral("exitStatus")).toInt(), 4);
    const QJsonArray findings = report.value(QStringLiteral("findings")).toArray();
    QCOMPARE(findings.first().toObject(),
             QJsonObject({{QStringLiteral("area"), QStringLiteral("configuration")},
                          {QStringLiteral("result"), QStringLiteral("problem")},
                          {QStringLiteral("text"),
                           QStringLiteral("timeout = \"ten\" is not a whole number: the plugin uses 10")}}));
    QCOMPARE(findings.last().toObject().value(QStringLiteral("area")).toString(), QStringLiteral("clock"));
    // The number of "ok" findings must be one less than the total: the timeout is the single
    // problem, and nothing may end up as a warning.
    QCOMPARE(report.value(QStringLiteral("ok")).toInt(), findings.size() - 1);
}

void tst_CheckCommand::infoShowsTheConfigurationProblems()
{
    const BankSandbox &bank = sandbox({});
    // Breaks two things at once: the right client id stands under a misspelt key, and the timeout
    // is not a number. The permissions set below add a third, and info has to list them all.
    QVERIFY(writeConfiguration(bank, {{QStringLiteral("clientId>clientid"), bank.clientId()},
                                      {QStringLiteral("timeout"), QStringLiteral("ten")}}));
    const QString file = m_root.filePath(configurationPath);
    // Read and write for the owner, nothing for the group and read for others give 6, 0 and 4,
    // hence mode 0604 below.
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    // This run needs the file and the next one needs it gone, so the removal has to stand between
    // them.
    const Run present = run(bank, {QStringLiteral("info")});
    QVERIFY(QFile::remove(file));
    const Run missing = run(bank, {QStringLiteral("info")});

    // info succeeds even with problems in the configuration; it shows them, while check turns them
    // into an exit status.
    QCOMPARE(present.exitCode, 0);
    // The timeout line pairs the value in use with the text in the file. clientId appears with its
    // default, because the value under "clientid" does not count for it.
    for (const QString &line :
         {QStringLiteral("  timeout = 10 (written \"ten\")"), QStringLiteral("  clientId =  (default)"),
          QStringLiteral("  problem: %1 is open to others (mode 0604)").arg(file),
          QStringLiteral("  problem: unknown key \"clientid\": did you mean \"clientId\"?"),
          QStringLiteral("  problem: timeout = \"ten\" is not a whole number: the plugin uses 10")}) {
        QVERIFY2(present.out.contains(line.toUtf8()), qPrintable(line));
    }
    QVERIFY2(missing.out.contains(QStringLiteral("  problem: %1 does not exist: every setting takes its default")
                                      .arg(file).toUtf8()),
             missing.out.constData());
    for (const QString &secret : secretsOf(bank))
        QVERIFY(!present.out.contains(secret.toUtf8()));
}

void tst_CheckCommand::showTheNumbersThePluginUses_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("pluginWarning");

    // The plugin's own log line in Russian: the value must be greater than zero, and the default
    // was taken instead.
    const QString notPositive = QStringLiteral("Значение %1 должно быть больше нуля, взято значение по умолчанию");
    // A value above the bound is cut to the bound, so 500 becomes 120. Values of zero or less in
    // the rows below fall back to the default instead: 0 becomes 10 and -3 becomes 5.
    QTest::newRow("timeout above its bound") << "timeout" << "500" << "120"
                                             << QStringLiteral("Таймаут обращения к серверу ограничен 120 сек");
    QTest::newRow("timeout of 0") << "timeout" << "0" << "10" << notPositive.arg(QStringLiteral("timeout"));
    QTest::newRow("getInfoFrequency of 0") << "getInfoFrequency" << "0" << "10"
                                           << notPositive.arg(QStringLiteral("getInfoFrequency"));
    QTest::newRow("negative intervalBetweenStatusRequests")
        << "intervalBetweenStatusRequests" << "-3" << "5" << notPositive.arg(QStringLiteral("intervalBetweenStatusRequests"));
}

// What info and check show is what the loaded plugin works with, and the line it logs about it.
void tst_CheckCommand::showTheNumbersThePluginUses()
{
    QFETCH(QString, key);
    QFETCH(QString, written);
    QFETCH(QString, used);
    QFETCH(QString, pluginWarning);
    const BankSandbox &bank = sandbox({});
    QVERIFY(writeConfiguration(bank, {{key, written}}));

    const Run info = run(bank, {QStringLiteral("info")});
    const Run check = run(bank, {QStringLiteral("check")});

    // For the first row this begins with "timeout = 500: the plugin uses 120 and logs". Passing
    // all four strings to one arg() call replaces them in a single pass, so a '%' inside one is
    // not taken for a marker.
    const QString warning = QStringLiteral("%1 = %2: the plugin uses %3 and logs \"%4\"").arg(key, written, used, pluginWarning);
    QCOMPARE(info.exitCode, 0);
    // The order of the arguments differs from the warning: the value in use comes first, as in
    // timeout = 120 (written "500").
    for (const QString &line : {QStringLiteral("  %1 = %2 (written \"%3\")").arg(key, used, written),
                                QStringLiteral("  warning: ") + warning}) {
        QVERIFY2(info.out.contains(line.toUtf8()), info.out.constData());
    }
    // A corrected number is a warning and not a problem, so check still exits with 0.
    QCOMPARE(check.exitCode, 0);
    QVERIFY2(check.out.contains(QStringLiteral("warning configuration ").toUtf8() + warning.toUtf8()), check.out.constData());
}

void tst_CheckCommand::operationsLogWhyTheCertificateFails_data()
{
    QTest::addColumn<Settings>("configuration");
    QTest::addColumn<Settings>("environment");
    QTest::addColumn<QString>("cause");

    QTest::newRow("wrong password") << Settings{{QStringLiteral("certificatePassword"), QStringLiteral("wrong")}}
                                    << Settings() << "the certificate password is wrong (openssl";
    QTest::newRow("openssl missing") << Settings()
                                     << Settings{{QStringLiteral("PATH"), emptyFolder(QStringLiteral("no-openssl"))}}
                                     << "openssl is not installed or not on PATH";

}

// Uses an ordinary operation instead of check: a payment that cannot load its client certificate
// must give the cause in its log, so that nobody has to run check to learn it.
void tst_CheckCommand::operationsLogWhyTheCertificateFails()
{
    QFETCH(Settings, configuration);
    QFETCH(Settings, environment);
    QFETCH(QString, cause);

    const BankSandbox &bank = sandbox({});
    QVERIFY(writeConfiguration(bank, configuration));
    // The default level, whatever the test's own environment says.
    environment.insert(QStringLiteral("KESTRO_LOG_LEVEL"), unset);

    const Run result = run(bank, {QStringLiteral("scan"), QStringLiteral("buyer-code"), QStringLiteral("1.00")},
                           environment);

    QCOMPARE(result.exitCode, 4);
    // The message has to appear at WARN level on the error stream, and the cause is looked for
    // separately, since the text between them depends on the row.
    QVERIFY2(result.err.contains(" WARN kestro-pos client certificate: "), result.err.constData());
    QVERIFY2(result.err.contains(cause.toUtf8()), result.err.constData());
    for (const QString &secret : secretsOf(bank))
        QVERIFY(!result.err.contains(secret.toUtf8()));
}

// As the plugin refuses it at init, kestro-pos's own questions to the bank refuse it, where reading it
// would wait for a writer until the run's timeout.
void tst_CheckCommand::orderRefusesAFifoAtOnce()
{
    const BankSandbox &bank = sandbox({});
    QVERIFY(writeConfiguration(bank, {{QStringLiteral("certificatePath"), fifoP12}}));

    // An order query has its own way to the certificate, apart from check, so the refusal is
    // tested here too.
    const Run result = run(bank, {QStringLiteral("order"), QStringLiteral("49777e8be91383a1ca39ac773652e445")});

    QCOMPARE(result.exitCode, 4);
    // The same wording as in the FIFO row of namesEachProblem_data(), so a change to the message
    // has to be made in both places.
    const QString refusal = QStringLiteral("kestro-pos: \"%1\" is not a readable regular file of at most 1024 KiB").arg(fifo());
    QVERIFY2(result.err.contains(refusal.toUtf8()), result.err.constData());
}

void tst_CheckCommand::checksACandidateConfiguration_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<Settings>("candidate");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("exitCode");
    // A line of the output; %1 stands for the candidate's path.
    QTest::addColumn<QString>("line");

    const Settings good;
    QTest::newRow("check, a good one") << "check" << good << true << 0
                                       << "ok      configuration %1: every setting holds";
    QTest::newRow("check, one with a plain address")
        << "check" << Settings{{QStringLiteral("url"), plainUrl}} << true << 4
        << "problem configuration url \"http://127.0.0.1:";
    // With written set to false the candidate is never moved into place, so --config names a file
    // that does not exist.
    QTest::newRow("check, none there") << "check" << good << false << 4 << "problem configuration %1 does not exist";
    QTest::newRow("info, the file shown") << "info" << good << true << 0 << "Configuration %1";
    // The plugin's own answer: it read the candidate too.
    QTest::newRow("info, what the plugin read")
        << "info" << Settings{{QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("42")}} << true << 0
        << "  waitPaymentByQRCodeDuration: 42";
}

// The installed configuration stays as it is, and broken, while a candidate is checked in its place.
void tst_CheckCommand::checksACandidateConfiguration()
{
    QFETCH(QString, command);
    QFETCH(Settings, candidate);
    QFETCH(bool, written);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    const BankSandbox &bank = sandbox({});
    const QString installed = m_root.filePath(configurationPath);
    // A real path, which KESTRO_CONFIG_ROOT does not move.
    const QString file = m_root.path() + QStringLiteral("/candidate.conf");
    // Clears what the previous row left. QFile::rename() does not overwrite an existing file, and
    // the row without a candidate needs the path to be free.
    QFile::remove(file);
    // writeConfiguration() writes only to the installed place, so the candidate is made there and
    // then moved away. The broken installed file must come after that, or it would be the one
    // moved.
    QVERIFY(writeConfiguration(bank, candidate));
    if (written)
        QVERIFY(QFile::rename(installed, file));
    // Two faults serve as markers: if the program read this file instead of the candidate, "ten"
    // would turn up in its output.
    QVERIFY(writeConfiguration(bank, {{QStringLiteral("url"), plainUrl}, {QStringLiteral("timeout"), QStringLiteral("ten")}}));
    QFile installedFile(installed);
    QVERIFY(installedFile.open(QIODevice::ReadOnly));
    const QByteArray before = installedFile.readAll();

    const Run result = run(bank, {command, QStringLiteral("--config"), file});

    QCOMPARE(result.exitCode, exitCode);
    // A line without %1 passes through arg() unchanged, so rows that do not name the file can
    // share this check.
    QVERIFY2(result.out.contains(line.arg(file).toUtf8()), result.out.constData());
    QVERIFY2(!result.out.contains("\"ten\""), result.out.constData());
    // Naming the installed file would mislead an installer who asked about the candidate.
    QVERIFY(!result.out.contains(installed.toUtf8()));
    // The file is still open and read to its end, so it has to go back to the start before its
    // bytes are compared.
    installedFile.seek(0);
    QCOMPARE(installedFile.readAll(), before);
}

// Creates a QCoreApplication, so the tests need no display. The class is defined in a .cpp file,
// which is why moc's output is included below.
QTEST_GUILESS_MAIN(tst_CheckCommand)

#include "tst_checkcommand.moc"
