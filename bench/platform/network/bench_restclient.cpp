// Bank operations (a token exchange, then a status request with that token)
// through RestClient alone, without the plugin's bank client, against curl
// making the same requests in turn on one kept connection with the same CA and
// certificate arguments. Neither side is charged what the other skips: curl's
// cost per operation is (a run of N+1 operations - a run of 1) / N, and
// RestClient's operations 2..N+1 are timed in this process. The rounds
// interleave both sides; each figure is the median (and minimum) over them.
//
//     bench_restclient [operations] [rounds]      (defaults 300 and 5)
//
// The figures have no target of their own: the targets of a kept connection are
// those of the whole operation through the loaded plugin (bench_kestropos). The
// exit status is 2 when an operation opened a connection of its own.

#include "banksandbox.h"
#include "curlbatch.h"
#include "restclient.h"
#include "samples.h"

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

// Milliseconds per operation of one side, over the rounds.
struct Side
{
    Samples wall;
    Samples cpu;
};

// Operations 2..n+1 of n+1 through RestClient, each operation built beforehand as curl's are.
bool measureRestClient(const BankSandbox &bank, const QString &certificate, int operations, Side *side)
{
    const Operation operation(bank);
    QList<BenchRequest> tokenRequests;
    QList<BenchRequest> statusRequests;
    for (int i = 0; i <= operations; ++i) {
        tokenRequests << operation.tokenRequest();
        statusRequests << operation.statusRequest(QString());
    }
    if (!Operation::run(tokenRequests.at(0), statusRequests.at(0), certificate))
        return false;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= operations; ++i) {
        if (!Operation::run(tokenRequests.at(i), statusRequests.at(i), certificate))
            return false;
    }
    side->wall.add(timer.nsecsElapsed() / 1e6 / operations);
    side->cpu.add((cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1000 / operations);
    return true;
}

// curl's runs of n+1 operations and of 1; its tokens are fetched beforehand under another identity.
bool measureCurl(const BankSandbox &bank, const QString &certificate, const QString &tokenCertificate,
                 const QString &configPath, int operations, Side *side)
{
    const Operation operation(bank);
    const QString token = operation.token(tokenCertificate);
    if (token.isEmpty())
        return false;
    QList<BenchRequest> requests;
    for (int i = 0; i <= operations; ++i)
        requests << operation.tokenRequest() << operation.statusRequest(token);
    const CurlBatch curl(bank.caBundle(), {certificate, QStringLiteral("PEM"), pemPassPhrase});
    const QString onePath = configPath + QStringLiteral(".one");
    if (!curl.write(configPath, requests) || !curl.write(onePath, requests.mid(0, 2)))
        return false;
    double manyWall = 0;
    double manyCpu = 0;
    double oneWall = 0;
    double oneCpu = 0;
    if (!CurlBatch::run(configPath, &manyWall, &manyCpu) || !CurlBatch::run(onePath, &oneWall, &oneCpu))
        return false;
    side->wall.add((manyWall - oneWall) * 1000 / operations);
    side->cpu.add((manyCpu - oneCpu) * 1000 / operations);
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
    const int operations = qMax(1, application.arguments().value(1, QStringLiteral("300")).toInt());
    const int rounds = qMax(1, application.arguments().value(2, QStringLiteral("5")).toInt());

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

    Side restClient;
    Side curl;
    const QString configPath = directory.filePath(QStringLiteral("curl.config"));
    const int handshakesBefore = bank.handshakes();
    for (int round = 0; round < rounds; ++round) {
        const bool curlFirst = round % 2;
        if (curlFirst && !measureCurl(bank, certificate, tokenCertificate, configPath, operations, &curl))
            return fail(QStringLiteral("the curl batch"));
        if (!measureRestClient(bank, certificate, operations, &restClient))
            return fail(QStringLiteral("an operation through RestClient"));
        if (!curlFirst && !measureCurl(bank, certificate, tokenCertificate, configPath, operations, &curl))
            return fail(QStringLiteral("the curl batch"));
    }
    // One per curl run and one for the tokens it is handed; what remains is RestClient's.
    const int ofRestClient = bank.handshakes() - handshakesBefore - 2 * rounds - 1;

    out() << operations << " operations (token + status request) through RestClient alone, " << rounds
          << " interleaved rounds; per operation, median (min), RestClient then curl;\n"
          << "curl = (run of N+1 operations - run of 1) / N, RestClient = operations 2..N+1 in process\n"
          << comparisonLine(QStringLiteral("wall"), restClient.wall, curl.wall, qInf())
          << comparisonLine(QStringLiteral("CPU"), restClient.cpu, curl.cpu, qInf())
          << "TLS handshakes of RestClient's " << rounds * (operations + 1) << " operations (sandbox): "
          << ofRestClient << ", target 1: " << verdict(ofRestClient, 1) << '\n';
    out().flush();
    return ofRestClient <= 1 ? 0 : 2;
}
