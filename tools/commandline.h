#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

/*
 * What the cashier asked kestro-pos to do: one subcommand with its arguments,
 * already checked (amounts converted to kopecks), and the options that go with
 * it. A command line that does not make sense leaves an error for the usage text.
 */
class CommandLine
{
public:
    enum Command {
        None,
        Help,
        Info,
        Qr,
        Scan,
        Refund,
        Cancel,
        QueueCancel,
        Deliver,
        Demo,
    };

    // The arguments without the program name.
    explicit CommandLine(const QStringList &arguments);

    bool isValid() const { return m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }

    Command command() const { return m_command; }
    // PAYLOAD of scan, REFERENCE of refund and cancel, ORDER_ID of queue-cancel.
    QString subject() const { return m_subject; }
    int amount() const { return m_amount; }
    QString pluginPath() const { return m_pluginPath; }
    QString pngPath() const { return m_pngPath; }
    bool json() const { return m_json; }

    static QString usage();

private:
    void takeOption(const QStringList &arguments, int *index);
    void takeCommand(const QStringList &positional);
    void fail(const QString &reason);

    Command m_command = None;
    QString m_subject;
    int m_amount = 0;
    QString m_pluginPath;
    QString m_pngPath;
    bool m_json = false;
    QString m_errorString;
};

#endif // COMMANDLINE_H
