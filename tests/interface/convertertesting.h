#ifndef CONVERTERTESTING_H
#define CONVERTERTESTING_H

#include "processing/monotonicclock.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

/*
 * A monotonic clock that moves forward by a fixed step every time it is read,
 * standing for a converter that takes that long between two looks at it: with
 * a step of 30 seconds, every look after the first finds the deadline passed.
 * Installed for its lifetime.
 */
class SteppingClock : public MonotonicClock
{
public:
    explicit SteppingClock(qint64 stepMilliseconds) : m_step(stepMilliseconds * 1000000) { setInstance(this); }
    ~SteppingClock() override { setInstance(nullptr); }

    struct timespec now() const override
    {
        m_nanoseconds += m_step;
        struct timespec reading;
        reading.tv_sec = time_t(m_nanoseconds / 1000000000);
        reading.tv_nsec = long(m_nanoseconds % 1000000000);
        return reading;
    }

private:
    const qint64 m_step;
    mutable qint64 m_nanoseconds = 1000LL * 1000000000LL;
};

/*
 * An "openssl" found first on PATH for the fixture's lifetime: a shell script
 * that notes each run's arguments, then does what the test's script says.
 * "$REAL_OPENSSL" in the script names the installed tool.
 */
class FakeOpenssl
{
public:
    explicit FakeOpenssl(const QByteArray &script) : m_previousPath(qgetenv("PATH"))
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        QFile file(m_directory.filePath(QStringLiteral("openssl")));
        m_valid = m_directory.isValid() && !real.isEmpty() && file.open(QIODevice::WriteOnly);
        if (!m_valid)
            return;
        file.write("#!/bin/sh\nREAL_OPENSSL='" + QFile::encodeName(real) + "'\necho \"$*\" >> '"
                   + QFile::encodeName(runsPath()) + "'\n" + script + '\n');
        file.close();
        m_valid = file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(m_directory.path()) + ':' + m_previousPath);
    }
    ~FakeOpenssl() { qputenv("PATH", m_previousPath); }

    bool isValid() const { return m_valid; }
    QString directory() const { return m_directory.path(); }

    // The arguments of every run so far, one line each.
    QStringList runs() const
    {
        QFile file(runsPath());
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

private:
    QString runsPath() const { return m_directory.filePath(QStringLiteral("runs")); }

    QTemporaryDir m_directory;
    const QByteArray m_previousPath;
    bool m_valid = false;
};

#endif // CONVERTERTESTING_H
