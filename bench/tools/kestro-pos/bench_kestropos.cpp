// The host's operations through the loaded plugin against the bank sandbox,
// side by side with curl making the same HTTP exchanges in turn on one kept
// connection. Neither side is charged what the other skips: curl's cost per
// operation is (a run of N+1 operations - a run of 1) / N, and the plugin's
// operations are timed in this process over operations 2..N+1 of a batch, each
// of the whole path of a host's call (the plugin's bank client, the HTTP client,
// the parsing of the replies). The rounds interleave both sides, and each
// figure is given as its median and minimum over the rounds.
//
// Also measured: the first operation on a new connection in a long-running host
// (the plugin initialised again, so with a client identity of its own) against
// curl's first operation without its process start; the first operation of a
// fresh `kestro-pos scan` process against a shell user's two fresh curl
// processes reading the same PKCS#12 file; the loading of the plugin into a
// process that already holds Qt and the host's libraries; load and init as a
// whole process against a bare `openssl pkcs12` process; the resident memory
// that load, init and the first connection add; and the TLS handshakes per
// operation that the sandbox counts.
//
//     bench_kestropos [rounds] [N...]      (defaults 5 and 100 1000 4000)
//
// The five kinds of operation run at the first N; the buyer's QR payment at
// every N, to show the cost per operation flat in N. Every target is printed
// with "met" or "NOT met"; the exit status is 2 when one is not met.

#include "banksandbox.h"
#include "bank/certificateconverter.h"
#include "configroot.h"
#include "currenttime.h"
#include "curlbatch.h"
#include "host/pluginhost.h"
#include "hostrequest.h"
#include "processing/abstractpaymentprocessing.h"
#include "restclient.h"
#include "samples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <functional>

namespace {

const QString scopeBase = QStringLiteral("https://api.sberbank.ru");
const QString terminal = QStringLiteral("24601001");
const QString member = QStringLiteral("member-1");
constexpr int amount = 1000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// A figure of this process's /proc status in kilobytes, "VmRSS:" or "VmHWM:"; -1 when unknown.
qint64 statusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 residentKilobytes()
{
    return statusKilobytes("VmRSS:");
}

QString rqUid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString now()
{
    return CurrentTime().getCurrentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

struct Request
{
    QString path;
    QHash<QString, QString> headers;
    QByteArray body;
};

// The requests of the bank client, built here for curl and for the tokens curl is handed.
class Requests
{
public:
    explicit Requests(const BankSandbox &bank) : m_bank(bank) {}

    Request token(const QString &operation) const
    {
        const QByteArray credentials = (m_bank.clientId() + QLatin1Char(':') + m_bank.clientSecret()).toLocal8Bit();
        return {QStringLiteral("/tokens/v2/oauth"),
                {{QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
                 {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                 {QStringLiteral("rquid"), rqUid()},
                 {QStringLiteral("accept"), QStringLiteral("application/json")},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()}},
                "grant_type=client_credentials&scope=" + (scopeBase + operation).toUtf8()};
    }

    Request api(const QString &path, const QString &token, QJsonObject body) const
    {
        const QString id = rqUid();
        body.insert(QStringLiteral("rq_uid"), id);
        body.insert(QStringLiteral("rq_tm"), now());
        return {path,
                {{QStringLiteral("content-type"), QStringLiteral("application/json")},
                 {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token},
                 {QStringLiteral("RqUID"), id},
                 {QStringLiteral("accept"), QStringLiteral("application/json")},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()}},
                QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }

private:
    const BankSandbox &m_bank;
};

constexpr double keptCpuTarget = 0.8;
constexpr double keptWallTarget = 1.0;
constexpr double firstOperationTarget = 1.0;
constexpr double freshScanTarget = 1.0;
constexpr double loadTargetMilliseconds = 2.0;
constexpr double bareHostTarget = 1.2;
constexpr double memoryTargetMegabytes = 10;
// Memory flat in the number of operations: no more than allocator noise.
constexpr double flatMemoryTarget = 1.05;

class Curl
{
public:
    Curl(const BankSandbox &bank, const CertificateConverter &certificate, const Requests &requests)
        : m_bank(bank), m_certificate(certificate), m_requests(requests)
    {
    }

    // Writes the batch's config file beforehand, so that only the curl process is timed.
    bool prepare(const QList<Request> &requests, const QString &configPath) const
    {
        QList<BenchRequest> batch;
        for (const Request &request : requests)
            batch.append({m_bank.url() + request.path, request.headers, request.body});
        const CurlBatch curl(m_bank.caBundle(), {m_certificate.pemPath(), QStringLiteral("PEM"), m_certificate.passPhrase()});
        return curl.write(configPath, batch);
    }

    /*
     * curl cannot chain a request to its own token reply, so its requests carry
     * a token of the scope fetched beforehand through RestClient; it still makes
     * each token exchange, as the plugin does. The sandbox runs with tokens that
     * outlive the benchmark.
     */
    QString token(const QString &scope)
    {
        if (!m_tokens.contains(scope)) {
            const Request request = m_requests.token(scope);
            RestClient client;
            client.setCertificateFile(m_certificate.pemPath());
            client.setCertificatePassPhrase(m_certificate.passPhrase());
            client.post(QUrl(m_bank.url() + request.path), request.body, request.headers);
            const QString token = client.getResponseDocument().object().value(QStringLiteral("access_token")).toString();
            if (!token.isEmpty())
                m_tokens.insert(scope, token);
        }
        return m_tokens.value(scope);
    }

private:
    const BankSandbox &m_bank;
    const CertificateConverter &m_certificate;
    const Requests &m_requests;
    QHash<QString, QString> m_tokens;
};

bool writeConfiguration(const ConfigRoot &root, const BankSandbox &bank)
{
    return root.writeProcessingConfig(QStringLiteral("dedurur"),
                                      {{QStringLiteral("url"), bank.url()},
                                       {QStringLiteral("clientId"), bank.clientId()},
                                       {QStringLiteral("clientSecret"), bank.clientSecret()},
                                       {QStringLiteral("memberId"), member},
                                       {QStringLiteral("tid"), terminal},
                                       {QStringLiteral("idQr"), terminal},
                                       {QStringLiteral("getInfoDuration"), QStringLiteral("5")},
                                       {QStringLiteral("getInfoFrequency"), QStringLiteral("1")},
                                       {QStringLiteral("certificatePath"), bank.clientP12()},
                                       {QStringLiteral("certificatePassword"), bank.p12Password()}});
}

PaymentProcessingRequest request(int type, const QString &rrn = QString(), const QString &payload = QString())
{
    return hostRequest(type, amount, rrn, payload);
}

QJsonObject composite(const PaymentProcessingAnswer &answer)
{
    return QJsonDocument::fromJson(answer.getRRN().toUtf8()).object();
}

// Child modes: a bare host that loads and initialises the plugin and exits; with
// --memory it also makes the first operation (a new connection) and reports the
// resident memory that load, init and that operation added.
int bareHost(const QString &pluginPath, bool memory)
{
    const qint64 before = residentKilobytes();
    PluginHost host;
    if (!host.load(pluginPath))
        return 1;
    if (!memory)
        return 0;
    const qint64 loaded = residentKilobytes();
    if (!host.processing()->demandQRCode(request(1)).isSuccess())
        return 1;
    out() << QJsonDocument(QJsonObject{{QStringLiteral("loadedKb"), loaded - before},
                                       {QStringLiteral("connectedKb"), residentKilobytes() - before}})
                 .toJson(QJsonDocument::Compact)
          << '\n';
    out().flush();
    return 0;
}

/*
 * Child mode --kept-memory N: a host that makes N buyer's QR payments on one
 * kept connection and reports its peak resident memory, so that runs of
 * different N show whether memory grows with the operations.
 */
int keptMemory(const QString &pluginPath, int operations)
{
    PluginHost host;
    if (!host.load(pluginPath))
        return 1;
    for (int i = 0; i < operations; ++i) {
        if (!host.processing()->payment(request(1, QString(), QStringLiteral("buyer"))).isSuccess())
            return 1;
    }
    out() << statusKilobytes("VmHWM:") << '\n';
    out().flush();
    return 0;
}

/*
 * Child mode --load: this program already holds Qt and the host's libraries
 * (the stand-ins and libcurl), as the real host does when it loads a payment
 * plugin; it reports the milliseconds that reading the plugin's metadata,
 * loading the library and making its root take, and those of init apart.
 */
int loadIntoRunningHost(const QString &pluginPath)
{
    QElapsedTimer timer;
    timer.start();
    QPluginLoader loader(pluginPath);
    const bool described = !loader.metaData().isEmpty();
    auto *processing = qobject_cast<AbstractPaymentProcessing *>(loader.instance());
    const double loadMilliseconds = timer.nsecsElapsed() / 1e6;
    if (!described || !processing)
        return 1;
    timer.restart();
    processing->init();
    const double initMilliseconds = timer.nsecsElapsed() / 1e6;
    out() << QJsonDocument(QJsonObject{{QStringLiteral("load"), loadMilliseconds},
                                       {QStringLiteral("init"), initMilliseconds}})
                 .toJson(QJsonDocument::Compact)
          << '\n';
    out().flush();
    delete processing;
    return 0;
}

// Milliseconds per operation of one side, over the rounds.
struct Side
{
    Samples wall;
    Samples cpu;
};

struct Comparison
{
    explicit Comparison(const QString &name = QString()) : name(name) {}

    QString name;
    Side plugin;
    Side curl;
};

// One kind of operation: what the plugin's i-th operation needs made first, the
// operation itself, and the requests curl makes for the same operation.
struct Kind
{
    QString name;
    std::function<bool(int)> prepare;
    std::function<PaymentProcessingAnswer(int)> operation;
    std::function<QList<Request>(int)> curlRequests;
};

class Bench
{
public:
    Bench(const BankSandbox &bank, AbstractPaymentProcessing *processing, const CertificateConverter &certificate,
          const QString &workPath)
        : m_bank(bank), m_processing(processing), m_requests(bank), m_curl(bank, certificate, m_requests),
          m_workPath(workPath)
    {
    }

    QList<Kind> kinds()
    {
        return {{QStringLiteral("demandQRCode"), nullptr,
                 [this](int) { return m_processing->demandQRCode(request(1)); },
                 [this](int) { return creationRequests(); }},
                {QStringLiteral("getPaymentByQRCodeStatus"), [this](int i) { return preparePaidOrder(i); },
                 [this](int i) { return m_processing->getPaymentByQRCodeStatus(m_paidOrders.at(i)); },
                 [this](int i) { return statusRequests(m_paidOrders.at(i)); }},
                payment(),
                {QStringLiteral("cancel"), [this](int i) { return preparePayment(i); },
                 [this](int i) {
                     return m_processing->cancel(request(PaymentProcessingRequest::Payment, m_payments.at(i)));
                 },
                 [this](int) { return reversalRequests(); }},
                {QStringLiteral("payment (return)"), [this](int i) { return preparePayment(i); },
                 [this](int i) {
                     return m_processing->payment(request(PaymentProcessingRequest::Return, m_payments.at(i)));
                 },
                 [this](int) { return reversalRequests(); }}};
    }

    Kind payment()
    {
        return {QStringLiteral("payment (buyer's QR)"), nullptr,
                [this](int) { return m_processing->payment(buyerPayment()); }, [this](int) { return payRequests(); }};
    }

    /*
     * One round of a kind at n operations: the plugin makes n + 1 operations
     * and the last n are timed; curl runs n + 1 operations and then 1, and the
     * difference over n is its cost per operation. Which side goes first
     * alternates from round to round.
     */
    bool round(const Kind &kind, int n, bool curlFirst, Comparison *comparison, int *handshakes)
    {
        for (int i = 0; i <= n; ++i) {
            if (kind.prepare && !kind.prepare(i))
                return false;
        }
        QList<Request> many;
        for (int i = 0; i <= n; ++i)
            many += kind.curlRequests(i);
        const QString manyPath = m_workPath + QStringLiteral("/many.curl");
        const QString onePath = m_workPath + QStringLiteral("/one.curl");
        if (!m_curl.prepare(many, manyPath) || !m_curl.prepare(kind.curlRequests(0), onePath))
            return false;
        if (curlFirst && !curlRound(manyPath, onePath, n, &comparison->curl))
            return false;
        if (!pluginRound(kind, n, &comparison->plugin, handshakes))
            return false;
        return curlFirst || curlRound(manyPath, onePath, n, &comparison->curl);
    }

    // The first operation after init, on the connection of a new client identity, and curl's first operation.
    bool firstOperation(Comparison *comparison)
    {
        m_processing->init();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        if (!m_processing->payment(buyerPayment()).isSuccess())
            return false;
        comparison->plugin.wall.add(timer.nsecsElapsed() / 1e6);
        comparison->plugin.cpu.add((cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000);

        const QString onePath = m_workPath + QStringLiteral("/first.curl");
        double wall = 0;
        double cpu = 0;
        double bareWall = 0;
        double bareCpu = 0;
        if (!m_curl.prepare(payRequests(), onePath) || !CurlBatch::run(onePath, &wall, &cpu)
            || !CurlBatch::runWithoutExchange(&bareWall, &bareCpu))
            return false;
        comparison->curl.wall.add((wall - bareWall) * 1000);
        comparison->curl.cpu.add((cpu - bareCpu) * 1000);
        return true;
    }

private:
    bool pluginRound(const Kind &kind, int n, Side *side, int *handshakes) const
    {
        if (!kind.operation(0).isSuccess())
            return false;
        const int handshakesBefore = m_bank.handshakes();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= n; ++i) {
            if (!kind.operation(i).isSuccess())
                return false;
        }
        side->wall.add(timer.nsecsElapsed() / 1e6 / n);
        side->cpu.add((cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / n);
        *handshakes += m_bank.handshakes() - handshakesBefore;
        return true;
    }

    static bool curlRound(const QString &manyPath, const QString &onePath, int n, Side *side)
    {
        double manyWall = 0;
        double manyCpu = 0;
        double oneWall = 0;
        double oneCpu = 0;
        if (!CurlBatch::run(manyPath, &manyWall, &manyCpu) || !CurlBatch::run(onePath, &oneWall, &oneCpu))
            return false;
        side->wall.add((manyWall - oneWall) * 1000 / n);
        side->cpu.add((manyCpu - oneCpu) * 1000 / n);
        return true;
    }

    static PaymentProcessingRequest buyerPayment() { return request(1, QString(), QStringLiteral("buyer")); }

    bool preparePaidOrder(int index)
    {
        if (index == 0)
            m_paidOrders.clear();
        const PaymentProcessingAnswer demand = m_processing->demandQRCode(request(1));
        m_paidOrders.append(demand.getRRN());
        return demand.isSuccess() && m_bank.pay(demand.getRRN());
    }

    // The references of the payments that one kind cancels or returns.
    bool preparePayment(int index)
    {
        if (index == 0)
            m_payments.clear();
        const PaymentProcessingAnswer paid = m_processing->payment(buyerPayment());
        m_payments.append(paid.getRRN());
        return paid.isSuccess();
    }

    QList<Request> creationRequests()
    {
        const QString scope = QStringLiteral("/qr/order.create");
        const QJsonObject body{{QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("member_id"), member},
                               {QStringLiteral("order_number"), QStringLiteral("%1").arg(rqUid()).left(36)},
                               {QStringLiteral("order_create_date"), now()},
                               {QStringLiteral("order_params_type"), QJsonArray()},
                               {QStringLiteral("order_sum"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")},
                               {QStringLiteral("sbp_member_id"), QStringLiteral("100000000111")}};
        return {m_requests.token(scope), m_requests.api(QStringLiteral("/qr/order/v3/creation"), m_curl.token(scope), body)};
    }

    QList<Request> statusRequests(const QString &orderId)
    {
        const QString scope = QStringLiteral("/qr/order.status");
        return {m_requests.token(scope), statusRequest(m_curl.token(scope), orderId)};
    }

    QList<Request> payRequests()
    {
        const QString scope = QStringLiteral("/qr/order.pay");
        const QJsonObject body{{QStringLiteral("member_id"), member},
                               {QStringLiteral("partner_order_number"), rqUid()},
                               {QStringLiteral("tid"), QStringLiteral("87988606")},
                               {QStringLiteral("id_qr"), QStringLiteral("19881886")},
                               {QStringLiteral("pay_load"), QStringLiteral("buyer")},
                               {QStringLiteral("amount"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")}};
        return {m_requests.token(scope), m_requests.api(QStringLiteral("/qr/v1/pay"), m_curl.token(scope), body)};
    }

    // A cancellation or return of a payment of its own: cancel, then one status that shows the refund.
    QList<Request> reversalRequests()
    {
        const QJsonObject reference = composite(m_processing->payment(buyerPayment()));
        const QString cancelScope = QStringLiteral("/qr/order.cancel");
        const QString statusScope = QStringLiteral("/qr/order.status");
        const QString orderId = reference.value(QStringLiteral("order_id")).toString();
        const QJsonObject body{{QStringLiteral("order_id"), orderId},
                               {QStringLiteral("operation_id"), reference.value(QStringLiteral("operation_id"))},
                               {QStringLiteral("auth_code"), reference.value(QStringLiteral("auth_code"))},
                               {QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("cancel_operation_sum"), amount},
                               {QStringLiteral("operation_currency"), QStringLiteral("643")},
                               {QStringLiteral("tid"), terminal}};
        return {m_requests.token(cancelScope),
                m_requests.api(QStringLiteral("/qr/order/v3/cancel"), m_curl.token(cancelScope), body),
                m_requests.token(statusScope), statusRequest(m_curl.token(statusScope), orderId)};
    }

    Request statusRequest(const QString &token, const QString &orderId) const
    {
        return m_requests.api(QStringLiteral("/qr/order/v3/status"), token,
                              {{QStringLiteral("order_id"), orderId},
                               {QStringLiteral("tid"), terminal},
                               {QStringLiteral("partner_order_number"), QString()}});
    }

    const BankSandbox &m_bank;
    AbstractPaymentProcessing *const m_processing;
    const Requests m_requests;
    Curl m_curl;
    const QString m_workPath;
    QStringList m_paidOrders;
    QStringList m_payments;
};

// Wall milliseconds of one process from its start to its exit; negative when it failed.
double processMilliseconds(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                           QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    const double milliseconds = timer.nsecsElapsed() / 1e6;
    if (output)
        *output = process.readAllStandardOutput();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? milliseconds : -1;
}

// Load + init in a bare host process, paired with a bare openssl pkcs12 process converting the same file.
bool loadAndInit(const QString &self, const BankSandbox &bank, int rounds, Samples *host, Samples *openssl)
{
    QTemporaryDir directory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("IN"), bank.p12Password());
    environment.insert(QStringLiteral("OUT"), QStringLiteral("bench pass phrase"));
    for (int i = 0; i < rounds; ++i) {
        const double hostTime = processMilliseconds(self, {QStringLiteral("--bare-host")});
        const double opensslTime = processMilliseconds(
            QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-in"), bank.clientP12(), QStringLiteral("-out"),
             directory.filePath(QStringLiteral("%1.pem").arg(i)), QStringLiteral("-passin"), QStringLiteral("env:IN"),
             QStringLiteral("-passout"), QStringLiteral("env:OUT")},
            environment);
        if (hostTime < 0 || opensslTime < 0)
            return false;
        host->add(hostTime);
        openssl->add(opensslTime);
    }
    return true;
}

// The plugin loaded into fresh child processes of this program, one per round.
bool loadIntoRunningHosts(const QString &self, int rounds, Samples *load, Samples *init)
{
    for (int i = 0; i < rounds; ++i) {
        QByteArray output;
        if (processMilliseconds(self, {QStringLiteral("--load")}, QProcessEnvironment::systemEnvironment(), &output) < 0)
            return false;
        const QJsonObject figures = QJsonDocument::fromJson(output.trimmed()).object();
        load->add(figures.value(QStringLiteral("load")).toDouble());
        init->add(figures.value(QStringLiteral("init")).toDouble());
    }
    return true;
}

// Peak megabytes of a host making operations payments, in a child process; negative when it failed.
double keptPeakMegabytes(const QString &self, int operations)
{
    QByteArray output;
    if (processMilliseconds(self, {QStringLiteral("--kept-memory"), QString::number(operations)},
                            QProcessEnvironment::systemEnvironment(), &output)
        < 0)
        return -1;
    return output.trimmed().toDouble() / 1024;
}

bool addedMemory(const QString &self, double *loadedMegabytes, double *connectedMegabytes)
{
    QByteArray output;
    if (processMilliseconds(self, {QStringLiteral("--memory")}, QProcessEnvironment::systemEnvironment(), &output) < 0)
        return false;
    const QJsonObject figures = QJsonDocument::fromJson(output.trimmed()).object();
    *loadedMegabytes = figures.value(QStringLiteral("loadedKb")).toDouble() / 1024;
    *connectedMegabytes = figures.value(QStringLiteral("connectedKb")).toDouble() / 1024;
    return true;
}

/*
 * The first operation of a fresh process: `kestro-pos scan` (load, init, token,
 * pay), paired with what a shell user does for the same payment: a token
 * exchange, then the pay request with that token, each a fresh curl process
 * reading the same PKCS#12 file and trusting the same CAs.
 */
class FirstOperation
{
public:
    FirstOperation(const BankSandbox &bank, const Requests &requests) : m_bank(bank), m_requests(requests) {}

    double kestroPos() const
    {
        return processMilliseconds(QStringLiteral(KESTRO_POS_BINARY),
                                   {QStringLiteral("scan"), QStringLiteral("buyer"), QStringLiteral("10.00")});
    }

    double shellUser() const
    {
        QByteArray reply;
        QElapsedTimer timer;
        timer.start();
        if (processMilliseconds(QStringLiteral("curl"), options(m_requests.token(QStringLiteral("/qr/order.pay"))),
                                QProcessEnvironment::systemEnvironment(), &reply) < 0)
            return -1;
        const QString token = QJsonDocument::fromJson(reply).object().value(QStringLiteral("access_token")).toString();
        const QJsonObject body{{QStringLiteral("member_id"), member},
                               {QStringLiteral("partner_order_number"), rqUid()},
                               {QStringLiteral("tid"), terminal},
                               {QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("pay_load"), QStringLiteral("buyer")},
                               {QStringLiteral("amount"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")}};
        if (token.isEmpty()
            || processMilliseconds(QStringLiteral("curl"), options(m_requests.api(QStringLiteral("/qr/v1/pay"), token, body)))
                < 0)
            return -1;
        return timer.nsecsElapsed() / 1e6;
    }

private:
    QStringList options(const Request &request) const
    {
        QStringList options = {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                               QStringLiteral("--capath"), QStringLiteral("/etc/ssl/certs"),
                               QStringLiteral("--cacert"), m_bank.caBundle(),
                               QStringLiteral("--cert"), m_bank.clientP12() + QLatin1Char(':') + m_bank.p12Password(),
                               QStringLiteral("--cert-type"), QStringLiteral("P12"),
                               QStringLiteral("--data-binary"), QString::fromUtf8(request.body)};
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            options << QStringLiteral("--header") << it.key() + QStringLiteral(": ") + it.value();
        options << m_bank.url() + request.path;
        return options;
    }

    const BankSandbox &m_bank;
    const Requests &m_requests;
};

bool freshScans(const FirstOperation &first, int rounds, Samples *kestroPos, Samples *shellUser)
{
    for (int i = 0; i < rounds; ++i) {
        const double scan = first.kestroPos();
        const double curls = first.shellUser();
        if (scan < 0 || curls < 0)
            return false;
        kestroPos->add(scan);
        shellUser->add(curls);
    }
    return true;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : -1;
}

int fail(const QString &what)
{
    out() << "failed: " << what << '\n';
    out().flush();
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    qputenv("KESTRO_LOG_LEVEL", "error");
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("--bare-host") || mode == QLatin1String("--memory"))
        return bareHost(QStringLiteral(DEDURUR_PLUGIN_FILE), mode == QLatin1String("--memory"));
    if (mode == QLatin1String("--load"))
        return loadIntoRunningHost(QStringLiteral(DEDURUR_PLUGIN_FILE));
    if (mode == QLatin1String("--kept-memory"))
        return keptMemory(QStringLiteral(DEDURUR_PLUGIN_FILE), arguments.value(2).toInt());
    const int rounds = qMax(1, arguments.value(1, QStringLiteral("5")).toInt());
    QList<int> sizes;
    for (const QString &argument : arguments.mid(2))
        sizes << qMax(1, argument.toInt());
    if (sizes.isEmpty())
        sizes = {100, 1000, 4000};
    const int processRounds = qMax(rounds, 7);
    const double loadBefore = loadAverage();

    qputenv("no_proxy", "127.0.0.1,localhost");
    const BankSandbox bank({QStringLiteral("--token-lifetime"), QStringLiteral("86400")});
    if (!bank.isRunning())
        return fail(QStringLiteral("the sandbox did not start: ") + bank.errorString());
    const ConfigRoot root;
    QTemporaryDir work;
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    qputenv("KESTRO_QUEUE_DB", QFile::encodeName(work.filePath(QStringLiteral("queue.db"))));
    CertificateConverter certificate;
    if (!root.isValid() || !work.isValid() || !writeConfiguration(root, bank)
        || !certificate.convert(bank.clientP12(), bank.p12Password()))
        return fail(QStringLiteral("could not prepare the configuration and certificates"));

    const QString self = application.applicationFilePath();
    Samples hostProcess;
    Samples opensslProcess;
    Samples load;
    Samples init;
    double loadedMegabytes = 0;
    double connectedMegabytes = 0;
    if (!loadAndInit(self, bank, processRounds, &hostProcess, &opensslProcess)
        || !loadIntoRunningHosts(self, processRounds, &load, &init)
        || !addedMemory(self, &loadedMegabytes, &connectedMegabytes))
        return fail(QStringLiteral("loading the plugin or converting the certificate"));

    const Requests requests(bank);
    Samples kestroPos;
    Samples shellUser;
    if (!freshScans(FirstOperation(bank, requests), processRounds, &kestroPos, &shellUser))
        return fail(QStringLiteral("a first operation of kestro-pos scan or of the shell user's curl"));

    PluginHost host;
    if (!host.load(QStringLiteral(DEDURUR_PLUGIN_FILE)))
        return fail(host.errorString());
    Bench bench(bank, host.processing(), certificate, work.path());

    Comparison first(QStringLiteral("first operation on a new connection"));
    for (int i = 0; i < processRounds; ++i) {
        if (!bench.firstOperation(&first))
            return fail(QStringLiteral("a first operation on a new connection"));
    }

    int handshakes = 0;
    int operations = 0;
    QList<Comparison> kinds;
    for (const Kind &kind : bench.kinds())
        kinds.append(Comparison(kind.name));
    QList<Comparison> payments;
    for (const int n : qAsConst(sizes))
        payments.append(Comparison(QStringLiteral("payment (buyer's QR), N = %1").arg(n)));
    for (int r = 0; r < rounds; ++r) {
        const QList<Kind> all = bench.kinds();
        for (int k = 0; k < all.size(); ++k) {
            if (!bench.round(all.at(k), sizes.first(), r % 2, &kinds[k], &handshakes))
                return fail(QStringLiteral("an operation against the sandbox: ") + all.at(k).name);
            operations += sizes.first() + 1;
        }
        for (int i = 1; i < sizes.size(); ++i) {
            if (!bench.round(bench.payment(), sizes.at(i), r % 2, &payments[i], &handshakes))
                return fail(QStringLiteral("a payment of the long batch"));
            operations += sizes.at(i) + 1;
        }
    }
    payments[0] = kinds.at(2);
    payments[0].name = QStringLiteral("payment (buyer's QR), N = %1").arg(sizes.first());
    const double fewPeak = keptPeakMegabytes(self, sizes.first());
    const double manyPeak = keptPeakMegabytes(self, sizes.last());
    if (fewPeak < 0 || manyPeak < 0)
        return fail(QStringLiteral("the payments of a host measured for memory"));

    bool met = true;
    const auto check = [&met](double ratio, double target) { met = met && ratio <= target; };
    out() << "Kept connection through the loaded plugin, " << rounds
          << " interleaved rounds; per operation, median (min), plugin then curl;\n"
          << "curl = (run of N+1 operations - run of 1) / N, plugin = operations 2..N+1 in process\n";
    for (const Comparison &comparison : kinds + payments.mid(1)) {
        out() << comparisonLine(comparison.name + QStringLiteral(", wall"), comparison.plugin.wall,
                                comparison.curl.wall, keptWallTarget)
              << comparisonLine(comparison.name + QStringLiteral(", CPU"), comparison.plugin.cpu, comparison.curl.cpu,
                                keptCpuTarget);
        check(comparison.plugin.wall.median() / comparison.curl.wall.median(), keptWallTarget);
        check(comparison.plugin.cpu.median() / comparison.curl.cpu.median(), keptCpuTarget);
    }
    const double flatness = payments.last().plugin.cpu.median() / payments.first().plugin.cpu.median();
    const double memoryGrowth = manyPeak / fewPeak;
    check(memoryGrowth, flatMemoryTarget);
    out() << "  plugin CPU per payment at N = " << sizes.last() << " against N = " << sizes.first() << ": "
          << QString::number(flatness, 'f', 3) << '\n'
          << "  peak memory of a host making " << sizes.last() << " payments against " << sizes.first() << ": "
          << QString::number(manyPeak, 'f', 1) << " against " << QString::number(fewPeak, 'f', 1) << " MB, ratio "
          << QString::number(memoryGrowth, 'f', 3) << ", target <= " << flatMemoryTarget << ": "
          << verdict(memoryGrowth, flatMemoryTarget) << '\n'
          << "  TLS handshakes per operation (sandbox)      "
          << QString::number(double(handshakes) / operations, 'f', 5) << '\n';

    out() << "First operations, median (min) of " << processRounds << " interleaved rounds (ms):\n"
          << comparisonLine(QStringLiteral("new connection, wall (curl: run - bare curl)"), first.plugin.wall,
                            first.curl.wall, firstOperationTarget)
          << comparisonLine(QStringLiteral("new connection, CPU"), first.plugin.cpu, first.curl.cpu,
                            firstOperationTarget)
          << comparisonLine(QStringLiteral("kestro-pos scan / shell user's two curls"), kestroPos, shellUser,
                            freshScanTarget)
          << comparisonLine(QStringLiteral("bare host load + init / openssl pkcs12"), hostProcess, opensslProcess,
                            bareHostTarget);
    check(first.plugin.wall.median() / first.curl.wall.median(), firstOperationTarget);
    check(first.plugin.cpu.median() / first.curl.cpu.median(), firstOperationTarget);
    check(kestroPos.median() / shellUser.median(), freshScanTarget);
    check(hostProcess.median() / opensslProcess.median(), bareHostTarget);
    check(load.median(), loadTargetMilliseconds);
    check(qMax(loadedMegabytes, connectedMegabytes), memoryTargetMegabytes);
    out() << "  plugin loaded into a process holding Qt and the host's libraries: "
          << QString::number(load.median(), 'f', 2) << " ms (min " << QString::number(load.minimum(), 'f', 2)
          << "), target <= " << loadTargetMilliseconds << ": " << verdict(load.median(), loadTargetMilliseconds)
          << "; its init " << QString::number(init.median(), 'f', 2) << " ms (the openssl conversion)\n"
          << "  resident memory added by load + init        " << QString::number(loadedMegabytes, 'f', 2)
          << " MB, with the first connection " << QString::number(connectedMegabytes, 'f', 2) << " MB, target < "
          << memoryTargetMegabytes << ": " << verdict(qMax(loadedMegabytes, connectedMegabytes), memoryTargetMegabytes)
          << '\n'
          << "load average " << loadBefore << " before, " << loadAverage() << " after\n";
    out().flush();
    return met ? 0 : 2;
}
