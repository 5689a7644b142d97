#include "host/exchangewatch.h"

#include "interface/bankapi.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// What the bank's gateway answers for a request it turns away before the bank's service sees it.
const QList<int> gatewayRefusals = {400, 401, 404, 405, 429};
// Of those, the ones that a wrong configuration (credentials, address) causes.
const QList<int> configurationRefusals = {400, 401, 404, 405};

// Failures of the exchange that the till itself must mend; a retry would fail the same way.
const QStringList localFailureKeys = {
    QStringLiteral("restClientCertificateError"), // the client certificate did not load: wrong password, no openssl
    QStringLiteral("restClientUnsupportedUrl"),   // the configured address is not HTTPS
    QStringLiteral("restClientCaBundleError"),    // the extra CA file cannot be read
    QStringLiteral("restClientInvalidHeader"),    // a configured value cannot travel in a header
};

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<ExchangeWatch::Exchange> &log()
{
    static QList<ExchangeWatch::Exchange> exchanges;
    return exchanges;
}

// The host's HTTP client, noting each exchange as it ends.
class WatchedRestClient : public RestClient
{
public:
    bool post(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers) override
    {
        const bool ok = RestClient::post(url, data, headers);
        ExchangeWatch::Exchange exchange;
        exchange.path = url.path();
        exchange.sent = isRequestSent();
        exchange.httpStatus = getHttpStatus();
        exchange.errorCode = getErrorCode();
        exchange.message = getErrorMessage();
        const QMutexLocker locker(&logMutex());
        log().append(exchange);
        return ok;
    }
};

QString nameOf(const ExchangeWatch::Exchange &exchange)
{
    return exchange.path.endsWith(BankApi::tokenPath) ? QStringLiteral("the token request")
                                                      : QStringLiteral("the request to %1").arg(exchange.path);
}

} // namespace

ExchangeWatch::ExchangeWatch() : m_previous(MockFactory<RestClient>::creator)
{
    MockFactory<RestClient>::creator = [] { return QSharedPointer<RestClient>(new WatchedRestClient); };
}

ExchangeWatch::~ExchangeWatch()
{
    MockFactory<RestClient>::creator = m_previous;
}

int ExchangeWatch::count()
{
    const QMutexLocker locker(&logMutex());
    return log().size();
}

QList<ExchangeWatch::Exchange> ExchangeWatch::since(int mark)
{
    const QMutexLocker locker(&logMutex());
    return log().mid(mark);
}

std::optional<ExchangeWatch::NothingDone> ExchangeWatch::nothingDone(const QList<Exchange> &exchanges,
                                                                     const QString &operationPath)
{
    const auto own = std::find_if(exchanges.crbegin(), exchanges.crend(),
                                  [&](const Exchange &exchange) { return exchange.path.endsWith(operationPath); });
    if (own != exchanges.crend() && own->sent && !gatewayRefusals.contains(own->httpStatus))
        return std::nullopt;
    // Without a watch there is no evidence: the request may have gone out.
    if (exchanges.isEmpty())
        return std::nullopt;

    // The operation's own request, or the exchange before it that failed and kept it from going out.
    const Exchange &failed = own != exchanges.crend() ? *own : exchanges.last();
    if (failed.errorCode == 0)
        return NothingDone{QStringLiteral("the payment system did not send the operation's request after %1")
                               .arg(nameOf(failed)),
                           false};
    if (failed.errorCode == failed.httpStatus)
        return NothingDone{QStringLiteral("%1 was refused with HTTP status %2").arg(nameOf(failed)).arg(failed.httpStatus),
                           configurationRefusals.contains(failed.httpStatus)};
    return NothingDone{QStringLiteral("%1: %2").arg(nameOf(failed), failed.message.ru()),
                       isLocalFailure(failed.message.key())};
}

bool ExchangeWatch::isLocalFailure(const QString &messageKey)
{
    return localFailureKeys.contains(messageKey);
}
