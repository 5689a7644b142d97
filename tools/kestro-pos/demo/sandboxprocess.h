#ifndef SANDBOXPROCESS_H
#define SANDBOXPROCESS_H

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

/*
 * The local bank sandbox as a child of kestro-pos: started on a free port of
 * 127.0.0.1 with its own throwaway certificates, ready once it has printed its
 * ready line, stopped (and waited for) with the object. It watches its
 * standard input, so it also stops when kestro-pos dies.
 */
class SandboxProcess
{
public:
    SandboxProcess();
    ~SandboxProcess();

    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    // directory holds the sandbox's certificates; its messages go to logFile.
    bool start(const QString &directory, const QString &logFile, const QStringList &extraArguments);
    QString errorString() const { return m_errorString; }
    void stop();

    // "url", "ca", "client_p12", "p12_password", "client_id", "client_secret"...
    QJsonObject ready() const { return m_ready; }

    static QString scriptPath();

private:
    bool fail(const QString &reason);

    QProcess m_process;
    QJsonObject m_ready;
    QString m_errorString;
};

#endif // SANDBOXPROCESS_H
