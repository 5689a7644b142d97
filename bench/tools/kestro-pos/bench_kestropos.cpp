// The host's operations through the loaded plugin against the bank sandbox,
// side by side with one curl process per operation kind making the same HTTP
// exchanges in turn on one kept connection (wall and CPU time); the first
// operation of a fresh `kestro-pos scan` process against a shell user's two
// fresh curl processes reading the same PKCS#12 file; load and init of the
// plugin as a whole process against a bare `openssl pkcs12` process; the
// resident memory that load, init and the first connection add; and the TLS
// handshakes per operation that the sandbox counts.
//
//     bench_kestropos [operations of each kind]
//
// Exits with 2 when a target is missed.

#include "banksandbox.h"
#include "bank/certificateconverter.h"
#include "configroot.h"
#include "currenttime.h"
#include "curlbatch.h"
#include "host/pluginhost.h"
#include "hostrequest.h"
#include "processing/abstractpaymentprocessing.h"
#include "restclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <vector>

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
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

class Curl
{
public:
    Curl(const BankSandbox &bank, const CertificateConverter &certificate) : m_bank(bank), m_certificate(certificate) {}

    // One curl process making every request of the batch on one kept connection.
    bool run(const QList<Request> &requests, const QString &configPath, double *wallSeconds, double *cpu) const
    {
        QList<BenchRequest> batch;
        for (const Request &request : requests)
            batch.append({m_bank.url() + request.path, request.headers, request.body});
        const CurlBatch curl(m_bank.caBundle(), {m_certificate.pemPath(), QStringLiteral("PEM"), m_certificate.passPhrase()});
        return curl.write(configPath, batch) && CurlBatch::run(configPath, wallSeconds, cpu);
    }

    // A token through RestClient, for the requests that curl cannot chain to its own token reply.
    QString token(const Request &request) const
    {
        RestClient client;
        client.setCertificateFile(m_certificate.pemPath());
        client.setCertificatePassPhrase(m_certificate.passPhrase());
        client.post(QUrl(m_bank.url() + request.path), request.body, request.headers);
        return client.getResponseDocument().object().value(QStringLiteral("access_token")).toString();
    }

private:
    const BankSandbox &m_bank;
    const CertificateConverter &m_certificate;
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

// Per operation, in milliseconds.
struct Figure
{
    QString name;
    double pluginWall = 0;
    double curlWall = 0;
    double pluginCpu = 0;
    double curlCpu = 0;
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
          const QString &configPath)
        : m_bank(bank), m_processing(processing), m_requests(bank), m_curl(bank, certificate), m_configPath(configPath)
    {
    }

    bool operations(int repetitions, QList<Figure> *figures, double *handshakesPerOperation)
    {
        int handshakes = 0;
        for (const Kind &kind : kinds()) {
            Figure figure{kind.name};
            if (!measure(kind, repetitions, &figure, &handshakes))
                return false;
            figures->append(figure);
        }
        *handshakesPerOperation = double(handshakes) / (figures->size() * repetitions);
        return true;
    }

private:
    // The plugin's operations of one kind back to back, as curl makes its requests.
    bool measure(const Kind &kind, int repetitions, Figure *figure, int *handshakes) const
    {
        for (int i = 0; i < repetitions; ++i) {
            if (kind.prepare && !kind.prepare(i))
                return false;
        }
        const int handshakesBefore = m_bank.handshakes();
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < repetitions; ++i) {
            if (!kind.operation(i).isSuccess())
                return false;
        }
        const double wall = timer.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        *handshakes += m_bank.handshakes() - handshakesBefore;

        QList<Request> requests;
        for (int i = 0; i < repetitions; ++i)
            requests += kind.curlRequests(i);
        double curlWall = 0;
        double curlCpu = 0;
        if (!m_curl.run(requests, m_configPath, &curlWall, &curlCpu))
            return false;
        const double perOperation = 1000.0 / repetitions;
        figure->pluginWall = wall * perOperation;
        figure->curlWall = curlWall * perOperation;
        figure->pluginCpu = cpu * perOperation;
        figure->curlCpu = curlCpu * perOperation;
        return true;
    }

    QList<Kind> kinds()
    {
        return {{QStringLiteral("demandQRCode"), nullptr,
                 [this](int) { return m_processing->demandQRCode(request(1)); },
                 [this](int) { return creationRequests(); }},
                {QStringLiteral("getPaymentByQRCodeStatus"), [this](int i) { return preparePaidOrder(i); },
                 [this](int i) { return m_processing->getPaymentByQRCodeStatus(m_paidOrders.at(i)); },
                 [this](int i) { return statusRequests(m_paidOrders.at(i)); }},
                {QStringLiteral("payment (buyer's QR)"), nullptr,
                 [this](int) { return m_processing->payment(buyerPayment()); },
                 [this](int) { return payRequests(); }},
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

    QList<Request> creationRequests() const
    {
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.create")));
        const QJsonObject body{{QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("member_id"), member},
                               {QStringLiteral("order_number"), QStringLiteral("%1").arg(rqUid()).left(36)},
                               {QStringLiteral("order_create_date"), now()},
                               {QStringLiteral("order_params_type"), QJsonArray()},
                               {QStringLiteral("order_sum"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")},
                               {QStringLiteral("sbp_member_id"), QStringLiteral("100000000111")}};
        return {m_requests.token(QStringLiteral("/qr/order.create")),
                m_requests.api(QStringLiteral("/qr/order/v3/creation"), token, body)};
    }

    QList<Request> statusRequests(const QString &orderId) const
    {
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.status")));
        return {m_requests.token(QStringLiteral("/qr/order.status")), statusRequest(token, orderId)};
    }

    QList<Request> payRequests() const
    {
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.pay")));
        const QJsonObject body{{QStringLiteral("member_id"), member},
                               {QStringLiteral("partner_order_number"), rqUid()},
                               {QStringLiteral("tid"), QStringLiteral("87988606")},
                               {QStringLiteral("id_qr"), QStringLiteral("19881886")},
                               {QStringLiteral("pay_load"), QStringLiteral("buyer")},
                               {QStringLiteral("amount"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")}};
        return {m_requests.token(QStringLiteral("/qr/order.pay")),
                m_requests.api(QStringLiteral("/qr/v1/pay"), token, body)};
    }

    // A cancellation or return of a payment of its own: cancel, then one status that shows the refund.
    QList<Request> reversalRequests() const
    {
        const QJsonObject reference = composite(m_processing->payment(buyerPayment()));
        const QString cancelToken = m_curl.token(m_requests.token(QStringLiteral("/qr/order.cancel")));
        const QString statusToken = m_curl.token(m_requests.token(QStringLiteral("/qr/order.status")));
        const QString orderId = reference.value(QStringLiteral("order_id")).toString();
        const QJsonObject body{{QStringLiteral("order_id"), orderId},
                               {QStringLiteral("operation_id"), reference.value(QStringLiteral("operation_id"))},
                               {QStringLiteral("auth_code"), reference.value(QStringLiteral("auth_code"))},
                               {QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("cancel_operation_sum"), amount},
                               {QStringLiteral("operation_currency"), QStringLiteral("643")},
                               {QStringLiteral("tid"), terminal}};
        return {m_requests.token(QStringLiteral("/qr/order.cancel")),
                m_requests.api(QStringLiteral("/qr/order/v3/cancel"), cancelToken, body),
                m_requests.token(QStringLiteral("/qr/order.status")), statusRequest(statusToken, orderId)};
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
    const Curl m_curl;
    const QString m_configPath;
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
bool loadAndInit(const QString &self, const BankSandbox &bank, int repetitions, double *host, double *openssl)
{
    QTemporaryDir directory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("IN"), bank.p12Password());
    environment.insert(QStringLiteral("OUT"), QStringLiteral("bench pass phrase"));
    std::vector<double> hostTimes;
    std::vector<double> opensslTimes;
    for (int i = 0; i < repetitions; ++i) {
        hostTimes.push_back(processMilliseconds(self, {QStringLiteral("--bare-host")}));
        opensslTimes.push_back(processMilliseconds(
            QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-in"), bank.clientP12(), QStringLiteral("-out"),
             directory.filePath(QStringLiteral("%1.pem").arg(i)), QStringLiteral("-passin"), QStringLiteral("env:IN"),
             QStringLiteral("-passout"), QStringLiteral("env:OUT")},
            environment));
        if (hostTimes.back() < 0 || opensslTimes.back() < 0)
            return false;
    }
    *host = median(hostTimes);
    *openssl = median(opensslTimes);
    return true;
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

bool firstOperations(const FirstOperation &first, int repetitions, double *kestroPos, double *shellUser)
{
    std::vector<double> kestroPosTimes;
    std::vector<double> shellUserTimes;
    for (int i = 0; i < repetitions; ++i) {
        kestroPosTimes.push_back(first.kestroPos());
        shellUserTimes.push_back(first.shellUser());
        if (kestroPosTimes.back() < 0 || shellUserTimes.back() < 0)
            return false;
    }
    *kestroPos = median(kestroPosTimes);
    *shellUser = median(shellUserTimes);
    return true;
}

QString ratioLine(const QString &name, double value, double reference, double target)
{
    return QStringLiteral("  %1 %2 %3  ratio %4 (target <= %5)\n")
        .arg(name.leftJustified(44), QString::number(value, 'f', 2).rightJustified(9),
             QString::number(reference, 'f', 2).rightJustified(9), QString::number(value / reference, 'f', 3),
             QString::number(target));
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
    const QString mode = application.arguments().value(1);
    if (mode == QLatin1String("--bare-host") || mode == QLatin1String("--memory"))
        return bareHost(QStringLiteral(DEDURUR_PLUGIN_FILE), mode == QLatin1String("--memory"));
    // Enough operations of each kind that curl's own process start weighs little in its batch.
    const int repetitions = qMax(1, mode.isEmpty() ? 100 : mode.toInt());
    const int processRuns = qBound(5, repetitions / 5, 20);

    qputenv("no_proxy", "127.0.0.1,localhost");
    const BankSandbox bank;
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

    double hostProcess = 0;
    double opensslProcess = 0;
    double loadedMegabytes = 0;
    double connectedMegabytes = 0;
    const QString self = application.applicationFilePath();
    if (!loadAndInit(self, bank, processRuns, &hostProcess, &opensslProcess)
        || !addedMemory(self, &loadedMegabytes, &connectedMegabytes))
        return fail(QStringLiteral("loading the plugin or converting the certificate"));

    const Requests requests(bank);
    double kestroPos = 0;
    double shellUser = 0;
    if (!firstOperations(FirstOperation(bank, requests), processRuns, &kestroPos, &shellUser))
        return fail(QStringLiteral("a first operation of kestro-pos scan or of the shell user's curl"));

    PluginHost host;
    if (!host.load(QStringLiteral(DEDURUR_PLUGIN_FILE)))
        return fail(host.errorString());
    QList<Figure> figures;
    double handshakesPerOperation = 0;
    Bench bench(bank, host.processing(), certificate, work.filePath(QStringLiteral("curl.config")));
    if (!bench.operations(repetitions, &figures, &handshakesPerOperation))
        return fail(QStringLiteral("an operation against the sandbox"));

    bool met = loadedMegabytes < 10 && connectedMegabytes < 10;
    out() << repetitions << " operations of each kind in one process; curl: one process per kind, one connection kept\n"
          << "  per operation (ms)                              plugin     curl\n";
    for (const Figure &figure : figures) {
        met = met && figure.pluginWall <= figure.curlWall && figure.pluginCpu <= 0.9 * figure.curlCpu;
        out() << ratioLine(figure.name + QStringLiteral(", wall"), figure.pluginWall, figure.curlWall, 1.0)
              << ratioLine(figure.name + QStringLiteral(", CPU"), figure.pluginCpu, figure.curlCpu, 0.9);
    }
    met = met && kestroPos <= 0.75 * shellUser && hostProcess <= 1.2 * opensslProcess;
    out() << "fresh processes, median of " << processRuns << " paired runs (ms):\n"
          << ratioLine(QStringLiteral("kestro-pos scan / shell user's two curls"), kestroPos, shellUser, 0.75)
          << ratioLine(QStringLiteral("bare host load + init / openssl pkcs12"), hostProcess, opensslProcess, 1.2)
          << "  resident memory added by load + init        " << QString::number(loadedMegabytes, 'f', 2)
          << " MB, with the first connection " << QString::number(connectedMegabytes, 'f', 2) << " MB (target < 10)\n"
          << "  TLS handshakes per operation (sandbox)      " << QString::number(handshakesPerOperation, 'f', 3) << '\n';
    out().flush();
    return met ? 0 : 2;
}
