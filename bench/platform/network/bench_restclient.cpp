// Wall time of a token exchange followed by one request through RestClient,
// against the curl tool doing the same two requests in one invocation, and the
// TLS handshakes the bank sandbox counts for consecutive token+request pairs.
//
//     bench_restclient [repetitions]
//
// Exits with 2 when a target is missed.

#include "banksandbox.h"
#include "restclient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString statusScope = QStringLiteral("https://api.sberbank.ru/qr/order.status");
const QString pemPassPhrase = QStringLiteral("pem pass phrase of the benchmark");
const char systemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString newRqUid()
{
    return QUuid::createUuid().toString().remove(QRegularExpression(QStringLiteral("[{}-]"))).toLower();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Request
{
    QString path;
    QHash<QString, QString> headers;
    QByteArray body;
};

// The two requests of one bank operation, as the bank client sends them.
class Pair
{
public:
    Pair(const BankSandbox &bank, const QString &certificate) : m_bank(bank), m_certificate(certificate) {}

    Request tokenRequest() const
    {
        const QByteArray credentials = (m_bank.clientId() + QLatin1Char(':') + m_bank.clientSecret()).toUtf8();
        return {tokenPath,
                {{QStringLiteral("authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials.toBase64())},
                 {QStringLiteral("rquid"), newRqUid()},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()},
                 {QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                 {QStringLiteral("accept"), QStringLiteral("application/json")}},
                "grant_type=client_credentials&scope=" + QUrl::toPercentEncoding(statusScope)};
    }

    Request statusRequest(const QString &token) const
    {
        const QString rqUid = newRqUid();
        const QJsonObject body = {
            {QStringLiteral("rq_uid"), rqUid},
            {QStringLiteral("rq_tm"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))},
            {QStringLiteral("order_id"), newRqUid()},
            {QStringLiteral("tid"), QStringLiteral("24601234")},
            {QStringLiteral("partner_order_number"), QStringLiteral("1")},
        };
        return {statusPath,
                {{QStringLiteral("content-type"), QStringLiteral("application/json")},
                 {QStringLiteral("authorization"), QStringLiteral("Bearer ") + token},
                 {QStringLiteral("RqUID"), rqUid},
                 {QStringLiteral("accept"), QStringLiteral("application/json")},
                 {QStringLiteral("x-ibm-client-id"), m_bank.clientId()}},
                QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }

    // Sends one request through a RestClient of its own, as the bank client does.
    bool send(const Request &request, QJsonObject *reply = nullptr) const
    {
        RestClient client;
        client.setTimeout(10);
        client.setCertificateFile(m_certificate);
        client.setCertificatePassPhrase(pemPassPhrase);
        const bool sent = client.post(QUrl(m_bank.url() + request.path), request.body, request.headers);
        if (reply)
            *reply = client.getResponseDocument().object();
        return sent;
    }

    QString token() const
    {
        QJsonObject reply;
        send(tokenRequest(), &reply);
        return reply.value(QStringLiteral("access_token")).toString();
    }

    bool run() const
    {
        const QString token = this->token();
        return !token.isEmpty() && send(statusRequest(token));
    }

private:
    const BankSandbox &m_bank;
    const QString m_certificate;
};

// The curl tool doing both requests in one invocation; its second request
// carries a token obtained beforehand, since curl cannot take it from the first answer.
class CurlPair
{
public:
    CurlPair(const BankSandbox &bank, const Pair &pair, const QString &certificate, const QString &caBundle)
        : m_bank(bank), m_pair(pair), m_certificate(certificate), m_caBundle(caBundle)
    {
    }

    bool run(const QString &token) const
    {
        QStringList arguments = options(m_pair.tokenRequest());
        arguments << QStringLiteral("--next") << options(m_pair.statusRequest(token));
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        return curl.waitForFinished(30000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    }

private:
    QStringList options(const Request &request) const
    {
        QStringList options = {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                               QStringLiteral("--fail"), QStringLiteral("--http1.1"),
                               QStringLiteral("--output"), QStringLiteral("/dev/null"),
                               QStringLiteral("--cacert"), m_caBundle,
                               QStringLiteral("--cert"), m_certificate,
                               QStringLiteral("--cert-type"), QStringLiteral("PEM"),
                               QStringLiteral("--pass"), pemPassPhrase,
                               QStringLiteral("--data-binary"), QString::fromUtf8(request.body)};
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            options << QStringLiteral("--header") << it.key() + QStringLiteral(": ") + it.value();
        for (const char *suppressed : {"Accept:", "Expect:", "User-Agent:"})
            options << QStringLiteral("--header") << QString::fromLatin1(suppressed);
        options << m_bank.url() + request.path;
        return options;
    }

    const BankSandbox &m_bank;
    const Pair &m_pair;
    const QString m_certificate;
    const QString m_caBundle;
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

// The system's CA certificates and the sandbox's, what RestClient trusts, for curl.
bool writeCombinedBundle(const BankSandbox &bank, const QString &path)
{
    QFile system(QString::fromLatin1(systemCaBundle));
    QFile sandbox(bank.caBundle());
    QFile combined(path);
    if (!sandbox.open(QIODevice::ReadOnly) || !combined.open(QIODevice::WriteOnly))
        return false;
    if (system.open(QIODevice::ReadOnly))
        combined.write(system.readAll() + '\n');
    combined.write(sandbox.readAll());
    return true;
}

int handshakesFor(int pairs, const QString &certificate)
{
    const BankSandbox bank;
    if (!bank.isRunning())
        return -1;
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    const Pair pair(bank, certificate);
    for (int i = 0; i < pairs; ++i) {
        if (!pair.run())
            return -1;
    }
    return bank.handshakes();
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
    const int repetitions = qMax(1, application.arguments().value(1, QStringLiteral("20")).toInt());

    qputenv("no_proxy", "127.0.0.1,localhost");
    const BankSandbox bank;
    if (!bank.isRunning())
        return fail(QStringLiteral("the sandbox did not start: ") + bank.errorString());
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    QTemporaryDir directory;
    const QString certificate = directory.filePath(QStringLiteral("client.pem"));
    const QString caBundle = directory.filePath(QStringLiteral("ca-bundle.pem"));
    if (!directory.isValid() || !convertToPem(bank, certificate) || !writeCombinedBundle(bank, caBundle))
        return fail(QStringLiteral("could not prepare the certificates"));

    const Pair pair(bank, certificate);
    const CurlPair curlPair(bank, pair, certificate, caBundle);
    QElapsedTimer timer;
    timer.start();
    if (!pair.run())
        return fail(QStringLiteral("the first RestClient pair"));
    const double firstPair = timer.nsecsElapsed() / 1e6;

    std::vector<double> restClientTimes;
    std::vector<double> curlTimes;
    for (int i = 0; i < repetitions; ++i) {
        timer.restart();
        if (!pair.run())
            return fail(QStringLiteral("a RestClient pair"));
        restClientTimes.push_back(timer.nsecsElapsed() / 1e6);

        const QString token = pair.token();
        timer.restart();
        if (!curlPair.run(token))
            return fail(QStringLiteral("a curl pair"));
        curlTimes.push_back(timer.nsecsElapsed() / 1e6);
    }

    const double restClient = median(restClientTimes);
    const double curl = median(curlTimes);
    out() << "token + request pair, median of " << repetitions << " repetitions, side by side:\n"
          << "  RestClient, connection kept        " << QString::number(restClient, 'f', 2) << " ms\n"
          << "  RestClient, first (new connection) " << QString::number(firstPair, 'f', 2) << " ms\n"
          << "  curl --next, one invocation        " << QString::number(curl, 'f', 2) << " ms\n"
          << "  ratio RestClient / curl            " << QString::number(restClient / curl, 'f', 3)
          << " (target <= 1.0)\n"
          << "  ratio first pair / curl            " << QString::number(firstPair / curl, 'f', 3) << "\n";

    const int one = handshakesFor(1, certificate);
    const int fifty = handshakesFor(50, certificate);
    out() << "TLS handshakes counted by the sandbox:\n"
          << "  1 pair    " << one << " (target 1)\n"
          << "  50 pairs  " << fifty << " (target 1: none after the first)\n";
    out().flush();
    return one == 1 && fifty == 1 && restClient <= curl ? 0 : 2;
}
