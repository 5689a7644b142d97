// Bank operations (a token exchange, then a status request with that token)
// through RestClient in one process, against one curl process making the same
// requests in turn on one kept connection with the same CA and certificate
// arguments; wall and CPU time of both, the first operation's latency on a new
// connection, and the TLS handshakes the bank sandbox counts per operation.
//
//     bench_restclient [operations]
//
// Exits with 2 when a target is missed.

#include "banksandbox.h"
#include "curlbatch.h"
#include "restclient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

namespace {

const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString statusScope = QStringLiteral("https://api.sberbank.ru/qr/order.status");
const QString pemPassPhrase = QStringLiteral("pem pass phrase of the benchmark");
constexpr double cpuTarget = 0.9;
constexpr double wallTarget = 1.0;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString newRqUid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The two requests of one bank operation, as the bank client sends them.
class Operation
{
public:
    explicit Operation(const BankSandbox &bank) : m_bank(bank) {}

    BenchRequest tokenRequest() const
    {
        const QByteArray credentials = (m_bank.clientId() + QLatin1Char(':') + m_bank.clientSecret()).toUtf8();
        return {m_bank.url() + tokenPath,
                {{QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
                 {QStringLiteral("rquid"), newRqUid()},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()},
                 {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                 {QStringLiteral("accept"), QStringLiteral("application/json")}},
                "grant_type=client_credentials&scope=" + QUrl::toPercentEncoding(statusScope)};
    }

    BenchRequest statusRequest(const QString &token) const
    {
        const QString rqUid = newRqUid();
        const QJsonObject body = {
            {QStringLiteral("rq_uid"), rqUid},
            {QStringLiteral("rq_tm"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))},
            {QStringLiteral("order_id"), newRqUid()},
            {QStringLiteral("tid"), QStringLiteral("24601234")},
            {QStringLiteral("partner_order_number"), QStringLiteral("1")},
        };
        return {m_bank.url() + statusPath,
                {{QStringLiteral("content-type"), QStringLiteral("application/json")},
                 {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token},
                 {QStringLiteral("RqUID"), rqUid},
                 {QStringLiteral("accept"), QStringLiteral("application/json")},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()}},
                QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }

    // One request through a RestClient of its own, as the bank client sends each.
    static bool send(const BenchRequest &request, const QString &certificate, QJsonObject *reply = nullptr)
    {
        RestClient client;
        client.setTimeout(10);
        client.setCertificateFile(certificate);
        client.setCertificatePassPhrase(pemPassPhrase);
        const bool sent = client.post(QUrl(request.url), request.body, request.headers);
        if (reply)
            *reply = client.getResponseDocument().object();
        return sent;
    }

    QString token(const QString &certificate) const
    {
        QJsonObject reply;
        send(tokenRequest(), certificate, &reply);
        return reply.value(QStringLiteral("access_token")).toString();
    }

    // The requests are built beforehand, as curl's are; the token reply is read as the bank client reads it.
    static bool run(const BenchRequest &tokenRequest, BenchRequest statusRequest, const QString &certificate)
    {
        QJsonObject reply;
        if (!send(tokenRequest, certificate, &reply))
            return false;
        const QString token = reply.value(QStringLiteral("access_token")).toString();
        statusRequest.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + token);
        return !token.isEmpty() && send(statusRequest, certificate);
    }

private:
    const BankSandbox &m_bank;
};

bool convertToPem(const BankSandbox &bank, const QString &pem)
{
    QProcess openssl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P12_PASSWORD"), bank.p12Password());
    environment.insert(QStringLiteral("PEM_PASS_PHRASE"), pemPassPhrase);
    openssl.setProcessEnvironment(environment);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkcs12"), QStringLiteral("-in"), bank.clientP12(), QStringLiteral("-out"), pem,
                   QStringLiteral("-passin"), QStringLiteral("env:P12_PASSWORD"), QStringLiteral("-passout"),
                   QStringLiteral("env:PEM_PASS_PHRASE")});
    return openssl.waitForFinished() && openssl.exitCode() == 0;
}

struct Figures
{
    double wall = 0;
    double cpu = 0;
    double first = 0;
    int handshakes = 0;
};

// The operations through RestClient, on a connection pool that no earlier exchange warmed.
bool measureRestClient(const BankSandbox &bank, const QString &certificate, int operations, Figures *figures)
{
    const Operation operation(bank);
    QList<BenchRequest> tokenRequests;
    QList<BenchRequest> statusRequests;
    for (int i = 0; i < operations; ++i) {
        tokenRequests << operation.tokenRequest();
        statusRequests << operation.statusRequest(QString());
    }
    const int handshakesBefore = bank.handshakes();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < operations; ++i) {
        if (!Operation::run(tokenRequests.at(i), statusRequests.at(i), certificate))
            return false;
        if (i == 0)
            figures->first = timer.nsecsElapsed() / 1e6;
    }
    figures->wall = timer.nsecsElapsed() / 1e9;
    figures->cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    figures->handshakes = bank.handshakes() - handshakesBefore;
    return true;
}

// The same requests from one curl process; its tokens are fetched beforehand under another identity.
bool measureCurl(const BankSandbox &bank, const QString &certificate, const QString &tokenCertificate,
                 const QString &configPath, int operations, Figures *figures)
{
    const Operation operation(bank);
    QList<BenchRequest> requests;
    for (int i = 0; i < operations; ++i) {
        const QString token = operation.token(tokenCertificate);
        if (token.isEmpty())
            return false;
        requests << operation.tokenRequest() << operation.statusRequest(token);
    }
    const CurlBatch curl(bank.caBundle(), {certificate, QStringLiteral("PEM"), pemPassPhrase});
    if (!curl.write(configPath, requests))
        return false;
    const int handshakesBefore = bank.handshakes();
    const bool ran = CurlBatch::run(configPath, &figures->wall, &figures->cpu);
    figures->handshakes = bank.handshakes() - handshakesBefore;
    return ran;
}

QString ratio(double value, double reference, double target)
{
    return QString::number(value / reference, 'f', 3) + QStringLiteral(" (target <= ") + QString::number(target)
        + QLatin1Char(')');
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
    const int operations = qMax(1, application.arguments().value(1, QStringLiteral("300")).toInt());

    qputenv("no_proxy", "127.0.0.1,localhost");
    const BankSandbox bank;
    if (!bank.isRunning())
        return fail(QStringLiteral("the sandbox did not start: ") + bank.errorString());
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    QTemporaryDir directory;
    const QString certificate = directory.filePath(QStringLiteral("client.pem"));
    // A second file name is a second client identity, with connections of its own.
    const QString tokenCertificate = directory.filePath(QStringLiteral("tokens.pem"));
    if (!directory.isValid() || !convertToPem(bank, certificate) || !QFile::copy(certificate, tokenCertificate))
        return fail(QStringLiteral("could not prepare the certificates"));

    Figures restClient;
    Figures curl;
    if (!measureRestClient(bank, certificate, operations, &restClient))
        return fail(QStringLiteral("an operation through RestClient"));
    if (!measureCurl(bank, certificate, tokenCertificate, directory.filePath(QStringLiteral("curl.config")),
                     operations, &curl))
        return fail(QStringLiteral("the curl batch"));

    const auto perOperation = [operations](double seconds) {
        return QString::number(seconds * 1000 / operations, 'f', 3) + QStringLiteral(" ms");
    };
    out() << operations << " operations (token + status request), " << 2 * operations
          << " requests, one connection kept:\n"
          << "  RestClient wall " << perOperation(restClient.wall) << ", CPU " << perOperation(restClient.cpu)
          << " per operation\n"
          << "  curl       wall " << perOperation(curl.wall) << ", CPU " << perOperation(curl.cpu)
          << " per operation (one process, --config with next)\n"
          << "  wall ratio RestClient / curl  " << ratio(restClient.wall, curl.wall, wallTarget) << '\n'
          << "  CPU ratio RestClient / curl   " << ratio(restClient.cpu, curl.cpu, cpuTarget) << '\n'
          << "  first operation, new connection  " << QString::number(restClient.first, 'f', 2) << " ms\n"
          << "TLS handshakes counted by the sandbox:\n"
          << "  RestClient " << restClient.handshakes << " for " << operations << " operations ("
          << QString::number(double(restClient.handshakes) / operations, 'f', 4) << " per operation)\n"
          << "  curl       " << curl.handshakes << " for " << operations << " operations\n";
    out().flush();
    const bool met = restClient.wall <= wallTarget * curl.wall && restClient.cpu <= cpuTarget * curl.cpu
        && restClient.handshakes == 1;
    return met ? 0 : 2;
}
