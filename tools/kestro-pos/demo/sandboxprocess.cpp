/*
 * Runs the sandbox script under python3 and blocks the caller until the script prints one line of
 * JSON with its address, or a deadline passes. start() has to return true before ready() holds
 * usable data; its failures go through fail(), which keeps the reason and stops the child. stop()
 * moves from closing standard input to terminate and then kill, and the destructor calls it as
 * well.
 */
#include "demo/sandboxprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace {

// Making the certificates on first use takes a few seconds of openssl.
constexpr int readyTimeoutMilliseconds = 60000;
constexpr int stopTimeoutMilliseconds = 5000;

} // namespace

SandboxProcess::SandboxProcess() = default;

SandboxProcess::~SandboxProcess()
{
    stop();
}

bool SandboxProcess::start(const QString &directory, const QString &logFile, const QStringList &extraArguments)
{
    // Python would otherwise leave its byte-code cache beside the script, outside the temporary root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardErrorFile(logFile);
    m_process.start(QStringLiteral("python3"), QStringList{scriptPath(), QStringLiteral("--dir"), directory,
                                                           QStringLiteral("--port"), QStringLiteral("0"),
                                                           QStringLiteral("--watch-stdin")}
                                                   + extraArguments);
    if (!m_process.waitForStarted())
        return fail(QStringLiteral("cannot start the bank sandbox: %1").arg(m_process.errorString()));

    const QDeadlineTimer deadline(readyTimeoutMilliseconds);
    // waitForReadyRead() may return with only part of a line, so the loop goes on until a whole
    // one is buffered. The state test ends the wait early when the script dies during start-up.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()
            || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return fail(QStringLiteral("the bank sandbox did not get ready; see %1").arg(logFile));
    }
    // Text that is not JSON parses to an empty object, so it fails the url test below like a
    // missing key does.
    m_ready = QJsonDocument::fromJson(m_process.readLine()).object();
    if (m_ready.value(QStringLiteral("url")).toString().isEmpty())
        return fail(QStringLiteral("the bank sandbox printed no ready line; see %1").arg(logFile));
    return true;
}

void SandboxProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The script sees end of file and can end by itself. Each of the two gentle steps gets five
    // seconds, so kill() comes after about ten at the latest.
    m_process.closeWriteChannel();
    if (m_process.waitForFinished(stopTimeoutMilliseconds))
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMilliseconds)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString SandboxProcess::scriptPath()
{
    // Found from the program's own folder, so that an installed tree runs wherever it was put.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KESTRO_SANDBOX_FROM_PROGRAM_DIR)));
}

bool SandboxProcess::fail(const QString &reason)
{
    m_errorString = reason;
    // Harmless when the program never started, since stop() returns at once for a process that is
    // not running.
    stop();
    return false;
}
