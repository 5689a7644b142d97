#ifndef CONSOLE_H
#define CONSOLE_H

#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QStringList>

class PaymentProcessingAnswer;

/*
 * Where kestro-pos talks to the cashier: answers as readable lines or, for
 * scripts, as one JSON object per line; a progress line that rewrites itself
 * on a terminal; errors and log lines on standard error. In JSON mode
 * standard output holds nothing but JSON lines, errors included.
 *
 * Text from outside (the bank, the configuration, the queue) never steers the
 * terminal: every line goes through escaped(), and only the drawings that
 * kestro-pos makes itself are written as they are. Writing is safe from any
 * thread, so that log lines of a plugin call running off the main thread
 * neither tear the progress line nor interleave with it.
 */
class Console
{
public:
    explicit Console(bool json);
    // For tests: writes to the two devices and takes the terminal's size as given (empty: no terminal).
    Console(QIODevice *out, QIODevice *err, bool json, const QSize &terminalSize);
    ~Console();

    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    bool isJson() const { return m_json; }
    bool isTerminal() const { return m_terminalSize.isValid(); }
    // Columns and rows of the terminal; invalid off a terminal.
    QSize terminalSize() const { return m_terminalSize; }

    // One answer of the plugin to the call named operation, shown as the cashier would name the action.
    void answer(const QString &operation, const QString &action, const PaymentProcessingAnswer &answer);
    // Dropped in text mode.
    void json(const QJsonObject &object);
    // Text for people; dropped in JSON mode.
    void line(const QString &text = QString());
    // A drawing of kestro-pos's own (a QR code), written without escaping; dropped in JSON mode.
    void drawing(const QStringList &lines);
    void progress(const QString &text);
    void endProgress();
    // "kestro-pos: text" on standard error, or {"error":{"message":text}} in JSON mode.
    void error(const QString &text);
    // A command line that makes no sense, on one line with where to read on.
    void usageError(const QString &text, const QString &hint);
    // A log line: the progress line is cleared first and drawn again after it.
    void log(const QString &text);

    // C0 and C1 control characters, DEL and ESC as visible escapes ("\e", "\r", "\x07", "\u009b").
    static QString escaped(const QString &text);
    // The answer as JSON, with the status and payment method by name.
    static QJsonObject toJson(const QString &operation, const QString &action, const PaymentProcessingAnswer &answer);
    // The answer's message as the cashier reads it, with the answer's code beside it when it has one:
    // "Terminal blocked (code 301)"; never the message's key.
    static QString describeMessage(const PaymentProcessingAnswer &answer);
    static QString statusName(int status);
    static QString paymentMethodName(int method);
    // Compact JSON in which C1 controls and DEL are \u escapes too, as JSON allows.
    static QByteArray jsonLine(const QJsonObject &object);

private:
    void writeOut(const QByteArray &bytes);
    void writeErr(const QByteArray &bytes);
    void endProgressLocked();
    void clearProgressLocked();

    const bool m_json;
    const QSize m_terminalSize;
    QFile m_stdout;
    QFile m_stderr;
    QIODevice *const m_out;
    QIODevice *const m_err;
    QMutex m_mutex;
    QString m_progress;
    bool m_progressShown = false;
};

#endif // CONSOLE_H
