#include "restclient.h"

#include "log4qt/logger.h"
#include "mockfactory.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <curl/curl.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

// The library holds the process's one factory of HTTP clients, so that every module binds to it.
template class MockFactory<RestClient>;

namespace {

constexpr int defaultTimeoutSeconds = 10;
// The system's trust store as a folder of certificates named by subject hash:
// OpenSSL reads from it only the issuers a verification asks for, where a
// bundle file would be parsed whole for every new connection.
const char systemCaFolder[] = "/etc/ssl/certs";

tr::Tr transportError(const QString &reason)
{
    return tr::Tr(QStringLiteral("restClientTransportError"),
                  QString::fromUtf8("Ошибка соединения с сервером: %1").arg(reason));
}

tr::Tr timeoutError()
{
    return tr::Tr(QStringLiteral("restClientTimeout"),
                  QString::fromUtf8("Превышено время ожидания ответа сервера"));
}

tr::Tr httpError(int status)
{
    return tr::Tr(QStringLiteral("restClientHttpError"),
                  QString::fromUtf8("Сервер вернул ошибку HTTP %1").arg(status));
}

tr::Tr clientCertificateError(const QString &reason)
{
    return tr::Tr(QStringLiteral("restClientCertificateError"),
                  QString::fromUtf8("Не удалось загрузить сертификат клиента: %1").arg(reason));
}

tr::Tr serverCertificateError(const QString &reason)
{
    return tr::Tr(QStringLiteral("restClientServerCertificateError"),
                  QString::fromUtf8("Сертификат сервера не прошёл проверку: %1").arg(reason));
}

tr::Tr responseTooLargeError(qint64 limit)
{
    return tr::Tr(QStringLiteral("restClientResponseTooLarge"),
                  QString::fromUtf8("Ответ сервера длиннее %1 байт").arg(limit));
}

tr::Tr unsupportedUrlError(const QString &url)
{
    return tr::Tr(QStringLiteral("restClientUnsupportedUrl"),
                  QString::fromUtf8("Адрес сервера не является адресом HTTPS: %1").arg(url));
}

tr::Tr invalidHeaderError()
{
    return tr::Tr(QStringLiteral("restClientInvalidHeader"),
                  QString::fromUtf8("Недопустимое имя или значение заголовка запроса"));
}

tr::Tr caBundleError(const QString &path)
{
    return tr::Tr(QStringLiteral("restClientCaBundleError"),
                  QString::fromUtf8("Не удалось прочитать файл сертификатов УЦ: %1").arg(path));
}

tr::Tr abortedError()
{
    return tr::Tr(QStringLiteral("restClientAborted"), QString::fromUtf8("Обмен с сервером прерван по запросу"));
}

tr::Tr transferError(CURLcode code, const QString &reason)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return timeoutError();
    case CURLE_SSL_CERTPROBLEM:
        return clientCertificateError(reason);
    case CURLE_PEER_FAILED_VERIFICATION:
        return serverCertificateError(reason);
    case CURLE_SEND_FAIL_REWIND:
        return transportError(QString::fromUtf8("сервер закрыл соединение, не ответив на запрос"));
    default:
        return transportError(reason);
    }
}

// A password in the user info or a key in the query stays out of messages and log lines.
QString loggedUrl(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// A value the bank chose ends up in a log line: a hostile answer must not make it endless.
constexpr int maximumLoggedValueLength = 64;

QString loggedValue(const QJsonValue &value)
{
    QString text = value.isDouble() ? QString::number(value.toDouble(), 'g', 17) : value.toString();
    if (text.size() > maximumLoggedValueLength)
        text = text.left(maximumLoggedValueLength) + QStringLiteral("…");
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString requestIdOf(const QHash<QString, QString> &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(QLatin1String("RqUID"), Qt::CaseInsensitive) == 0)
            return loggedValue(it.value());
    }
    return loggedValue(QString());
}

// The bank's order named by the answer or, failing that, by the request.
QString orderIdOf(const QJsonObject &reply, const QByteArray &data)
{
    const QString key = QStringLiteral("order_id");
    if (reply.contains(key))
        return loggedValue(reply.value(key));
    return loggedValue(QJsonDocument::fromJson(data).object().value(key));
}

// The bank reports a refusal as a positive "error_code"; zeros and 130000 stand for a request carried out.
bool isBankRefusal(const QJsonValue &errorCode)
{
    bool isNumber = false;
    const qlonglong code = errorCode.toString().toLongLong(&isNumber);
    return isNumber && code > 0 && code != 130000;
}

// The descriptors open in the process, read from /proc.
std::set<int> openDescriptors()
{
    std::set<int> descriptors;
    DIR *const directory = opendir("/proc/self/fd");
    if (!directory)
        return descriptors;
    const int own = dirfd(directory);
    while (const dirent *entry = readdir(directory)) {
        char *end = nullptr;
        const long descriptor = strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && descriptor != own)
            descriptors.insert(int(descriptor));
    }
    closedir(directory);
    return descriptors;
}

bool isUnixStreamSocket(int descriptor)
{
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof(domain);
    const bool known = getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0;
    length = sizeof(type);
    return known && getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && domain == AF_UNIX
        && type == SOCK_STREAM;
}

/*
 * A multi handle to keep: libcurl opens the socket pair that wakes it without
 * close-on-exec, and a child that the process starts later must not inherit
 * it. The two sockets that appeared with the handle are marked; when what
 * appeared is not such a pair, nothing is marked and no handle is kept.
 */
CURLM *multiHandleClosedOnExec()
{
    const std::set<int> before = openDescriptors();
    CURLM *const multi = curl_multi_init();
    if (!multi)
        return nullptr;
    std::vector<int> added;
    for (const int descriptor : openDescriptors()) {
        if (!before.count(descriptor))
            added.push_back(descriptor);
    }
    const bool pair = added.size() == 2 && isUnixStreamSocket(added.front()) && isUnixStreamSocket(added.back());
    if (!added.empty() && !pair) {
        curl_multi_cleanup(multi);
        return nullptr;
    }
    for (const int descriptor : added)
        fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    return multi;
}

/*
 * The connections, TLS sessions and DNS answers kept for the transfers of one
 * client identity. libcurl cannot share its connection cache between transfers
 * that run at the same time in different threads, so the pool is leased to one
 * transfer at a time, and a transfer that finds it taken runs on a connection
 * of its own.
 */
class ConnectionPool
{
public:
    ConnectionPool()
    {
        CURLSH *share = curl_share_init();
        if (!share)
            return;
        const bool configured = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock) == CURLSHE_OK
                && curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock) == CURLSHE_OK
                && curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK
                && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK
                && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK
                && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        if (configured)
            m_share = share;
        else
            curl_share_cleanup(share);
    }

    ~ConnectionPool()
    {
        // A handle that holds the share would keep curl_share_cleanup() from freeing it.
        if (m_handle)
            curl_easy_cleanup(m_handle);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        if (m_share)
            curl_share_cleanup(m_share);
    }

    // False when another transfer holds the pool, or it has no share object.
    bool tryLease() { return m_share && m_leased.tryLock(); }

    // The pooled handle is left with no option set, so that it points into no finished transfer and keeps no pass phrase.
    void release()
    {
        if (m_handle) {
            curl_easy_reset(m_handle);
            curl_easy_setopt(m_handle, CURLOPT_SHARE, nullptr);
        }
        m_leased.unlock();
    }

    CURLSH *share() const { return m_share; }

    /*
     * The easy and multi handles of the pool's transfers, made on first use:
     * handles made for each transfer would cost their set-up and the socket
     * pair that wakes a multi handle, every time. nullptr when they could not
     * be made; the transfer then makes its own.
     */
    CURL *handle()
    {
        if (!m_handlesTried) {
            m_handlesTried = true;
            m_multi = multiHandleClosedOnExec();
            m_handle = m_multi ? curl_easy_init() : nullptr;
        }
        return m_handle;
    }
    CURLM *multi() const { return m_handle ? m_multi : nullptr; }

private:
    Q_DISABLE_COPY(ConnectionPool)

    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *pool)
    {
        static_cast<ConnectionPool *>(pool)->m_locks[data].lock();
    }

    static void unlock(CURL *, curl_lock_data data, void *pool)
    {
        static_cast<ConnectionPool *>(pool)->m_locks[data].unlock();
    }

    CURLSH *m_share = nullptr;
    bool m_handlesTried = false;
    CURLM *m_multi = nullptr;
    CURL *m_handle = nullptr;
    QMutex m_locks[CURL_LOCK_DATA_LAST];
    QMutex m_leased;
};

/*
 * libcurl's process-wide set-up and one connection pool per client identity
 * (certificate file and pass phrase). libcurl matches a connection to a
 * transfer by the certificate's file name alone, so a transfer with another
 * pass phrase would otherwise ride on a connection that it could not have
 * opened itself.
 */
class SharedTransport
{
public:
    // Holds an identity's share object for one transfer, if it is free.
    class Lease
    {
    public:
        Lease(const QString &certificateFile, const QString &passPhrase)
            : m_pool(SharedTransport::instance().lease(certificateFile, passPhrase))
        {
        }
        ~Lease()
        {
            if (m_pool)
                m_pool->release();
        }
        CURLSH *share() const { return m_pool ? m_pool->share() : nullptr; }
        // The pool's handles; nullptr when the pool is taken, and the transfer makes its own.
        CURL *handle() const { return m_pool ? m_pool->handle() : nullptr; }
        CURLM *multi() const { return m_pool ? m_pool->multi() : nullptr; }

    private:
        Q_DISABLE_COPY(Lease)
        ConnectionPool *const m_pool;
    };

private:
    Q_DISABLE_COPY(SharedTransport)

    SharedTransport() : m_initialised(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

    ~SharedTransport()
    {
        m_pools.clear();
        if (m_initialised)
            curl_global_cleanup();
    }

    static SharedTransport &instance()
    {
        static SharedTransport transport;
        return transport;
    }

    // The identity's pool, leased to the caller; nullptr when another transfer holds it.
    ConnectionPool *lease(const QString &certificateFile, const QString &passPhrase)
    {
        if (!m_initialised)
            return nullptr;
        const QMutexLocker locker(&m_mutex);
        Entry &entry = m_pools[identityKey(certificateFile, passPhrase)];
        if (!entry.pool) {
            entry.pool = std::make_unique<ConnectionPool>();
            evictLeastRecentlyUsed();
        }
        entry.lastUse = ++m_uses;
        return entry.pool->tryLease() ? entry.pool.get() : nullptr;
    }

    struct Entry
    {
        std::unique_ptr<ConnectionPool> pool;
        quint64 lastUse = 0;
    };

    /*
     * The pools are keyed by a digest, not by the pass phrase. A client makes
     * every exchange under one identity until its next init, so the digest of
     * the identity last asked for is kept beside its strings (which share the
     * caller's copies; that identity's pool is the newest, never the one
     * closed) and worked out again only when the identity changes.
     */
    QByteArray identityKey(const QString &certificateFile, const QString &passPhrase)
    {
        if (m_lastKey.isEmpty() || certificateFile != m_lastCertificateFile || passPhrase != m_lastPassPhrase) {
            QCryptographicHash identity(QCryptographicHash::Sha256);
            identity.addData(certificateFile.toUtf8());
            identity.addData(QByteArray(1, '\0'));
            identity.addData(passPhrase.toUtf8());
            m_lastKey = identity.result();
            m_lastCertificateFile = certificateFile;
            m_lastPassPhrase = passPhrase;
        }
        return m_lastKey;
    }

    // Every init of a client prepares a certificate under a new name, so identities
    // come and go: the oldest idle pools are closed rather than kept with their
    // connections for the life of the process.
    void evictLeastRecentlyUsed()
    {
        while (m_pools.size() > maximumPools) {
            auto oldest = m_pools.end();
            for (auto it = m_pools.begin(); it != m_pools.end(); ++it) {
                if (it->second.lastUse > 0 && (oldest == m_pools.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            }
            if (oldest == m_pools.end() || !oldest->second.pool->tryLease())
                return;
            oldest->second.pool->release();
            m_pools.erase(oldest);
        }
    }

    static constexpr size_t maximumPools = 4;

    const bool m_initialised;
    QMutex m_mutex;
    std::map<QByteArray, Entry> m_pools;
    quint64 m_uses = 0;
    QByteArray m_lastKey;
    QString m_lastCertificateFile;
    QString m_lastPassPhrase;
};

struct EasyHandleCleanup
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleCleanup>;

struct HeaderListCleanup
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

bool isHeaderName(const QString &name)
{
    static const QString punctuation = QStringLiteral("!#$%&'*+-.^_`|~");
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const bool alphanumeric = c.unicode() < 0x80 && c.isLetterOrNumber();
        if (!alphanumeric && !punctuation.contains(c))
            return false;
    }
    return true;
}

// A line break would let a value smuggle further headers or a second request onto the wire.
bool isHeaderValue(const QString &value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) && !value.contains(QChar(0));
}

// libcurl's own Accept, Content-Type and Expect are suppressed unless given, so
// that the server receives the caller's headers and no others. The names are
// ASCII by then.
QList<QByteArray> headerLines(const QHash<QString, QString> &headers)
{
    static const char *const suppressed[] = {"Accept", "Content-Type", "Expect"};
    constexpr size_t suppressible = std::size(suppressed);
    bool given[suppressible] = {};
    QList<QByteArray> lines;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // "Name;" is libcurl's way of sending a header with an empty value.
        lines << (it.value().isEmpty() ? name + ';' : name + ": " + it.value().toUtf8());
        for (size_t i = 0; i < suppressible; ++i)
            given[i] = given[i] || qstricmp(name.constData(), suppressed[i]) == 0;
    }
    for (size_t i = 0; i < suppressible; ++i) {
        if (!given[i])
            lines << QByteArray(suppressed[i]) + ':';
    }
    return lines;
}

CURLcode buildHeaderList(const QHash<QString, QString> &headers, HeaderList *list)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!isHeaderName(it.key()) || !isHeaderValue(it.value()))
            return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    for (const QByteArray &line : headerLines(headers)) {
        curl_slist *head = curl_slist_append(list->get(), line.constData());
        if (!head)
            return CURLE_OUT_OF_MEMORY;
        list->release();
        list->reset(head);
    }
    return CURLE_OK;
}

struct ResponseBody
{
    QByteArray data;
    qint64 limit = 0;
    bool tooLarge = false;
};

// The header lines of the last response as they came; few callers ask for a header, so they are split when asked.
using ResponseHeaders = QByteArray;

struct RequestBody
{
    QByteArray data;
    qint64 sent = 0;
};

// The body goes through a read callback with no way to rewind it: libcurl then
// cannot quietly post it a second time when a reused connection closes before
// the answer (the bank may already have acted on the first), and reports a
// transport failure instead. The price is a second send per request, headers
// then body; a body handed over whole (CURLOPT_POSTFIELDS) would save it and
// let a payment go out twice.
size_t readFromBody(char *bytes, size_t size, size_t count, void *userData)
{
    auto *body = static_cast<RequestBody *>(userData);
    const qint64 length = qMin<qint64>(qint64(size * count), body->data.size() - body->sent);
    memcpy(bytes, body->data.constData() + body->sent, size_t(length));
    body->sent += length;
    return size_t(length);
}

size_t appendToBody(char *bytes, size_t size, size_t count, void *userData)
{
    auto *body = static_cast<ResponseBody *>(userData);
    const size_t length = size * count;
    if (qint64(body->data.size()) + qint64(length) > body->limit) {
        body->tooLarge = true;
        return 0;
    }
    body->data.append(bytes, int(length));
    return length;
}

// Keeps the headers of the last response only: a redirection or an interim answer starts a new block.
size_t appendToHeaders(char *bytes, size_t size, size_t count, void *userData)
{
    auto *headers = static_cast<ResponseHeaders *>(userData);
    const size_t length = size * count;
    if (length >= 5 && memcmp(bytes, "HTTP/", 5) == 0)
        headers->clear();
    else
        headers->append(bytes, int(length));
    return length;
}

// Everything a libcurl transfer points at; it outlives the easy handle.
struct Transfer
{
    QByteArray url;
    RequestBody request;
    HeaderList headers;
    long timeoutMilliseconds = 0;
    QByteArray certificateFile;
    QByteArray passPhrase;
    QByteArray extraCaBundle;
    CURLSH *share = nullptr;
    ResponseBody body;
    ResponseHeaders responseHeaders;
    RestClient::AbortCheck abortCheck;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// libcurl's progress callback: a non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int checkAbort(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const Transfer *>(userData)->abortCheck() ? 1 : 0;
}

// Sets options in turn and keeps the first failure.
class Options
{
public:
    explicit Options(CURL *handle) : m_handle(handle) {}

    template <typename T>
    Options &set(CURLoption option, T value)
    {
        if (m_result == CURLE_OK)
            m_result = curl_easy_setopt(m_handle, option, value);
        return *this;
    }

    CURLcode result() const { return m_result; }

private:
    CURL *const m_handle;
    CURLcode m_result = CURLE_OK;
};

// Close-on-exec from the start: a child that the process starts later (openssl at
// the next init) must not hold a pooled connection to the bank.
curl_socket_t openCloseOnExecSocket(void *, curlsocktype, struct curl_sockaddr *address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLcode configureTls(Options &options, Transfer &transfer)
{
    // Without an extra bundle libcurl must not fall back to its built-in bundle file.
    const char *extraCaBundle = transfer.extraCaBundle.isEmpty() ? nullptr : transfer.extraCaBundle.constData();
    options.set(CURLOPT_SSL_VERIFYPEER, 1L)
            .set(CURLOPT_SSL_VERIFYHOST, 2L)
            .set(CURLOPT_CAPATH, systemCaFolder)
            .set(CURLOPT_CAINFO, extraCaBundle);
    if (!transfer.certificateFile.isEmpty()) {
        // The pass phrase is always handed over, even an empty one: without it
        // OpenSSL would ask for it on the terminal.
        options.set(CURLOPT_SSLCERT, transfer.certificateFile.constData())
                .set(CURLOPT_SSLCERTTYPE, "PEM")
                .set(CURLOPT_SSLKEY, transfer.certificateFile.constData())
                .set(CURLOPT_SSLKEYTYPE, "PEM")
                .set(CURLOPT_KEYPASSWD, transfer.passPhrase.constData());
    }
    return options.result();
}

CURLcode configure(CURL *handle, Transfer &transfer)
{
    Options options(handle);
    options.set(CURLOPT_ERRORBUFFER, transfer.errorBuffer)
            .set(CURLOPT_NOSIGNAL, 1L)
            .set(CURLOPT_OPENSOCKETFUNCTION, &openCloseOnExecSocket)
            .set(CURLOPT_URL, transfer.url.constData())
            .set(CURLOPT_PROTOCOLS_STR, "https")
            .set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1))
            .set(CURLOPT_POST, 1L)
            .set(CURLOPT_READFUNCTION, &readFromBody)
            .set(CURLOPT_READDATA, &transfer.request)
            .set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.request.data.size()))
            .set(CURLOPT_HTTPHEADER, transfer.headers.get())
            .set(CURLOPT_TIMEOUT_MS, transfer.timeoutMilliseconds)
            .set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.body.limit))
            .set(CURLOPT_WRITEFUNCTION, &appendToBody)
            .set(CURLOPT_WRITEDATA, &transfer.body)
            .set(CURLOPT_HEADERFUNCTION, &appendToHeaders)
            .set(CURLOPT_HEADERDATA, &transfer.responseHeaders);
    if (transfer.share)
        options.set(CURLOPT_SHARE, transfer.share);
    if (transfer.abortCheck) {
        options.set(CURLOPT_NOPROGRESS, 0L)
                .set(CURLOPT_XFERINFOFUNCTION, &checkAbort)
                .set(CURLOPT_XFERINFODATA, &transfer);
    }
    return configureTls(options, transfer);
}

struct MultiHandleCleanup
{
    void operator()(CURLM *handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleCleanup>;

constexpr int abortCheckMilliseconds = 100;

CURLcode transportCode(CURLMcode code)
{
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// curl_easy_perform() waits up to a second for a quiet socket before it calls
// the progress callback again; driving the transfer here with a tenth of that
// asks the abort check several times a second while the server holds its answer.
CURLcode performOn(CURLM *multi, CURL *handle)
{
    const CURLMcode added = curl_multi_add_handle(multi, handle);
    if (added != CURLM_OK)
        return transportCode(added);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        int queued = 0;
        const CURLMsg *message = code == CURLM_OK ? curl_multi_info_read(multi, &queued) : nullptr;
        if (message && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            break;
        }
        if (code == CURLM_OK)
            code = curl_multi_poll(multi, nullptr, 0, abortCheckMilliseconds, nullptr);
        if (code != CURLM_OK) {
            result = transportCode(code);
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

// On the pool's multi handle, or on one of the transfer's own when the pool had none to give.
CURLcode perform(CURL *handle, CURLM *pooledMulti)
{
    if (pooledMulti)
        return performOn(pooledMulti, handle);
    const MultiHandle multi(curl_multi_init());
    return multi ? performOn(multi.get(), handle) : CURLE_OUT_OF_MEMORY;
}

QString reasonOf(CURLcode code, const char *errorBuffer)
{
    const QString reason = QString::fromUtf8(errorBuffer).trimmed();
    return reason.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : reason;
}

} // namespace

RestClient::RestClient(QObject *parent) : QObject(parent) {}

RestClient::~RestClient() = default;

void RestClient::setLogger(const Log4Qt::Logger *logger)
{
    m_logger = logger;
}

bool RestClient::post(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers)
{
    QElapsedTimer timer;
    timer.start();
    m_httpStatus = 0;
    m_requestSent = false;
    m_transferError.clear();
    m_responseBody.clear();
    m_responseParsed = false;
    m_responseHeaders.clear();
    exchange(url, data, headers);
    logExchange(url, headers, data, timer.elapsed());
    return m_errorCode == 0;
}

int RestClient::getErrorCode() const
{
    return m_errorCode;
}

tr::Tr RestClient::getErrorMessage() const
{
    return m_errorMessage;
}

QJsonDocument RestClient::getResponseDocument() const
{
    if (!m_responseParsed) {
        // Assigned from named values: QJsonDocument's move assignment is exported only from Qt 5.15 on.
        const QJsonDocument document = QJsonDocument::fromJson(m_responseBody);
        const QJsonDocument object = document.isObject() ? document : QJsonDocument(QJsonObject());
        m_responseDocument = object;
        m_responseParsed = true;
    }
    return m_responseDocument;
}

void RestClient::setTimeout(int seconds)
{
    m_timeout = seconds;
}

void RestClient::setCertificateFile(const QString &path)
{
    m_certificateFile = path;
}

void RestClient::setCertificatePassPhrase(const QString &passPhrase)
{
    m_certificatePassPhrase = passPhrase;
}

int RestClient::getHttpStatus() const
{
    return m_httpStatus;
}

bool RestClient::isRequestSent() const
{
    return m_requestSent;
}

QByteArray RestClient::getResponseBody() const
{
    return m_responseBody;
}

QByteArray RestClient::getResponseHeader(const QByteArray &name) const
{
    for (const QByteArray &line : m_responseHeaders.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

void RestClient::setAbortCheck(const AbortCheck &check)
{
    m_abortCheck = check;
}

bool RestClient::isAborted() const
{
    return m_errorCode == CURLE_ABORTED_BY_CALLBACK;
}

QString RestClient::extraCaBundle()
{
    return qEnvironmentVariable(extraCaBundleVariable);
}

void RestClient::setMaximumResponseSize(qint64 bytes)
{
    m_maximumResponseSize = qMax<qint64>(bytes, 0);
}

void RestClient::exchange(const QUrl &url, const QByteArray &data, const QHash<QString, QString> &headers)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return finish(CURLE_UNSUPPORTED_PROTOCOL, unsupportedUrlError(loggedUrl(url)));
    if (m_abortCheck && m_abortCheck())
        return finish(CURLE_ABORTED_BY_CALLBACK, abortedError());

    Transfer transfer;
    const CURLcode headersBuilt = buildHeaderList(headers, &transfer.headers);
    if (headersBuilt == CURLE_BAD_FUNCTION_ARGUMENT)
        return finish(headersBuilt, invalidHeaderError());
    if (headersBuilt != CURLE_OK)
        return finish(headersBuilt, transportError(QString::fromUtf8(curl_easy_strerror(headersBuilt))));

    // libcurl reads the extra bundle when it opens a connection, and keeps a connection
    // only for transfers that name the same bundle; one it cannot load fails the exchange.
    transfer.extraCaBundle = qgetenv(extraCaBundleVariable);

    // User info in the address would make libcurl add an Authorization header of its own.
    transfer.url = url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    transfer.request.data = data;
    transfer.timeoutMilliseconds = long(m_timeout > 0 ? m_timeout : defaultTimeoutSeconds) * 1000L;
    transfer.certificateFile = QFile::encodeName(m_certificateFile);
    transfer.passPhrase = m_certificatePassPhrase.toUtf8();
    transfer.body.limit = m_maximumResponseSize;
    transfer.abortCheck = m_abortCheck;

    const SharedTransport::Lease lease(m_certificateFile, m_certificatePassPhrase);
    transfer.share = lease.share();
    const EasyHandle ownHandle(lease.handle() ? nullptr : curl_easy_init());
    CURL *const handle = ownHandle ? ownHandle.get() : lease.handle();
    if (!handle)
        return finish(CURLE_FAILED_INIT, transportError(QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT))));

    CURLcode code = configure(handle, transfer);
    if (code == CURLE_OK)
        code = perform(handle, ownHandle ? nullptr : lease.multi());
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    m_httpStatus = int(status);
    long requestBytes = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &requestBytes);
    m_requestSent = requestBytes > 0;
    m_responseBody = transfer.body.data;
    m_responseHeaders = transfer.responseHeaders;
    if (code != CURLE_OK)
        m_transferError = QStringLiteral("curl %1: %2").arg(int(code)).arg(reasonOf(code, transfer.errorBuffer));

    if (transfer.body.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        finish(CURLE_FILESIZE_EXCEEDED, responseTooLargeError(m_maximumResponseSize));
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        finish(code, abortedError());
    else if (code == CURLE_SSL_CACERT_BADFILE)
        finish(code, caBundleError(QFile::decodeName(transfer.extraCaBundle)));
    else if (code != CURLE_OK)
        finish(code, transferError(code, reasonOf(code, transfer.errorBuffer)));
    // A redirection is no answer either: its body, JSON or not, is not the bank's reply.
    else if (m_httpStatus < 200 || m_httpStatus >= 300)
        finish(m_httpStatus, httpError(m_httpStatus));
    else
        finish(0, tr::Tr());
}

void RestClient::finish(int errorCode, const tr::Tr &message)
{
    m_errorCode = errorCode;
    m_errorMessage = message;
}

// The level is the reply's to tell, so the reply is read (once, for the caller too);
// the line itself is built only when some appender takes it.
void RestClient::logExchange(const QUrl &url, const QHash<QString, QString> &headers, const QByteArray &data,
                             qint64 milliseconds) const
{
    if (!m_logger)
        return;
    const QJsonObject reply = getResponseDocument().object();
    const bool failed = m_errorCode != 0 || isBankRefusal(reply.value(QLatin1String("error_code")));
    const Log4Qt::Level level(failed ? Log4Qt::Level::WARN_INT : Log4Qt::Level::DEBUG_INT);
    if (m_logger->isEnabledFor(level))
        m_logger->log(level, exchangeLine(url, headers, data, milliseconds, reply));
}

QString RestClient::exchangeLine(const QUrl &url, const QHash<QString, QString> &headers, const QByteArray &data,
                                 qint64 milliseconds, const QJsonObject &reply) const
{
    QStringList fields{QStringLiteral("HTTP %1").arg(m_httpStatus), QStringLiteral("%1 мс").arg(milliseconds),
                       QStringLiteral("RqUID %1").arg(requestIdOf(headers)),
                       QStringLiteral("order_id %1").arg(orderIdOf(reply, data)),
                       QStringLiteral("error_code %1").arg(loggedValue(reply.value(QLatin1String("error_code"))))};
    if (!m_transferError.isEmpty())
        fields << m_transferError;
    QString line = QStringLiteral("POST ") + loggedUrl(url) + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
    if (!m_errorMessage.isEmpty())
        line += QStringLiteral(": ") + m_errorMessage.ru();
    return line;
}
