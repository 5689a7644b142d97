/*
 * The queue sender and queue-cancel at scale, against the bank sandbox:
 *
 * - deliver of N pending cancellations of paid orders: wall time, TLS
 *   handshakes and peak resident memory of the kestro-pos process, for a small
 *   and a large N, so that memory is seen not to grow with the number pending;
 * - queue-cancel with an empty queue and with 10,000 pending messages, run in
 *   turn: median wall time and peak resident memory of the process, and their
 *   ratio.
 *
 *     bench_queue [DELIVERED] [PENDING_FOR_QUEUE_CANCEL]   (defaults 1000 and 10000)
 *
 * Each kestro-pos run is measured from outside (wait4), so the figures are the
 * whole process's, plugin load and certificate conversion included.
 */

#include "banksandbox.h"
#include "configroot.h"
#include "dbqueuebroker.h"
#include "host/pluginhost.h"
#include "hostrequest.h"
#include "processing/abstractpaymentprocessing.h"
#include "singleton.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

const QString terminal = QStringLiteral("24601001");
constexpr int paidAmount = 500;
constexpr int queuedAmount = 200;
constexpr int queueCancelRuns = 7;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct Measured
{
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// Runs kestro-pos with its output thrown away; the wall time and peak resident memory of that process.
Measured runMeasured(const QStringList &arguments)
{
    std::vector<QByteArray> storage{QByteArrayLiteral(KESTRO_POS_BINARY)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measured measured;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return measured;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return measured;
    measured.seconds = timer.nsecsElapsed() / 1e9;
    measured.peakKb = usage.ru_maxrss;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measured;
}

// Pays count orders by the buyer's code and queues a part of each for cancellation, as tills would.
bool queuePaidOrders(AbstractPaymentProcessing *processing, int count)
{
    for (int i = 0; i < count; ++i) {
        const PaymentProcessingAnswer paid =
            processing->payment(hostRequest(PaymentProcessingRequest::Payment, paidAmount, QString(), QStringLiteral("bench-buyer")));
        const QString orderId =
            QJsonDocument::fromJson(paid.getRRN().toUtf8()).object().value(QStringLiteral("order_id")).toString();
        if (!paid.isSuccess() || orderId.isEmpty())
            return false;
        processing->cancelPaymentByQRCodeInQueue(hostRequest(PaymentProcessingRequest::Cancel, queuedAmount, orderId, QString()));
    }
    return true;
}

// Points this process's broker, which the plugin queues into, and the kestro-pos runs at the database.
void useQueue(const QString &path)
{
    qputenv("KESTRO_QUEUE_DB", QFile::encodeName(path));
    delete Singleton<DBQueueBroker>::instance;
    Singleton<DBQueueBroker>::instance = new DBQueueBroker(path);
}

bool execute(const QString &path, const QString &statement)
{
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        database.setDatabaseName(path);
        done = database.open() && QSqlQuery(database).exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return done;
}

// Copies the one stored message until count are pending, in one transaction; they name an order of their own.
bool fillQueue(const QString &path, int count)
{
    return execute(path, QStringLiteral("INSERT INTO messages (processing, descriptor, text, state, attempts, "
                                        "last_error, created, order_id) "
                                        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                        "SELECT processing, descriptor, text, 0, 0, '', created, 'filler' "
                                        "FROM messages, n WHERE id = 1")
                                 .arg(count));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct DeliverFigures
{
    bool ok = false;
    Measured run;
    int handshakes = 0;
};

DeliverFigures deliver(AbstractPaymentProcessing *processing, const BankSandbox &bank, const QString &queue, int count)
{
    DeliverFigures figures;
    useQueue(queue);
    if (!queuePaidOrders(processing, count))
        return figures;
    const int handshakesBefore = bank.handshakes();
    figures.run = runMeasured({QStringLiteral("deliver")});
    figures.handshakes = bank.handshakes() - handshakesBefore;
    figures.ok = figures.run.ok;
    return figures;
}

struct QueueCancelFigures
{
    double seconds = 0;
    double peakKb = 0;
};

/*
 * Median wall time and peak memory of queue-cancel runs, for orders that are
 * not pending, into each queue in turn, so that caches and the machine's load
 * favour neither.
 */
bool measureQueueCancel(const QStringList &queues, QList<QueueCancelFigures> *figures)
{
    std::vector<std::vector<double>> times(size_t(queues.size()));
    std::vector<std::vector<double>> peaks(size_t(queues.size()));
    for (int i = 0; i < queueCancelRuns; ++i) {
        for (int q = 0; q < queues.size(); ++q) {
            qputenv("KESTRO_QUEUE_DB", QFile::encodeName(queues.at(q)));
            const QString orderId = QStringLiteral("%1").arg(i * queues.size() + q, 32, 16, QLatin1Char('0'));
            const Measured run = runMeasured({QStringLiteral("queue-cancel"), orderId, QStringLiteral("1.00")});
            if (!run.ok)
                return false;
            times[size_t(q)].push_back(run.seconds);
            peaks[size_t(q)].push_back(run.peakKb);
        }
    }
    for (int q = 0; q < queues.size(); ++q)
        figures->append({median(times[size_t(q)]), median(peaks[size_t(q)])});
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int delivered = arguments.value(1, QStringLiteral("1000")).toInt();
    const int pending = arguments.value(2, QStringLiteral("10000")).toInt();
    const int smallDelivery = std::max(1, delivered / 10);

    BankSandbox bank;
    ConfigRoot root;
    QTemporaryDir work;
    if (!bank.isRunning() || !root.isValid() || !work.isValid()) {
        out() << "cannot start the sandbox: " << bank.errorString() << '\n';
        return 1;
    }
    root.writeProcessingConfig(QStringLiteral("dedurur"),
                               {{QStringLiteral("url"), bank.url()},
                                {QStringLiteral("clientId"), bank.clientId()},
                                {QStringLiteral("clientSecret"), bank.clientSecret()},
                                {QStringLiteral("memberId"), QStringLiteral("bench-member")},
                                {QStringLiteral("tid"), terminal},
                                {QStringLiteral("idQr"), terminal},
                                {QStringLiteral("certificatePath"), bank.clientP12()},
                                {QStringLiteral("certificatePassword"), bank.p12Password()}});
    qputenv("KESTRO_CONFIG_ROOT", QFile::encodeName(root.path()));
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    qputenv("KESTRO_LOG_LEVEL", "error");
    qputenv("KESTRO_QUEUE_DB", QFile::encodeName(work.filePath(QStringLiteral("unused.sqlite"))));

    PluginHost till;
    if (!till.load(QStringLiteral(DEDURUR_PLUGIN_FILE))) {
        out() << "cannot load the plugin: " << till.errorString() << '\n';
        return 1;
    }

    const DeliverFigures few = deliver(till.processing(), bank, work.filePath(QStringLiteral("few.sqlite")), smallDelivery);
    const DeliverFigures many = deliver(till.processing(), bank, work.filePath(QStringLiteral("many.sqlite")), delivered);
    if (!few.ok || !many.ok) {
        out() << "a delivery failed\n";
        return 1;
    }
    out() << QStringLiteral("deliver %1 pending: %2 s, %3 TLS handshake(s), peak resident memory %4 MB\n")
                 .arg(smallDelivery)
                 .arg(few.run.seconds, 0, 'f', 2)
                 .arg(few.handshakes)
                 .arg(few.run.peakKb / 1024.0, 0, 'f', 1);
    out() << QStringLiteral("deliver %1 pending: %2 s (%3 ms per message; target under 15 s), %4 TLS handshake(s) "
                            "(target 1), peak resident memory %5 MB (%6 times that of %7 pending)\n")
                 .arg(delivered)
                 .arg(many.run.seconds, 0, 'f', 2)
                 .arg(many.run.seconds * 1000 / delivered, 0, 'f', 2)
                 .arg(many.handshakes)
                 .arg(many.run.peakKb / 1024.0, 0, 'f', 1)
                 .arg(double(many.run.peakKb) / few.run.peakKb, 0, 'f', 3)
                 .arg(smallDelivery);

    // queue-cancel: an empty queue, then the same queue holding the pending messages.
    const QString queue = work.filePath(QStringLiteral("queue-cancel.sqlite"));
    useQueue(queue);
    if (!queuePaidOrders(till.processing(), 1) || !execute(queue, QStringLiteral("DELETE FROM messages WHERE id > 1"))) {
        out() << "cannot prepare the queue-cancel queue\n";
        return 1;
    }
    const QString emptyQueue = work.filePath(QStringLiteral("empty.sqlite"));
    QList<QueueCancelFigures> figures;
    const bool filled = fillQueue(queue, pending);
    // Neither queue stays open here, so that each run closes its database as the only user, as a till's does.
    useQueue(work.filePath(QStringLiteral("unused.sqlite")));
    if (!filled || !measureQueueCancel({emptyQueue, queue}, &figures)) {
        out() << "a queue-cancel failed\n";
        return 1;
    }
    const double emptySeconds = figures.at(0).seconds;
    const double emptyKb = figures.at(0).peakKb;
    const double fullSeconds = figures.at(1).seconds;
    const double fullKb = figures.at(1).peakKb;
    out() << QStringLiteral("queue-cancel, median of %1 runs: %2 ms and %3 MB with 0 pending, %4 ms and %5 MB with "
                            "%6 pending: time ratio %7, memory ratio %8 (target at most 1.2 each)\n")
                 .arg(queueCancelRuns)
                 .arg(emptySeconds * 1000, 0, 'f', 1)
                 .arg(emptyKb / 1024, 0, 'f', 1)
                 .arg(fullSeconds * 1000, 0, 'f', 1)
                 .arg(fullKb / 1024, 0, 'f', 1)
                 .arg(pending)
                 .arg(fullSeconds / emptySeconds, 0, 'f', 3)
                 .arg(fullKb / emptyKb, 0, 'f', 3);
    return 0;
}
