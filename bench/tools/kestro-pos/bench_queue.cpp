/*
 * The queue sender, the registry and queue-cancel at scale, against the bank
 * sandbox:
 *
 * - deliver of N pending cancellations of paid orders, in interleaved rounds
 *   with one curl process making the same requests (as the sandbox logged
 *   them) in turn on one kept connection: wall time, CPU time and peak
 *   resident memory of each process, TLS handshakes; and a delivery of N / 10
 *   once, so that memory is seen not to grow with the number pending;
 * - registry of a period holding 999 paid orders, in interleaved rounds with
 *   curl making the same requests;
 * - queue-cancel with an empty queue and with 10,000 pending messages, run in
 *   turn: median wall time and peak resident memory of the process, and their
 *   ratio.
 *
 *     bench_queue [DELIVERED] [PENDING_FOR_QUEUE_CANCEL] [ROUNDS]   (defaults 1000, 10000 and 3)
 *
 * Each process is measured from outside (wait4 and GNU time's peak), so the
 * figures are the whole process's: for kestro-pos its start, the plugin's load
 * and the certificate conversion by its openssl child included, for curl its
 * start. Every target is
 * printed with "met" or "NOT met"; the exit status is 2 when one is not met.
 */

#include "banksandbox.h"
#include "configroot.h"
#include "curlbatch.h"
#include "dbqueuebroker.h"
#include "host/pluginhost.h"
#include "hostrequest.h"
#include "processing/abstractpaymentprocessing.h"
#include "restclient.h"
#include "samples.h"
#include "singleton.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrlQuery>
#include <QUuid>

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

constexpr double deliverCpuTarget = 1.0;
constexpr double registryCpuTarget = 1.0;
constexpr double queueCancelTarget = 1.2;
// One under the most that a registry reply of the bank lists: the orders are paid within a minute, and a
// minute at the cap is one that kestro-pos cannot split to see whether the bank cut it.
constexpr int registryOrders = 999;
const QString pemPassPhrase = QStringLiteral("pem pass phrase of the benchmark");

struct Measured
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
};

/*
 * Runs a program with its output thrown away; the wall time, CPU time and peak
 * resident memory of that process. The peak is what GNU time reads for its own
 * child: a process spawned from here would report this larger process's peak
 * as its own, since Linux carries the peak over an exec.
 */
Measured runMeasured(const QByteArray &program, const QStringList &arguments)
{
    static const QTemporaryDir directory;
    const QString peakPath = directory.filePath(QStringLiteral("peak"));
    std::vector<QByteArray> storage{QByteArrayLiteral("/usr/bin/time"), QByteArrayLiteral("--format=%M"),
                                    QByteArrayLiteral("--output=") + QFile::encodeName(peakPath), program};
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
    measured.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    QFile peak(peakPath);
    measured.peakKb = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().toLong() : 0;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && measured.peakKb > 0;
    return measured;
}

Measured runKestroPos(const QStringList &arguments)
{
    return runMeasured(QByteArrayLiteral(KESTRO_POS_BINARY), arguments);
}

/*
 * The requests of a kestro-pos run, as the sandbox logged them, made again by
 * one curl process on one kept connection: the same paths, headers and bodies,
 * with the authorizations that the log masks filled in: the merchant's
 * credentials for a token exchange and, for the other requests, a token of the
 * scope last exchanged, fetched beforehand, as curl cannot chain a request to
 * its own token reply. The same client certificate, in PEM.
 */
class Replay
{
public:
    Replay(const BankSandbox &bank, const QString &pem) : m_bank(bank), m_pem(pem) {}

    bool run(const QJsonArray &log, int from, const QString &configPath, Measured *measured, int *requests)
    {
        QList<BenchRequest> batch;
        QString scope;
        for (int i = from; i < log.size(); ++i) {
            const QJsonObject entry = log.at(i).toObject();
            const QString path = entry.value(QStringLiteral("path")).toString();
            const QByteArray body = entry.value(QStringLiteral("body")).toString().toUtf8();
            QHash<QString, QString> headers;
            const QJsonObject logged = entry.value(QStringLiteral("headers")).toObject();
            for (auto it = logged.begin(); it != logged.end(); ++it) {
                if (it.key() != QLatin1String("host") && it.key() != QLatin1String("content-length"))
                    headers.insert(it.key(), it.value().toString());
            }
            if (path == QLatin1String("/tokens/v2/oauth")) {
                scope = QUrlQuery(QString::fromUtf8(body)).queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded);
                headers.insert(QStringLiteral("authorization"), basicAuthorization());
            } else {
                const QString bearer = token(scope);
                if (bearer.isEmpty())
                    return false;
                headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + bearer);
            }
            batch.append({m_bank.url() + path, headers, body});
        }
        const CurlBatch curl(m_bank.caBundle(), {m_pem, QStringLiteral("PEM"), m_bank.p12Password()});
        if (!curl.write(configPath, batch))
            return false;
        *requests = batch.size();
        *measured = runMeasured(QByteArrayLiteral("curl"), {QStringLiteral("--config"), configPath});
        return measured->ok;
    }

private:
    QString basicAuthorization() const
    {
        const QByteArray credentials = (m_bank.clientId() + QLatin1Char(':') + m_bank.clientSecret()).toLocal8Bit();
        return QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64());
    }

    QString token(const QString &scope)
    {
        if (!m_tokens.contains(scope)) {
            const QByteArray credentials = (m_bank.clientId() + QLatin1Char(':') + m_bank.clientSecret()).toLocal8Bit();
            RestClient client;
            client.setCertificateFile(m_pem);
            client.setCertificatePassPhrase(m_bank.p12Password());
            client.post(QUrl(m_bank.url() + QStringLiteral("/tokens/v2/oauth")),
                        "grant_type=client_credentials&scope=" + QUrl::toPercentEncoding(scope),
                        {{QStringLiteral("authorization"), basicAuthorization()},
                         {QStringLiteral("rquid"), QUuid::createUuid().toString(QUuid::Id128)},
                         {QStringLiteral("x-ibm-client-id"), m_bank.clientId()},
                         {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                         {QStringLiteral("accept"), QStringLiteral("application/json")}});
            const QString issued = client.getResponseDocument().object().value(QStringLiteral("access_token")).toString();
            if (!issued.isEmpty())
                m_tokens.insert(scope, issued);
        }
        return m_tokens.value(scope);
    }

    const BankSandbox &m_bank;
    const QString m_pem;
    QHash<QString, QString> m_tokens;
};

// Wall and CPU milliseconds and peak megabytes of one side over the rounds.
struct ProcessSide
{
    Samples wall;
    Samples cpu;
    Samples peak;

    void add(const Measured &measured)
    {
        wall.add(measured.seconds * 1000);
        cpu.add(measured.cpuSeconds * 1000);
        peak.add(measured.peakKb / 1024.0);
    }
};

struct ProcessComparison
{
    ProcessSide kestroPos;
    ProcessSide curl;
    int requests = 0;
    int handshakes = 0;
};

QString processLines(const QString &name, const ProcessComparison &comparison, double cpuTarget)
{
    return comparisonLine(name + QStringLiteral(", CPU"), comparison.kestroPos.cpu, comparison.curl.cpu, cpuTarget)
        + comparisonLine(name + QStringLiteral(", wall"), comparison.kestroPos.wall, comparison.curl.wall,
                         qInf())
        + comparisonLine(name + QStringLiteral(", peak memory"), comparison.kestroPos.peak,
                         comparison.curl.peak, qInf(), QStringLiteral("MB"));
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : -1;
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

// A delivery of count cancellations queued for paid orders; the log index where its requests begin, in from.
bool deliver(AbstractPaymentProcessing *processing, const BankSandbox &bank, const QString &queue, int count,
             Measured *run, int *handshakes, int *from)
{
    useQueue(queue);
    if (!queuePaidOrders(processing, count))
        return false;
    *from = bank.log().size();
    const int handshakesBefore = bank.handshakes();
    *run = runKestroPos({QStringLiteral("deliver")});
    *handshakes = bank.handshakes() - handshakesBefore;
    return run->ok;
}

// Interleaved rounds of deliver and of curl making the requests that deliver made; curl goes first in odd rounds.
bool compareDeliveries(AbstractPaymentProcessing *processing, const BankSandbox &bank, Replay *replay,
                       const QString &work, int count, int rounds, ProcessComparison *comparison)
{
    for (int round = 0; round < rounds; ++round) {
        Measured run;
        int from = 0;
        if (!deliver(processing, bank, QStringLiteral("%1/deliver-%2.sqlite").arg(work).arg(round), count, &run,
                     &comparison->handshakes, &from))
            return false;
        Measured curl;
        if (!replay->run(bank.log(), from, work + QStringLiteral("/deliver.curl"), &curl, &comparison->requests))
            return false;
        comparison->kestroPos.add(run);
        comparison->curl.add(curl);
    }
    return true;
}

/*
 * Interleaved rounds of `kestro-pos registry` over the minutes that hold the
 * paid orders, each followed or preceded by curl making the requests that it made.
 */
bool compareRegistries(const BankSandbox &bank, Replay *replay, const QString &work, const QStringList &period,
                       int rounds, ProcessComparison *comparison)
{
    for (int round = 0; round < rounds; ++round) {
        const int from = bank.log().size();
        const int handshakesBefore = bank.handshakes();
        const Measured run = runKestroPos(QStringList{QStringLiteral("registry")} + period);
        comparison->handshakes = bank.handshakes() - handshakesBefore;
        Measured curl;
        if (!run.ok || !replay->run(bank.log(), from, work + QStringLiteral("/registry.curl"), &curl, &comparison->requests))
            return false;
        comparison->kestroPos.add(run);
        comparison->curl.add(curl);
    }
    return true;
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
            const Measured run = runKestroPos({QStringLiteral("queue-cancel"), orderId, QStringLiteral("1.00")});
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
    const int delivered = qMax(1, arguments.value(1, QStringLiteral("1000")).toInt());
    const int pending = arguments.value(2, QStringLiteral("10000")).toInt();
    const int rounds = qMax(1, arguments.value(3, QStringLiteral("3")).toInt());
    const int smallDelivery = std::max(1, delivered / 10);
    const double loadBefore = loadAverage();

    qputenv("no_proxy", "127.0.0.1,localhost");
    BankSandbox bank({QStringLiteral("--token-lifetime"), QStringLiteral("86400")});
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
                                {QStringLiteral("memberId"), QStringLiteral("bench-01")},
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
    Replay replay(bank, bank.clientPem());

    Measured few;
    int fewHandshakes = 0;
    int from = 0;
    ProcessComparison deliveries;
    if (!deliver(till.processing(), bank, work.filePath(QStringLiteral("few.sqlite")), smallDelivery, &few,
                 &fewHandshakes, &from)
        || !compareDeliveries(till.processing(), bank, &replay, work.path(), delivered, rounds, &deliveries)) {
        out() << "a delivery failed\n";
        return 1;
    }

    // The registry: a fresh bank holding the paid orders of a few minutes only.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
    useQueue(work.filePath(QStringLiteral("registry.sqlite")));
    ProcessComparison registries;
    bool registered = bank.reset();
    for (int i = 0; registered && i < registryOrders; ++i) {
        registered = till.processing()->payment(hostRequest(PaymentProcessingRequest::Payment, paidAmount, QString(),
                                                            QStringLiteral("bench-buyer")))
                         .isSuccess();
    }
    const QString minute = QStringLiteral("yyyy-MM-ddThh:mm");
    const QStringList period{QLocale::c().toString(start, minute),
                             QLocale::c().toString(QDateTime::currentDateTime().addSecs(60), minute)};
    if (!registered || !compareRegistries(bank, &replay, work.path(), period, rounds, &registries)) {
        out() << "a registry failed\n";
        return 1;
    }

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

    bool met = true;
    const auto check = [&met](double figure, double target) {
        met = met && figure <= target;
        return verdict(figure, target);
    };
    out() << rounds << " interleaved rounds, whole processes, median (min), kestro-pos then curl:\n"
          << processLines(QStringLiteral("deliver of %1 (%2 requests)").arg(delivered).arg(deliveries.requests),
                          deliveries, deliverCpuTarget)
          << processLines(QStringLiteral("registry of %1 orders (%2 requests)").arg(registryOrders).arg(registries.requests),
                          registries, registryCpuTarget);
    check(deliveries.kestroPos.cpu.median() / deliveries.curl.cpu.median(), deliverCpuTarget);
    check(registries.kestroPos.cpu.median() / registries.curl.cpu.median(), registryCpuTarget);
    const double manyPeakKb = deliveries.kestroPos.peak.median() * 1024;
    out() << QStringLiteral("  TLS handshakes of the last deliver %1 and registry %2 (target 1 each: %3)\n")
                 .arg(deliveries.handshakes)
                 .arg(registries.handshakes)
                 .arg(check(qMax(deliveries.handshakes, registries.handshakes), 1));
    out() << QStringLiteral("  deliver of %1: %2 s; peak resident memory %3 MB against %4 MB for %5 pending "
                            "(ratio %6)\n")
                 .arg(delivered)
                 .arg(deliveries.kestroPos.wall.median() / 1000, 0, 'f', 2)
                 .arg(manyPeakKb / 1024.0, 0, 'f', 1)
                 .arg(few.peakKb / 1024.0, 0, 'f', 1)
                 .arg(smallDelivery)
                 .arg(manyPeakKb / few.peakKb, 0, 'f', 3);

    const double timeRatio = figures.at(1).seconds / figures.at(0).seconds;
    const double memoryRatio = figures.at(1).peakKb / figures.at(0).peakKb;
    out() << QStringLiteral("queue-cancel, median of %1 runs: %2 ms and %3 MB with 0 pending, %4 ms and %5 MB with "
                            "%6 pending: time ratio %7, memory ratio %8 (target at most %9 each: %10)\n")
                 .arg(queueCancelRuns)
                 .arg(figures.at(0).seconds * 1000, 0, 'f', 1)
                 .arg(figures.at(0).peakKb / 1024, 0, 'f', 1)
                 .arg(figures.at(1).seconds * 1000, 0, 'f', 1)
                 .arg(figures.at(1).peakKb / 1024, 0, 'f', 1)
                 .arg(pending)
                 .arg(timeRatio, 0, 'f', 3)
                 .arg(memoryRatio, 0, 'f', 3)
                 .arg(queueCancelTarget)
                 .arg(check(qMax(timeRatio, memoryRatio), queueCancelTarget));
    out() << "load average " << loadBefore << " before, " << loadAverage() << " after\n";
    out().flush();
    return met ? 0 : 2;
}
