#ifndef CURLBATCH_H
#define CURLBATCH_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/time.h>

/*
 * The curl tool given the same chance as the HTTP client: one process making
 * every exchange of a batch in turn on one kept connection (a config file with
 * "next" between the requests), trusting the same CAs (the system's hashed
 * folder and the extra bundle), with the same client certificate.
 */
struct BenchRequest
{
    QString url;
    QHash<QString, QString> headers;
    QByteArray body;
};

// CPU seconds (user and system) of this process, or of its reaped children.
inline double cpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CurlCertificate
{
    QString path;
    QString type;   // "PEM" or "P12"
    QString password;
};

class CurlBatch
{
public:
    CurlBatch(const QString &caBundle, const CurlCertificate &certificate)
        : m_caBundle(caBundle), m_certificate(certificate)
    {
    }

    // Writes the config file; false when it could not be written.
    bool write(const QString &configPath, const QList<BenchRequest> &requests) const
    {
        QByteArray config;
        for (const BenchRequest &request : requests) {
            if (!config.isEmpty())
                config += "next\n";
            config += options(request);
        }
        QFile file(configPath);
        return file.open(QIODevice::WriteOnly) && file.write(config) == config.size();
    }

    // Runs one curl process over the config file; its wall and CPU seconds on success.
    static bool run(const QString &configPath, double *wallSeconds, double *cpu, QByteArray *output = nullptr)
    {
        return timed({QStringLiteral("--config"), configPath}, wallSeconds, cpu, output);
    }

    /*
     * A curl process that makes no exchange (it copies an empty file): what a
     * run pays before its first request, taken off a run of one operation so
     * that curl's first operation is compared without its process start.
     */
    static bool runWithoutExchange(double *wallSeconds, double *cpu)
    {
        return timed({QStringLiteral("--silent"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
                      QStringLiteral("file:///dev/null")},
                     wallSeconds, cpu, nullptr);
    }

private:
    static bool timed(const QStringList &arguments, double *wallSeconds, double *cpu, QByteArray *output)
    {
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), arguments);
        const bool finished = curl.waitForFinished(600000);
        *wallSeconds = timer.nsecsElapsed() / 1e9;
        *cpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (output)
            *output = curl.readAllStandardOutput();
        return finished && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    }

    static QByteArray quoted(const QString &text)
    {
        QByteArray value = text.toUtf8();
        value.replace('\\', "\\\\").replace('"', "\\\"");
        return '"' + value + '"';
    }

    static QByteArray line(const char *option, const QString &value) { return option + (" = " + quoted(value)) + '\n'; }

    QByteArray options(const BenchRequest &request) const
    {
        QByteArray text = "silent\nshow-error\nfail\nhttp1.1\n";
        text += line("capath", QStringLiteral("/etc/ssl/certs"));
        text += line("cacert", m_caBundle);
        text += line("cert", m_certificate.path);
        text += line("cert-type", m_certificate.type);
        text += line("pass", m_certificate.password);
        text += line("data-binary", QString::fromUtf8(request.body));
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            text += line("header", it.key() + QStringLiteral(": ") + it.value());
        // libcurl's own headers are dropped, as the HTTP client drops them.
        for (const char *suppressed : {"Expect:", "User-Agent:"})
            text += line("header", QString::fromLatin1(suppressed));
        if (!containsHeader(request.headers, QStringLiteral("accept")))
            text += line("header", QStringLiteral("Accept:"));
        text += line("url", request.url);
        text += line("output", QStringLiteral("/dev/null"));
        return text;
    }

    static bool containsHeader(const QHash<QString, QString> &headers, const QString &name)
    {
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    const QString m_caBundle;
    const CurlCertificate m_certificate;
};

#endif // CURLBATCH_H
