// The host's operations through the loaded plugin against the bank sandbox,
// side by side with the curl tool making the same HTTP exchanges in one
// invocation each; the plugin's load and init against a bare openssl pkcs12
// run; and the resident memory that loading and initialising the plugin adds.
//
//     bench_kestropos [repetitions]
//
// Exits with 2 when a target is missed.

#include "banksandbox.h"
#include "bank/certificateconverter.h"
#include "configroot.h"
#include "currenttime.h"
#include "host/pluginhost.h"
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

    bool run(const QList<Request> &requests) const
    {
        QStringList arguments;
        for (const Request &request : requests) {
            if (!arguments.isEmpty())
                arguments << QStringLiteral("--next");
            arguments << options(request);
        }
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        return curl.waitForFinished(30000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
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
    QStringList options(const Request &request) const
    {
        QStringList options = {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                               QStringLiteral("--http1.1"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
                               QStringLiteral("--cacert"), m_bank.caBundle(),
                               QStringLiteral("--cert"), m_certificate.pemPath(),
                               QStringLiteral("--cert-type"), QStringLiteral("PEM"),
                               QStringLiteral("--pass"), m_certificate.passPhrase(),
                               QStringLiteral("--data-binary"), QString::fromUtf8(request.body)};
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            options << QStringLiteral("--header") << it.key() + QStringLiteral(": ") + it.value();
        for (const char *suppressed : {"Expect:", "User-Agent:"})
            options << QStringLiteral("--header") << QString::fromLatin1(suppressed);
        options << m_bank.url() + request.path;
        return options;
    }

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
    static int documents = 0;
    PaymentProcessingRequest request;
    request.setRequestType(type);
    request.setAmount(amount);
    request.setRrn(rrn);
    request.setCardNumber(payload);
    request.setDocumentId(QString::number(++documents));
    request.setDateTime(QDateTime::currentDateTime());
    return request;
}

QJsonObject composite(const PaymentProcessingAnswer &answer)
{
    return QJsonDocument::fromJson(answer.getRRN().toUtf8()).object();
}

// Child mode: load and initialise the plugin once, report time and resident memory.
int loadOnce(const QString &pluginPath)
{
    const qint64 before = residentKilobytes();
    QElapsedTimer timer;
    timer.start();
    PluginHost host;
    if (!host.load(pluginPath))
        return 1;
    const double milliseconds = timer.nsecsElapsed() / 1e6;
    const qint64 after = residentKilobytes();
    out() << QJsonDocument(QJsonObject{{QStringLiteral("ms"), milliseconds},
                                       {QStringLiteral("addedKb"), after - before}})
                 .toJson(QJsonDocument::Compact)
          << '\n';
    out().flush();
    return 0;
}

struct Figure
{
    QString name;
    double plugin = 0;
    double reference = 0;
    double target = 1.0;
};

struct Measured
{
    std::vector<double> plugin;
    std::vector<double> curl;
};

class Bench
{
public:
    Bench(const BankSandbox &bank, AbstractPaymentProcessing *processing, const CertificateConverter &certificate)
        : m_bank(bank), m_processing(processing), m_requests(bank), m_curl(bank, certificate)
    {
    }

    bool operations(int repetitions, QList<Figure> *figures)
    {
        Measured demand, status, pay, cancel, refund;
        for (int i = 0; i < repetitions; ++i) {
            if (!demandQrCode(&demand) || !paymentStatus(&status) || !payment(&pay)
                || !reversal(&cancel, PaymentProcessingRequest::Payment) || !reversal(&refund, PaymentProcessingRequest::Return))
                return false;
        }
        for (const auto &[name, measured] : {std::pair<QString, Measured *>{QStringLiteral("demandQRCode"), &demand},
                                             {QStringLiteral("getPaymentByQRCodeStatus"), &status},
                                             {QStringLiteral("payment (buyer's QR)"), &pay},
                                             {QStringLiteral("cancel"), &cancel},
                                             {QStringLiteral("payment (return)"), &refund}})
            figures->append({name, median(measured->plugin), median(measured->curl)});
        return true;
    }

private:
    bool demandQrCode(Measured *measured)
    {
        const auto [answer, milliseconds] = timed([&] { return m_processing->demandQRCode(request(1)); });
        measured->plugin.push_back(milliseconds);
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.create")));
        const QJsonObject body{{QStringLiteral("id_qr"), terminal},
                               {QStringLiteral("member_id"), member},
                               {QStringLiteral("order_number"), QStringLiteral("%1").arg(rqUid()).left(36)},
                               {QStringLiteral("order_create_date"), now()},
                               {QStringLiteral("order_params_type"), QJsonArray()},
                               {QStringLiteral("order_sum"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")},
                               {QStringLiteral("sbp_member_id"), QStringLiteral("100000000111")}};
        return answer.isSuccess()
            && curl(measured, {m_requests.token(QStringLiteral("/qr/order.create")),
                               m_requests.api(QStringLiteral("/qr/order/v3/creation"), token, body)});
    }

    bool paymentStatus(Measured *measured)
    {
        const PaymentProcessingAnswer demand = m_processing->demandQRCode(request(1));
        if (!m_bank.pay(demand.getRRN()))
            return false;
        const auto [answer, milliseconds] =
            timed([&] { return m_processing->getPaymentByQRCodeStatus(demand.getRRN()); });
        measured->plugin.push_back(milliseconds);
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.status")));
        return answer.isSuccess() && curl(measured, {m_requests.token(QStringLiteral("/qr/order.status")), statusRequest(token, demand.getRRN())});
    }

    bool payment(Measured *measured)
    {
        const auto [answer, milliseconds] = timed([&] { return m_processing->payment(request(1, QString(), QStringLiteral("buyer"))); });
        measured->plugin.push_back(milliseconds);
        const QString token = m_curl.token(m_requests.token(QStringLiteral("/qr/order.pay")));
        const QJsonObject body{{QStringLiteral("member_id"), member},
                               {QStringLiteral("partner_order_number"), rqUid()},
                               {QStringLiteral("tid"), QStringLiteral("87988606")},
                               {QStringLiteral("id_qr"), QStringLiteral("19881886")},
                               {QStringLiteral("pay_load"), QStringLiteral("buyer")},
                               {QStringLiteral("amount"), amount},
                               {QStringLiteral("currency"), QStringLiteral("643")}};
        return answer.isSuccess()
            && curl(measured, {m_requests.token(QStringLiteral("/qr/order.pay")),
                               m_requests.api(QStringLiteral("/qr/v1/pay"), token, body)});
    }

    // A cancellation or return: cancel, then one status that shows the refund.
    bool reversal(Measured *measured, int type)
    {
        const PaymentProcessingAnswer paid = m_processing->payment(request(1, QString(), QStringLiteral("buyer")));
        const auto [answer, milliseconds] = timed([&] {
            return type == PaymentProcessingRequest::Payment ? m_processing->cancel(request(type, paid.getRRN()))
                                                             : m_processing->payment(request(type, paid.getRRN()));
        });
        measured->plugin.push_back(milliseconds);

        const QJsonObject reference = composite(m_processing->payment(request(1, QString(), QStringLiteral("buyer"))));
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
        return answer.isSuccess()
            && curl(measured, {m_requests.token(QStringLiteral("/qr/order.cancel")),
                               m_requests.api(QStringLiteral("/qr/order/v3/cancel"), cancelToken, body),
                               m_requests.token(QStringLiteral("/qr/order.status")), statusRequest(statusToken, orderId)});
    }

    Request statusRequest(const QString &token, const QString &orderId) const
    {
        return m_requests.api(QStringLiteral("/qr/order/v3/status"), token,
                              {{QStringLiteral("order_id"), orderId},
                               {QStringLiteral("tid"), terminal},
                               {QStringLiteral("partner_order_number"), QString()}});
    }

    bool curl(Measured *measured, const QList<Request> &requests)
    {
        QElapsedTimer timer;
        timer.start();
        const bool ok = m_curl.run(requests);
        measured->curl.push_back(timer.nsecsElapsed() / 1e6);
        return ok;
    }

    static std::pair<PaymentProcessingAnswer, double> timed(const std::function<PaymentProcessingAnswer()> &operation)
    {
        QElapsedTimer timer;
        timer.start();
        const PaymentProcessingAnswer answer = operation();
        return {answer, timer.nsecsElapsed() / 1e6};
    }

    const BankSandbox &m_bank;
    AbstractPaymentProcessing *const m_processing;
    const Requests m_requests;
    const Curl m_curl;
};

bool loadAndInit(const QString &self, int repetitions, Figure *time, double *addedMegabytes)
{
    std::vector<double> milliseconds;
    std::vector<double> added;
    for (int i = 0; i < repetitions; ++i) {
        QProcess child;
        child.start(self, {QStringLiteral("--load-once")});
        if (!child.waitForFinished(60000) || child.exitCode() != 0)
            return false;
        const QJsonObject figures = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed()).object();
        milliseconds.push_back(figures.value(QStringLiteral("ms")).toDouble());
        added.push_back(figures.value(QStringLiteral("addedKb")).toDouble() / 1024);
    }
    time->plugin = median(milliseconds);
    *addedMegabytes = median(added);
    return true;
}

bool bareConversion(const BankSandbox &bank, int repetitions, Figure *time)
{
    std::vector<double> milliseconds;
    QTemporaryDir directory;
    for (int i = 0; i < repetitions; ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("IN"), bank.p12Password());
        environment.insert(QStringLiteral("OUT"), QStringLiteral("bench pass phrase"));
        QProcess openssl;
        openssl.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("pkcs12"), QStringLiteral("-in"), bank.clientP12(), QStringLiteral("-out"),
                       directory.filePath(QStringLiteral("%1.pem").arg(i)), QStringLiteral("-passin"),
                       QStringLiteral("env:IN"), QStringLiteral("-passout"), QStringLiteral("env:OUT")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return false;
        milliseconds.push_back(timer.nsecsElapsed() / 1e6);
    }
    time->reference = median(milliseconds);
    return true;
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
    if (application.arguments().value(1) == QLatin1String("--load-once"))
        return loadOnce(PluginHost::defaultPluginPath());
    const int repetitions = qMax(1, application.arguments().value(1, QStringLiteral("10")).toInt());

    qputenv("no_proxy", "127.0.0.1,localhost");
    const BankSandbox bank;
    if (!bank.isRunning())
        return fail(QStringLiteral("the sandbox did not start: ") + bank.errorString());
    const ConfigRoot root;
    QTemporaryDir queue;
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    qputenv("KESTRO_QUEUE_DB", QFile::encodeName(queue.filePath(QStringLiteral("queue.db"))));
    CertificateConverter certificate;
    if (!root.isValid() || !writeConfiguration(root, bank) || !certificate.convert(bank.clientP12(), bank.p12Password()))
        return fail(QStringLiteral("could not prepare the configuration and certificates"));

    Figure loading{QStringLiteral("plugin load + init / bare openssl pkcs12"), 0, 0, 1.1};
    double addedMegabytes = 0;
    if (!loadAndInit(application.applicationFilePath(), qMin(repetitions, 5), &loading, &addedMegabytes)
        || !bareConversion(bank, qMin(repetitions, 5), &loading))
        return fail(QStringLiteral("loading the plugin or converting the certificate"));

    PluginHost host;
    if (!host.load(PluginHost::defaultPluginPath()))
        return fail(host.errorString());
    QList<Figure> figures;
    Bench bench(bank, host.processing(), certificate);
    if (!bench.operations(repetitions, &figures))
        return fail(QStringLiteral("an operation against the sandbox"));
    figures.append(loading);

    bool met = addedMegabytes < 10;
    out() << "median of " << repetitions << " repetitions, side by side (ms):\n";
    for (const Figure &figure : figures) {
        const double ratio = figure.plugin / figure.reference;
        met = met && ratio <= figure.target;
        out() << "  " << figure.name.leftJustified(42) << QString::number(figure.plugin, 'f', 2).rightJustified(9)
              << QString::number(figure.reference, 'f', 2).rightJustified(9) << "  ratio "
              << QString::number(ratio, 'f', 3) << " (target <= " << figure.target << ")\n";
    }
    out() << "  resident memory added by load + init       " << QString::number(addedMegabytes, 'f', 2)
          << " MB (target < 10)\n";
    out().flush();
    return met ? 0 : 2;
}
