#include "banksandbox.h"
#include "configroot.h"
#include "dbqueuebroker.h"
#include "host/pluginhost.h"
#include "processing/abstractpaymentprocessing.h"
#include "queuedmessage.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <limits>
#include <memory>

/*
 * Kills kestro-pos with SIGKILL at random moments while it hands cancellations
 * of sandbox orders to the host's queue and delivers them, and reads the queue
 * back after every run: no message may be lost, damaged or half written, and
 * each is delivered or still pending. Every other trial starts two senders at
 * once, each killed at a moment of its own. Paid orders are cancelled in whole
 * or in part. A last clean delivery must then leave every unpaid order revoked
 * and every paid one refunded exactly once, by the queued amount.
 *
 * A run that finishes may leave a message waiting only when a refund it noted
 * may be at the bank; with a prompt status such a refund must indeed be
 * missing there. The last delivery lets every waiting message become
 * uncertain, as the hours pass, and an operator retry it.
 *
 * The random source is seeded and the seed printed; KESTRO_KILL_SEED repeats
 * the orders, amounts and kill delays of a run, KESTRO_KILL_TRIALS changes the
 * number of trials. KESTRO_KILL_STATUS_LAG=N makes the bank's status show each
 * refund only N queries after it was made.
 */

namespace {

#ifdef KESTRO_SANITIZE
// Each run of the sanitized host takes several times longer.
constexpr int defaultTrials = 40;
#else
constexpr int defaultTrials = 200;
#endif

// Only a guard against a run that hangs; no test checks how long anything takes.
constexpr int runTimeoutMs = 60000;
// A cashier whose queue-cancel died asks again; at most this many attempts are killed.
constexpr int killedEnqueueAttempts = 2;
constexpr int calibrationRounds = 2;
// Kill delays reach a little past a clean run, so that some runs get to finish.
constexpr double killWindowFactor = 1.25;
constexpr int minimumKillWindowMs = 5;
constexpr int smallestAmount = 100;
constexpr int largestAmount = 100000;

const QString queueProcessing = QStringLiteral("dodavav3");
const QString buyerPayload = QStringLiteral("trial-buyer-qr");
const QString requestTimeoutSeconds = QStringLiteral("2");

const QStringList descriptorKeys = {
    QStringLiteral("certificatePassword"), QStringLiteral("certificatePath"), QStringLiteral("orderCancel"),
    QStringLiteral("orderCancelToken"),    QStringLiteral("orderRevoke"),     QStringLiteral("orderRevokeToken"),
    QStringLiteral("orderStatus"),         QStringLiteral("orderStatusToken"), QStringLiteral("timeout"),
};
const QStringList requestKeys = {QStringLiteral("data"), QStringLiteral("headers"), QStringLiteral("url")};
const QStringList apiRequests = {QStringLiteral("orderStatus"), QStringLiteral("orderRevoke"),
                                 QStringLiteral("orderCancel")};

const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString revocationPath = QStringLiteral("/qr/order/v3/revocation");
const QString cancelPath = QStringLiteral("/qr/order/v3/cancel");

enum class OrderKind { Unpaid, PaidByMerchantQr, PaidByBuyerQr };

struct Order
{
    QString id;
    int amount = 0;
    bool paid = false;
    int cancelAmount = 0;
};

struct Run
{
    bool killed = false;
    bool crashed = false;
    int exitCode = -1;
    qint64 milliseconds = 0;
    QByteArray out;
    QByteArray err;
};

QString unitsOf(int kopecks)
{
    return QString::asprintf("%d.%02d", kopecks / 100, kopecks % 100);
}

QString describe(const Run &run)
{
    const QString end = run.crashed ? QStringLiteral("crashed with signal %1").arg(run.exitCode)
                                    : QStringLiteral("exit status %1").arg(run.exitCode);
    return QStringLiteral("%1 after %2 ms; stdout: %3; stderr: %4")
        .arg(end)
        .arg(run.milliseconds)
        .arg(QString::fromUtf8(run.out.trimmed()), QString::fromUtf8(run.err.trimmed().right(2000)));
}

// The JSON line of the named operation that kestro-pos printed with --json.
QJsonObject printedLine(const QByteArray &out, const QString &operation)
{
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QLatin1String("operation")).toString() == operation)
            return object;
    }
    return QJsonObject();
}

// A finished delivery that leaves messages pending only because a refund it noted may be at the bank.
bool onlyHeldBack(const QByteArray &out)
{
    const QJsonArray messages = printedLine(out, QStringLiteral("deliver")).value(QLatin1String("messages")).toArray();
    return !messages.isEmpty() && std::all_of(messages.begin(), messages.end(), [](const QJsonValue &message) {
        const QString result = message.toObject().value(QLatin1String("result")).toString();
        return result == QLatin1String("done") || result == QLatin1String("waiting");
    });
}

// Lets the hours pass for every refund that the queue notes as sent.
QString ageSendingNotes(const QString &path)
{
    const QString connection = QStringLiteral("killtrials-ageing");
    bool aged = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        aged = database.open()
            && QSqlQuery(database).exec(QStringLiteral("UPDATE messages SET sending_since = '2000-01-01T00:00:00.000Z' "
                                                       "WHERE sending_note IS NOT NULL"));
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return aged ? QString() : QStringLiteral("the sending notes of the queue cannot be aged");
}

QJsonObject bodyOf(const QMap<QString, QVariant> &descriptor, const QString &request)
{
    return QJsonDocument::fromJson(descriptor.value(request).toMap().value(QStringLiteral("data")).toByteArray())
        .object();
}

QString orderIdOf(const QueuedMessage &message)
{
    return bodyOf(message.descriptor, QStringLiteral("orderStatus")).value(QLatin1String("order_id")).toString();
}

// A stored message must be the whole cancellation of the order it was queued for.
QString checkDescriptor(const QueuedMessage &message, const Order &order)
{
    const QMap<QString, QVariant> &descriptor = message.descriptor;
    if (message.processing != queueProcessing)
        return QStringLiteral("message %1 is queued for \"%2\"").arg(message.id).arg(message.processing);
    if (descriptor.keys() != descriptorKeys)
        return QStringLiteral("message %1 holds the entries %2")
            .arg(message.id)
            .arg(descriptor.keys().join(QLatin1Char(',')));
    for (const QString &key : descriptorKeys) {
        if (!key.startsWith(QLatin1String("order")))
            continue;
        const QMap<QString, QVariant> request = descriptor.value(key).toMap();
        if (request.keys() != requestKeys || request.value(QStringLiteral("headers")).toMap().size() != 5)
            return QStringLiteral("the request %1 of message %2 is incomplete").arg(key).arg(message.id);
    }
    for (const QString &key : apiRequests) {
        if (bodyOf(descriptor, key).value(QLatin1String("order_id")).toString() != order.id)
            return QStringLiteral("the request %1 of message %2 names another order").arg(key).arg(message.id);
    }
    const QJsonValue sum = bodyOf(descriptor, QStringLiteral("orderCancel")).value(QLatin1String("cancel_operation_sum"));
    if (!sum.isDouble() || sum.toInt() != order.cancelAmount)
        return QStringLiteral("message %1 cancels %2 instead of %3 kopecks")
            .arg(message.id)
            .arg(sum.toVariant().toString())
            .arg(order.cancelAmount);
    return QString();
}

// The row ids of the queue's table, read past the broker, so that a row it cannot decode is seen too.
QString readStoredIds(QSqlDatabase &database, QList<qint64> *ids)
{
    if (!database.open())
        return QStringLiteral("the queue database does not open");
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")) || !query.next()
        || query.value(0).toString() != QLatin1String("ok"))
        return QStringLiteral("the queue database fails its integrity check: %1").arg(query.value(0).toString());
    // A host killed between creating the file and its table leaves an empty database.
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'messages'")))
        return QStringLiteral("the queue database cannot be read");
    if (!query.next())
        return QString();
    if (!query.exec(QStringLiteral("SELECT id FROM messages ORDER BY id")))
        return QStringLiteral("the messages of the queue database cannot be read");
    while (query.next())
        ids->append(query.value(0).toLongLong());
    return QString();
}

QString storedIds(const QString &path, QList<qint64> *ids)
{
    if (!QFileInfo::exists(path))
        return QString();
    const QString connection = QStringLiteral("killtrials-inspection");
    QString problem;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        problem = readStoredIds(database, ids);
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return problem;
}

int countOperations(const QJsonArray &operations, const QString &type, int *sum = nullptr)
{
    int count = 0;
    for (const QJsonValue &operation : operations) {
        const QJsonObject object = operation.toObject();
        if (object.value(QLatin1String("operation_type")).toString() != type)
            continue;
        ++count;
        if (sum)
            *sum += object.value(QLatin1String("operation_sum")).toInt();
    }
    return count;
}

QString checkSettled(const Order &order, const QJsonObject &bankOrder)
{
    if (bankOrder.isEmpty())
        return QStringLiteral("the bank does not know order %1").arg(order.id);
    const QString state = bankOrder.value(QLatin1String("order_state")).toString();
    const QJsonArray operations = bankOrder.value(QLatin1String("order_operation_params")).toArray();
    if (!order.paid) {
        if (state != QLatin1String("REVOKED") || !operations.isEmpty())
            return QStringLiteral("unpaid order %1 is %2 with %3 operations").arg(order.id, state).arg(operations.size());
        return QString();
    }
    const QString expectedState = order.cancelAmount == order.amount ? QStringLiteral("REVERSED")
                                                                     : QStringLiteral("REFUNDED");
    int refunded = 0;
    const int payments = countOperations(operations, QStringLiteral("PAY"));
    const int refunds = countOperations(operations, QStringLiteral("REFUND"), &refunded);
    if (state != expectedState || payments != 1 || refunds != 1 || refunded != order.cancelAmount)
        return QStringLiteral("paid order %1 of %2 kopecks, %3 to return, is %4 with %5 payment(s) and "
                              "%6 refund(s) of %7 kopecks in all")
            .arg(order.id)
            .arg(order.amount)
            .arg(order.cancelAmount)
            .arg(state)
            .arg(payments)
            .arg(refunds)
            .arg(refunded);
    return QString();
}

// The plugin prepares its client certificate as a PEM file there and removes it when it is destroyed.
const QString preparedCertificateFolder = QStringLiteral("/tmp");

QSet<QString> preparedCertificates()
{
    QSet<QString> names;
    for (const QString &name : QDir(preparedCertificateFolder).entryList({QStringLiteral("*.pem")}, QDir::Files))
        names.insert(name);
    return names;
}

int requests(const QJsonObject &counters, const QString &path)
{
    return counters.value(QLatin1String("requests")).toObject().value(path).toInt();
}

} // namespace

class tst_KillTrials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedRunsLoseNoMessage();
    void cleanDeliveryRevokesOrRefundsEveryOrderOnce();
    void cleanupTestCase();

private:
    Run runHost(const QStringList &arguments, int killAfterMs) const;
    QList<Run> runHosts(const QStringList &arguments, const QList<int> &killAfterMs) const;
    void removeCertificatesOfKilledRuns() const;
    int drawDelay(int windowMs);
    int pendingCount() const;
    QString createOrder(OrderKind kind, Order *order);
    QString enqueue(const Order &order, int killedAttempts, qint64 *cleanMs = nullptr);
    QString deliver(int killAfterMs, qint64 *cleanMs = nullptr);
    QString deliverByTwo(int firstKillAfterMs, int secondKillAfterMs);
    QString checkQueue(QList<qint64> *added);
    QString checkAllDelivered() const;
    QString checkDeliveredOrHeldBack() const;
    QString settleHeldBack();
    void tallyKilledDelivery(const QJsonObject &before, const QJsonObject &after);
    QHash<QString, QJsonObject> bankOrders() const;

    ConfigRoot m_root;
    QTemporaryDir m_work;
    std::unique_ptr<BankSandbox> m_bank;
    // The till that takes the payments whose cancellations the trials queue.
    PluginHost m_till;
    QProcessEnvironment m_environment;
    QString m_queuePath;
    quint32 m_seed = 0;
    QRandomGenerator m_random;
    int m_trials = defaultTrials;
    int m_statusLag = 0;
    int m_enqueueWindowMs = 0;
    int m_deliverWindowMs = 0;
    QElapsedTimer m_clock;

    QList<Order> m_orders;
    QMap<qint64, QueuedMessage> m_messages;

    int m_enqueueKillsBeforeStoring = 0;
    int m_enqueueKillsAfterStoring = 0;
    int m_enqueuesFinished = 0;
    int m_deliveriesFinished = 0;
    int m_sendersTurnedAway = 0;
    QMap<QString, int> m_deliveryKills;
    QSet<qint64> m_takenUpAgainAfterBankActed;
    QSet<qint64> m_heldBack;
    int m_retriedByOperator = 0;
    QSet<QString> m_certificatesOfKilledRuns;
    QHash<QString, int> m_queuedPerOrder;
};

void tst_KillTrials::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_work.isValid());
    m_clock.start();

    // A PKI of its own: the certificates that killed hosts leave behind are then known by their contents.
    m_bank = std::make_unique<BankSandbox>(QStringList(), m_work.filePath(QStringLiteral("pki")));
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    QVERIFY(m_root.writeProcessingConfig(QStringLiteral("dedurur"),
                                         {{QStringLiteral("url"), m_bank->url()},
                                          {QStringLiteral("timeout"), requestTimeoutSeconds},
                                          {QStringLiteral("clientId"), m_bank->clientId()},
                                          {QStringLiteral("clientSecret"), m_bank->clientSecret()},
                                          {QStringLiteral("memberId"), QStringLiteral("trial-01")},
                                          {QStringLiteral("tid"), QStringLiteral("24601001")},
                                          {QStringLiteral("idQr"), QStringLiteral("24601001")},
                                          {QStringLiteral("getInfoDuration"), QStringLiteral("1")},
                                          {QStringLiteral("getInfoFrequency"), QStringLiteral("0")},
                                          {QStringLiteral("intervalBetweenStatusRequests"), QStringLiteral("1")},
                                          {QStringLiteral("certificatePath"), m_bank->clientP12()},
                                          {QStringLiteral("certificatePassword"), m_bank->p12Password()}}));

    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(m_bank->caBundle()));
    QVERIFY2(m_till.load(QStringLiteral(DEDURUR_PLUGIN_FILE)), qPrintable(m_till.errorString()));

    m_queuePath = m_work.filePath(QStringLiteral("queue.sqlite"));
    // What a killed host leaves in its temporary folder stays inside the work folder.
    const QString temporary = m_work.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("KESTRO_CONFIG_ROOT"), m_root.path());
    m_environment.insert(QStringLiteral("KESTRO_CA_BUNDLE"), m_bank->caBundle());
    m_environment.insert(QStringLiteral("KESTRO_QUEUE_DB"), m_queuePath);
    m_environment.insert(QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("error"));
    m_environment.remove(QStringLiteral("KESTRO_LOG_FILE"));
    m_environment.insert(QStringLiteral("TMPDIR"), temporary);

    bool seedGiven = false;
    m_seed = qEnvironmentVariable("KESTRO_KILL_SEED").toUInt(&seedGiven);
    if (!seedGiven)
        m_seed = QRandomGenerator::system()->generate();
    m_random.seed(m_seed);
    if (qEnvironmentVariableIsSet("KESTRO_KILL_TRIALS"))
        m_trials = qEnvironmentVariableIntValue("KESTRO_KILL_TRIALS");
    m_statusLag = qEnvironmentVariableIntValue("KESTRO_KILL_STATUS_LAG");
    if (m_statusLag > 0)
        QVERIFY(m_bank->addFault({{"endpoint", statusPath},
                                  {"kind", "lag"},
                                  {"queries", m_statusLag},
                                  {"operation", "REFUND"},
                                  {"count", -1}}));
    qInfo("%d trials, seed %u (KESTRO_KILL_SEED=%u repeats them), the status %d queries behind each refund", m_trials,
          m_seed, m_seed, m_statusLag);

    // Clean rounds tell how long each command takes here, so that kills land inside them; the first is cold.
    qint64 enqueueMs = std::numeric_limits<qint64>::max();
    qint64 deliverMs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < calibrationRounds; ++round) {
        Order order;
        QString problem = createOrder(OrderKind::Unpaid, &order);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        m_orders.append(order);
        qint64 milliseconds = 0;
        problem = enqueue(order, 0, &milliseconds);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        enqueueMs = std::min(enqueueMs, milliseconds);
        problem = deliver(-1, &milliseconds);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        deliverMs = std::min(deliverMs, milliseconds);
    }
    m_enqueueWindowMs = std::max(minimumKillWindowMs, int(enqueueMs * killWindowFactor));
    m_deliverWindowMs = std::max(minimumKillWindowMs, int(deliverMs * killWindowFactor));
    qInfo("a clean queue-cancel takes %lld ms and a clean delivery of one message %lld ms; "
          "kills land 0-%d ms into a queue-cancel and 0-%d ms per pending message into a delivery",
          enqueueMs, deliverMs, m_enqueueWindowMs, m_deliverWindowMs);
}

void tst_KillTrials::killedRunsLoseNoMessage()
{
    for (int trial = 1; trial <= m_trials; ++trial) {
        const QString where = QStringLiteral("trial %1 of seed %2: ").arg(trial).arg(m_seed);
        Order order;
        QString problem = createOrder(OrderKind(m_random.bounded(3)), &order);
        QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        m_orders.append(order);

        problem = enqueue(order, killedEnqueueAttempts);
        QVERIFY2(problem.isEmpty(), qPrintable(where + problem));

        const int window = m_deliverWindowMs * std::max(1, pendingCount());
        problem = trial % 2 == 0 ? deliverByTwo(drawDelay(window), drawDelay(window)) : deliver(drawDelay(window));
        QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
    }
}

void tst_KillTrials::cleanDeliveryRevokesOrRefundsEveryOrderOnce()
{
    QString problem = deliver(-1);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    problem = settleHeldBack();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const QHash<QString, QJsonObject> orders = bankOrders();
    for (const Order &order : qAsConst(m_orders)) {
        problem = checkSettled(order, orders.value(order.id));
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QStringLiteral("seed %1, order queued %2 times: ").arg(m_seed).arg(m_queuedPerOrder.value(order.id))
                            + problem));
    }
}

void tst_KillTrials::cleanupTestCase()
{
    // Another program's certificate that showed up meanwhile is gone by now; a killed host's stays.
    const int certificatesLeft = int(std::count_if(
        m_certificatesOfKilledRuns.cbegin(), m_certificatesOfKilledRuns.cend(),
        [](const QString &name) { return QFileInfo::exists(QDir(preparedCertificateFolder).filePath(name)); }));
    removeCertificatesOfKilledRuns();
    qInfo("seed %u, %d orders in %lld ms: queue-cancel killed %d times before and %d times after its message "
          "was stored, %d finished; delivery finished %d times, killed %d times before sending anything, %d after "
          "a token request, %d after a status request, %d after a revocation, %d after a cancel at the furthest; "
          "%d senders found another one delivering and sent nothing; "
          "%d messages taken up again after the bank had already revoked or refunded their order; "
          "%d messages held back on a refund that may have been at the bank, retried by an operator %d times; "
          "%d orders whose cancellation was queued more than once; "
          "%d prepared certificates left behind by killed runs, removed from %s",
          m_seed, int(m_orders.size()), m_clock.elapsed(), m_enqueueKillsBeforeStoring, m_enqueueKillsAfterStoring,
          m_enqueuesFinished, m_deliveriesFinished, m_deliveryKills.value(QString()),
          m_deliveryKills.value(tokenPath), m_deliveryKills.value(statusPath), m_deliveryKills.value(revocationPath),
          m_deliveryKills.value(cancelPath), m_sendersTurnedAway, int(m_takenUpAgainAfterBankActed.size()), int(m_heldBack.size()), m_retriedByOperator,
          int(std::count_if(m_queuedPerOrder.cbegin(), m_queuedPerOrder.cend(), [](int count) { return count > 1; })),
          certificatesLeft,
          qPrintable(preparedCertificateFolder));
    m_bank.reset();
}

// A killed host cannot remove its prepared certificate; the test does, recognising it by this
// sandbox's client certificate, so that another program's file is never touched.
void tst_KillTrials::removeCertificatesOfKilledRuns() const
{
    QFile clientPem(m_bank->clientPem());
    if (!clientPem.open(QIODevice::ReadOnly))
        return;
    const QByteArray contents = clientPem.readAll();
    const QByteArray beginMarker = "-----BEGIN CERTIFICATE-----";
    const QByteArray endMarker = "-----END CERTIFICATE-----";
    const int begin = contents.indexOf(beginMarker);
    const int end = contents.indexOf(endMarker, begin);
    if (begin < 0 || end < 0)
        return;
    const QByteArray certificate = contents.mid(begin, end + endMarker.size() - begin);
    for (const QString &name : m_certificatesOfKilledRuns) {
        QFile prepared(QDir(preparedCertificateFolder).filePath(name));
        if (prepared.open(QIODevice::ReadOnly) && prepared.readAll().contains(certificate)) {
            prepared.close();
            prepared.remove();
        }
    }
}

// Starts kestro-pos and, unless killAfterMs is negative, kills it that long after it started.
Run tst_KillTrials::runHost(const QStringList &arguments, int killAfterMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(KESTRO_POS_PROGRAM), QStringList{QStringLiteral("--json")} + arguments);
    Run run;
    if (!process.waitForStarted(runTimeoutMs)) {
        run.err = process.errorString().toUtf8();
        return run;
    }
    if (killAfterMs >= 0 && !process.waitForFinished(killAfterMs))
        process.kill();
    if (!process.waitForFinished(runTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    run.milliseconds = timer.elapsed();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.killed = run.crashed && killAfterMs >= 0 && run.exitCode == SIGKILL;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Starts the runs together and kills each that long after the start, the earliest first.
QList<Run> tst_KillTrials::runHosts(const QStringList &arguments, const QList<int> &killAfterMs) const
{
    std::vector<std::unique_ptr<QProcess>> processes;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < killAfterMs.size(); ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(m_environment);
        processes.back()->start(QStringLiteral(KESTRO_POS_PROGRAM), QStringList{QStringLiteral("--json")} + arguments);
    }
    QList<int> order;
    for (int i = 0; i < killAfterMs.size(); ++i)
        order.append(i);
    std::sort(order.begin(), order.end(), [&](int left, int right) { return killAfterMs.at(left) < killAfterMs.at(right); });
    for (const int index : qAsConst(order)) {
        if (killAfterMs.at(index) < 0)
            continue;
        QProcess &process = *processes.at(size_t(index));
        const qint64 remaining = killAfterMs.at(index) - timer.elapsed();
        if (remaining <= 0 || !process.waitForFinished(int(remaining)))
            process.kill();
    }
    QList<Run> runs;
    for (int i = 0; i < killAfterMs.size(); ++i) {
        QProcess &process = *processes.at(size_t(i));
        if (!process.waitForFinished(runTimeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        Run run;
        run.milliseconds = timer.elapsed();
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
        run.killed = run.crashed && killAfterMs.at(i) >= 0 && run.exitCode == SIGKILL;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        runs.append(run);
    }
    return runs;
}

int tst_KillTrials::drawDelay(int windowMs)
{
    return int(m_random.bounded(windowMs + 1));
}

int tst_KillTrials::pendingCount() const
{
    return int(std::count_if(m_messages.cbegin(), m_messages.cend(),
                             [](const QueuedMessage &message) { return message.state == QueuedMessage::Pending; }));
}

QString tst_KillTrials::createOrder(OrderKind kind, Order *order)
{
    order->amount = int(m_random.bounded(smallestAmount, largestAmount + 1));
    order->paid = kind != OrderKind::Unpaid;
    const bool whole = !order->paid || m_random.bounded(2) == 0;
    order->cancelAmount = whole ? order->amount : int(m_random.bounded(1, order->amount));

    PaymentProcessingRequest request;
    request.setRequestType(PaymentProcessingRequest::Payment);
    request.setAmount(order->amount);
    request.setDocumentId(QStringLiteral("trial-%1").arg(m_orders.size() + 1));
    request.setDateTime(QDateTime::currentDateTime());
    AbstractPaymentProcessing *processing = m_till.processing();

    if (kind == OrderKind::PaidByBuyerQr) {
        request.setCardNumber(buyerPayload);
        const PaymentProcessingAnswer payment = processing->payment(request);
        const QJsonObject reference = QJsonDocument::fromJson(payment.getRRN().toUtf8()).object();
        order->id = reference.value(QLatin1String("order_id")).toString();
        if (!payment.isSuccess() || order->id.isEmpty())
            return QStringLiteral("the buyer's payment failed: ") + payment.getMessage().ru();
        return QString();
    }

    const PaymentProcessingAnswer demand = processing->demandQRCode(request);
    order->id = demand.getRRN();
    if (!demand.isSuccess() || order->id.isEmpty())
        return QStringLiteral("the order was not created: ") + demand.getMessage().ru();
    if (order->paid && !m_bank->pay(order->id))
        return QStringLiteral("the buyer could not pay order %1").arg(order->id);
    return QString();
}

/*
 * Runs queue-cancel as a cashier would: one that died is run again, since
 * nothing told whether it had queued the message, until one ends by itself.
 * The first killedAttempts runs are killed at a random moment, so an order's
 * cancellation may end up queued more than once.
 */
QString tst_KillTrials::enqueue(const Order &order, int killedAttempts, qint64 *cleanMs)
{
    for (int attempt = 0;; ++attempt) {
        const int killAfterMs = attempt < killedAttempts ? drawDelay(m_enqueueWindowMs) : -1;
        const QSet<QString> certificatesBefore = killAfterMs >= 0 ? preparedCertificates() : QSet<QString>();
        const Run run = runHost({QStringLiteral("queue-cancel"), order.id, unitsOf(order.cancelAmount)}, killAfterMs);
        const QString context = QStringLiteral("queue-cancel of order %1, attempt %2, kill after %3 ms: ")
                                    .arg(order.id)
                                    .arg(attempt + 1)
                                    .arg(killAfterMs);
        QList<qint64> added;
        QString problem = checkQueue(&added);
        if (!problem.isEmpty())
            return context + problem;
        if (added.size() > 1)
            return context + QStringLiteral("one run stored %1 messages").arg(added.size());
        if (!added.isEmpty()) {
            problem = checkDescriptor(m_messages.value(added.first()), order);
            if (!problem.isEmpty())
                return context + problem;
        }
        m_queuedPerOrder[order.id] += added.size();
        if (run.killed) {
            m_certificatesOfKilledRuns += preparedCertificates() - certificatesBefore;
            if (added.isEmpty())
                ++m_enqueueKillsBeforeStoring;
            else
                ++m_enqueueKillsAfterStoring;
            continue;
        }
        ++m_enqueuesFinished;
        const QJsonObject report = printedLine(run.out, QStringLiteral("cancelPaymentByQRCodeInQueue"));
        if (run.crashed || run.exitCode != 0 || !report.value(QLatin1String("queued")).toBool())
            return context + QStringLiteral("it did not succeed: ") + describe(run);
        if (report.value(QLatin1String("alreadyQueued")).toBool()) {
            // A run cut short had stored it: the retry names that message and stores none.
            const QueuedMessage earlier = m_messages.value(qint64(report.value(QLatin1String("id")).toDouble()));
            if (!added.isEmpty() || orderIdOf(earlier) != order.id || earlier.state != QueuedMessage::Pending)
                return context + QStringLiteral("it reported the cancellation already queued, but not as a pending "
                                                "message of this order");
        } else if (added.size() != 1) {
            return context + QStringLiteral("it reported the message queued, but the queue holds no new message");
        }
        if (cleanMs)
            *cleanMs = run.milliseconds;
        return QString();
    }
}

// Runs deliver, killed killAfterMs after it started; a negative delay lets it finish, which it must do cleanly.
QString tst_KillTrials::deliver(int killAfterMs, qint64 *cleanMs)
{
    const QJsonObject before = m_bank->counters();
    const Run run = runHost({QStringLiteral("deliver")}, killAfterMs);
    const QString context = QStringLiteral("deliver killed after %1 ms: ").arg(killAfterMs);
    QList<qint64> added;
    QString problem = checkQueue(&added);
    if (!problem.isEmpty())
        return context + problem;
    if (!added.isEmpty())
        return context + QStringLiteral("the sender stored %1 new messages").arg(added.size());
    if (run.killed) {
        tallyKilledDelivery(before, m_bank->counters());
        return QString();
    }
    ++m_deliveriesFinished;
    if (run.crashed || (run.exitCode != 0 && !(run.exitCode == 1 && onlyHeldBack(run.out))))
        return context + QStringLiteral("a delivery that ran to its end failed: ") + describe(run);
    problem = checkDeliveredOrHeldBack();
    if (!problem.isEmpty())
        return context + problem + QStringLiteral("; ") + describe(run);
    if (cleanMs)
        *cleanMs = run.milliseconds;
    return QString();
}

/*
 * Runs two senders at once, each killed at its own moment (a negative delay
 * lets it finish). One that finishes either delivered everything or found the
 * other sending and sent nothing.
 */
QString tst_KillTrials::deliverByTwo(int firstKillAfterMs, int secondKillAfterMs)
{
    const QJsonObject before = m_bank->counters();
    const QList<Run> runs = runHosts({QStringLiteral("deliver")}, {firstKillAfterMs, secondKillAfterMs});
    const QString context =
        QStringLiteral("two senders killed after %1 and %2 ms: ").arg(firstKillAfterMs).arg(secondKillAfterMs);
    QList<qint64> added;
    QString problem = checkQueue(&added);
    if (!problem.isEmpty())
        return context + problem;
    if (!added.isEmpty())
        return context + QStringLiteral("the senders stored %1 new messages").arg(added.size());
    bool someoneDelivered = false;
    for (const Run &run : runs) {
        if (run.killed)
            continue;
        ++m_deliveriesFinished;
        const bool turnedAway = run.exitCode == 1 && (run.out + run.err).contains("is delivering this queue");
        if (turnedAway) {
            ++m_sendersTurnedAway;
            continue;
        }
        if (run.crashed || (run.exitCode != 0 && !(run.exitCode == 1 && onlyHeldBack(run.out))))
            return context + QStringLiteral("a delivery that ran to its end failed: ") + describe(run);
        someoneDelivered = true;
    }
    if (someoneDelivered) {
        problem = checkDeliveredOrHeldBack();
        if (!problem.isEmpty())
            return context + problem;
    } else {
        tallyKilledDelivery(before, m_bank->counters());
    }
    return QString();
}

/*
 * Reads every stored message back through a new broker and compares it with
 * what was seen before: none may vanish, change, fail to decode or go back from
 * delivered to pending. Messages seen for the first time land in added.
 */
QString tst_KillTrials::checkQueue(QList<qint64> *added)
{
    QList<qint64> ids;
    const QString problem = storedIds(m_queuePath, &ids);
    if (!problem.isEmpty())
        return problem;
    for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it) {
        if (!std::binary_search(ids.cbegin(), ids.cend(), it.key()))
            return QStringLiteral("message %1 of order %2 was lost").arg(it.key()).arg(orderIdOf(it.value()));
    }

    const DBQueueBroker broker(m_queuePath);
    for (const qint64 id : qAsConst(ids)) {
        QueuedMessage message;
        if (!broker.getMessage(id, message))
            return QStringLiteral("message %1 is stored but cannot be read back").arg(id);
        const auto known = m_messages.find(id);
        if (known == m_messages.end()) {
            m_messages.insert(id, message);
            added->append(id);
            continue;
        }
        if (message.processing != known->processing || message.descriptor != known->descriptor
            || message.text != known->text || message.created != known->created)
            return QStringLiteral("message %1 of order %2 changed").arg(id).arg(orderIdOf(message));
        if (known->state == QueuedMessage::Delivered && message.state != QueuedMessage::Delivered)
            return QStringLiteral("delivered message %1 is pending again").arg(id);
        if (message.attempts < known->attempts)
            return QStringLiteral("message %1 forgot its failed attempts").arg(id);
        *known = message;
    }
    return QString();
}

QString tst_KillTrials::checkAllDelivered() const
{
    for (const QueuedMessage &message : m_messages) {
        if (message.state != QueuedMessage::Delivered)
            return QStringLiteral("message %1 of order %2 is still pending after %3 failed attempts: %4")
                .arg(message.id)
                .arg(orderIdOf(message))
                .arg(message.attempts)
                .arg(message.lastError);
    }
    return QString();
}

/*
 * Every message is delivered, or held back on a refund that a killed run noted
 * as sent. With a prompt status the bank must then hold no refund for it: had
 * the refund gone through, the status would have shown it.
 */
QString tst_KillTrials::checkDeliveredOrHeldBack() const
{
    const QHash<QString, QJsonObject> orders = m_statusLag > 0 ? QHash<QString, QJsonObject>() : bankOrders();
    for (const QueuedMessage &message : m_messages) {
        if (message.state == QueuedMessage::Delivered)
            continue;
        if (message.sendingNote.isEmpty() || !message.lastError.startsWith(QLatin1String("waiting: ")))
            return QStringLiteral("message %1 of order %2 is still pending after %3 failed attempts: %4")
                .arg(message.id)
                .arg(orderIdOf(message))
                .arg(message.attempts)
                .arg(message.lastError);
        const QJsonArray operations = orders.value(orderIdOf(message)).value(QLatin1String("order_operation_params")).toArray();
        if (m_statusLag == 0 && countOperations(operations, QStringLiteral("REFUND")) > 0)
            return QStringLiteral("message %1 waits, yet the bank shows the refund of its order %2")
                .arg(message.id)
                .arg(orderIdOf(message));
    }
    return QString();
}

/*
 * The held-back messages as an operator settles them: the remaining lag of the
 * status runs out over more deliveries, the hours pass, deliver calls what
 * still waits uncertain, and each is retried, which shows what the bank holds
 * and sends nothing when the refund is there.
 */
QString tst_KillTrials::settleHeldBack()
{
    for (int round = 0; round < m_statusLag && pendingCount() > 0; ++round) {
        const QString problem = deliver(-1);
        if (!problem.isEmpty())
            return problem;
    }
    if (pendingCount() == 0)
        return QString();
    QString problem = ageSendingNotes(m_queuePath);
    if (!problem.isEmpty())
        return problem;
    const Run uncertain = runHost({QStringLiteral("deliver")}, -1);
    const QJsonArray messages = printedLine(uncertain.out, QStringLiteral("deliver")).value(QLatin1String("messages")).toArray();
    if (uncertain.exitCode != 1 || messages.size() != pendingCount()
        || !std::all_of(messages.begin(), messages.end(), [](const QJsonValue &message) {
               return message.toObject().value(QLatin1String("result")).toString() == QLatin1String("uncertain");
           }))
        return QStringLiteral("the aged messages are not all uncertain: ") + describe(uncertain);
    for (const QJsonValue &message : messages) {
        const qint64 id = qint64(message.toObject().value(QLatin1String("id")).toDouble());
        m_heldBack.insert(id);
        const Run retried = runHost({QStringLiteral("queue"), QStringLiteral("retry"), QString::number(id)}, -1);
        if (retried.crashed || retried.exitCode != 0)
            return QStringLiteral("the retry of message %1 failed: ").arg(id) + describe(retried);
        ++m_retriedByOperator;
    }
    QList<qint64> added;
    problem = checkQueue(&added);
    return problem.isEmpty() ? checkAllDelivered() : problem;
}

// Notes what the killed delivery had sent, and how many messages now wait whose order the bank already settled.
void tst_KillTrials::tallyKilledDelivery(const QJsonObject &before, const QJsonObject &after)
{
    const auto sent = [&](const QString &path) { return requests(after, path) > requests(before, path); };
    QString last;
    for (const QString &path : {tokenPath, statusPath, revocationPath, cancelPath}) {
        if (sent(path))
            last = path;
    }
    ++m_deliveryKills[last];
    if (!sent(revocationPath) && !sent(cancelPath))
        return;
    const QHash<QString, QJsonObject> orders = bankOrders();
    for (const QueuedMessage &message : qAsConst(m_messages)) {
        const QString state = orders.value(orderIdOf(message)).value(QLatin1String("order_state")).toString();
        if (message.state == QueuedMessage::Pending && state != QLatin1String("CREATED") && state != QLatin1String("PAID"))
            m_takenUpAgainAfterBankActed.insert(message.id);
    }
}

QHash<QString, QJsonObject> tst_KillTrials::bankOrders() const
{
    QHash<QString, QJsonObject> orders;
    for (const QJsonValue &value : m_bank->orders()) {
        const QJsonObject order = value.toObject();
        orders.insert(order.value(QLatin1String("order_id")).toString(), order);
    }
    return orders;
}

QTEST_GUILESS_MAIN(tst_KillTrials)
#include "tst_killtrials.moc"
