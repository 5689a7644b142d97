#include "interface/pkcs12converter.h"

#include "processing/monotonicclock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

const QString Pkcs12Converter::importPasswordVariable = QStringLiteral("KESTRO_PKCS12_PASSWORD");
const QString Pkcs12Converter::exportPassPhraseVariable = QStringLiteral("KESTRO_PEM_PASSPHRASE");

namespace {

// The longest single wait for the tool, so that the deadline is read again on the clock.
constexpr int waitSliceMilliseconds = 250;
constexpr qint64 nanosecondsPerMillisecond = 1000000;

qint64 nowMilliseconds()
{
    const struct timespec reading = MonotonicClock::instance().now();
    return qint64(reading.tv_sec) * 1000 + reading.tv_nsec / nanosecondsPerMillisecond;
}

// Banks still issue files sealed with RC2 or 3DES, which OpenSSL 3 reads only with
// its legacy provider. Naming both providers reads old and new files in one run and
// still seals the output with the default provider's cipher; an openssl without
// providers (1.1, which reads old files by itself) or without the legacy module
// refuses these options, and the conversion runs once more without them.
QStringList providerArguments()
{
    return {QStringLiteral("-provider"), QStringLiteral("default"), QStringLiteral("-provider"),
            QStringLiteral("legacy")};
}

QStringList conversionArguments(const QStringList &extra, const QString &source, const QString &target)
{
    return QStringList{QStringLiteral("pkcs12")} + extra
        + QStringList{QStringLiteral("-in"), source, QStringLiteral("-out"), target, QStringLiteral("-passin"),
                      QStringLiteral("env:") + Pkcs12Converter::importPasswordVariable, QStringLiteral("-passout"),
                      QStringLiteral("env:") + Pkcs12Converter::exportPassPhraseVariable};
}

int remainingMilliseconds(qint64 deadline)
{
    return int(qBound<qint64>(0, deadline - nowMilliseconds(), Pkcs12Converter::deadlineMilliseconds));
}

// Runs the tool until it ends or the clock reaches the deadline, reading the clock
// after each slice of waiting. Its error output is read only for a caller that asks why.
Pkcs12Converter::Outcome run(const QStringList &arguments, const QProcessEnvironment &environment, int remaining,
                             qint64 deadline, QString *failure)
{
    QProcess converter;
    converter.setProcessEnvironment(environment);
    converter.setStandardInputFile(QProcess::nullDevice());
    converter.setStandardOutputFile(QProcess::nullDevice());
    if (!failure)
        converter.setStandardErrorFile(QProcess::nullDevice());
    converter.start(QStringLiteral("openssl"), arguments, failure ? QIODevice::ReadOnly : QIODevice::NotOpen);
    if (!converter.waitForStarted(remaining)) {
        if (failure)
            *failure = QStringLiteral("cannot run openssl: ") + converter.errorString();
        return converter.error() == QProcess::Timedout ? Pkcs12Converter::Outcome::TimedOut
                                                        : Pkcs12Converter::Outcome::Failed;
    }
    while (!converter.waitForFinished(qMin(remaining, waitSliceMilliseconds))) {
        remaining = remainingMilliseconds(deadline);
        if (remaining == 0) {
            converter.kill();
            converter.waitForFinished();
            return Pkcs12Converter::Outcome::TimedOut;
        }
    }
    if (converter.exitStatus() == QProcess::NormalExit && converter.exitCode() == 0)
        return Pkcs12Converter::Outcome::Converted;
    if (failure)
        *failure = QString::fromLocal8Bit(converter.readAllStandardError()).section(QLatin1Char('\n'), 0, 0);
    return Pkcs12Converter::Outcome::Failed;
}

} // namespace

int Pkcs12Converter::reserveTarget(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return errno;
    ::close(descriptor);
    return 0;
}

bool Pkcs12Converter::isConvertible(const QString &source)
{
    const QFileInfo file(source);
    return file.isFile() && file.isReadable() && file.size() <= maximumSourceSize;
}

Pkcs12Converter::Outcome Pkcs12Converter::convert(const QString &source, const QString &target,
                                                  const QString &importPassword, const QString &exportPassPhrase,
                                                  QString *failure) const
{
    const qint64 deadline = nowMilliseconds() + deadlineMilliseconds;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(importPasswordVariable, importPassword);
    environment.insert(exportPassPhraseVariable, exportPassPhrase);

    QString firstFailure;
    const Outcome outcome = run(conversionArguments(providerArguments(), source, target), environment,
                                deadlineMilliseconds, deadline, failure ? &firstFailure : nullptr);
    if (outcome != Outcome::Failed)
        return outcome;
    const int remaining = remainingMilliseconds(deadline);
    if (remaining == 0)
        return Outcome::TimedOut;
    const Outcome retried = run(conversionArguments(QStringList(), source, target), environment, remaining, deadline,
                                failure);
    // What the run with the providers said tells most (a wrong password, a missing legacy module); the
    // plain run's words are added when they say something else.
    if (failure && retried == Outcome::Failed)
        *failure = *failure == firstFailure ? firstFailure : firstFailure + QStringLiteral("; ") + *failure;
    return retried;
}
