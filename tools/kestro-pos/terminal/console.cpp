/*
 * Writes the program's output in one of two forms chosen at construction: readable text, or one
 * compact JSON object per line. The text methods fall silent in JSON mode and json() falls silent
 * in text mode, so a caller may call both and only one prints. Errors follow the mode, while log()
 * goes to the error stream in either. The public writers share a mutex that guards the streams and
 * the progress line, which is rewritten in place on a terminal and has to be ended or cleared
 * before other text appears.
 */
#include "terminal/console.h"

#include "processing/paymentprocessinganswer.h"

#include <QJsonDocument>
#include <QMutexLocker>

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// What a terminal that does not tell its size is taken to be.
const QSize fallbackTerminalSize(80, 24);

QSize terminalSizeOf(int descriptor)
{
    // The default QSize is invalid, which keeps a pipe or file distinct from a terminal of unknown
    // size.
    if (!isatty(descriptor))
        return QSize();
    struct winsize size = {};
    if (ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return fallbackTerminalSize;
    return QSize(size.ws_col, size.ws_row);
}

bool isControl(char16_t unit)
{
    // Covers the C0 controls, DEL and the C1 range, where 0x9b alone can start a terminal sequence
    // just as ESC [ does.
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
}

QString escapeOf(char16_t unit)
{
    switch (unit) {
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    case '\t':
        return QStringLiteral("\\t");
    case 0x1b:
        return QStringLiteral("\\e");
    default:
        break;
    }
    if (unit < 0x80)
        return QStringLiteral("\\x%1").arg(int(unit), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(int(unit), 4, 16, QLatin1Char('0'));
}

// Never the sign of a success: a network failure or a bare failure names itself.
const char *const statusNames[] = {"success",      "error",      "cancelled", "timeout",
                                   "notSupported", "inProgress", "declined",  "networkError"};
// Both tables are indexed by the answer's numeric value, so their order must follow that of the
// enumerations.
const char *const paymentMethodNames[] = {"none", "card", "qr", "certificate"};

} // namespace

Console::Console(bool json)
    : m_json(json), m_terminalSize(terminalSizeOf(STDOUT_FILENO)), m_out(&m_stdout), m_err(&m_stderr)
{
    // Unbuffered writes keep the two streams in the order of the calls, and DontCloseHandle leaves
    // the process's own descriptors open when the console goes.
    m_stdout.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    m_stderr.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

// The caller's devices must outlive the console, since the destructor may still write a newline to
// them.
Console::Console(QIODevice *out, QIODevice *err, bool json, const QSize &terminalSize)
    : m_json(json), m_terminalSize(terminalSize), m_out(out), m_err(err)
{
}

Console::~Console()
{
    endProgress();
}

void Console::answer(const QString &operation, const QString &action, const PaymentProcessingAnswer &answer)
{
    // No lock is taken here: json() and line() each take the mutex themselves.
    if (m_json) {
        json(toJson(operation, action, answer));
        return;
    }
    QString text = QStringLiteral("%1: %2").arg(action, answer.isSuccess() ? QStringLiteral("success")
                                                                                : QStringLiteral("failure"));
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError)
        text += QStringLiteral(" (network)");
    const QString message = describeMessage(answer);
    if (!message.isEmpty())
        text += QStringLiteral(" - ") + message;
    line(text);
}

void Console::json(const QJsonObject &object)
{
    if (!m_json)
        return;
    QMutexLocker locker(&m_mutex);
    writeOut(jsonLine(object) + '\n');
}

void Console::line(const QString &text)
{
    if (m_json)
        return;
    QMutexLocker locker(&m_mutex);
    endProgressLocked();
    writeOut(escaped(text).toUtf8() + '\n');
}

// Unlike line(), this sends the text unescaped, so control characters in it reach the terminal;
// text from outside belongs in line().
void Console::drawing(const QStringList &lines)
{
    if (m_json)
        return;
    QMutexLocker locker(&m_mutex);
    endProgressLocked();
    for (const QString &text : lines)
        writeOut(text.toUtf8() + '\n');
}

void Console::progress(const QString &text)
{
    if (m_json)
        return;
    QMutexLocker locker(&m_mutex);
    // The whole text is kept, not just the part that fits, because log() draws it again.
    m_progress = escaped(text);
    // Off a terminal nothing can be rewritten, so each progress text is a line of its own.
    if (!isTerminal()) {
        // The shown flag stays false here, so no later call adds a newline or an erase sequence to
        // a redirected output.
        writeOut(m_progress.toUtf8() + '\n');
        return;
    }
    // The line is cut to the terminal's width: a wrapped line could not be rewritten in place.
    writeOut("\r\x1b[2K" + m_progress.left(m_terminalSize.width() - 1).toUtf8());
    m_progressShown = true;
}

void Console::endProgress()
{
    QMutexLocker locker(&m_mutex);
    endProgressLocked();
}

void Console::error(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    // In JSON mode the error goes to standard output, where the reader of the other objects will
    // find it.
    if (m_json) {
        writeOut(jsonLine({{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), text}}}}) + '\n');
        return;
    }
    endProgressLocked();
    writeErr("kestro-pos: " + escaped(text).toUtf8() + '\n');
}

void Console::usageError(const QString &text, const QString &hint)
{
    QMutexLocker locker(&m_mutex);
    if (m_json) {
        writeOut(jsonLine({{QStringLiteral("error"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("usage")},
                                                                 {QStringLiteral("message"), text},
                                                                 {QStringLiteral("hint"), hint}}}})
                 + '\n');
        return;
    }
    writeErr("kestro-pos: " + escaped(QStringLiteral("%1; %2").arg(text, hint)).toUtf8() + '\n');
}

void Console::log(const QString &text)
{
    QMutexLocker locker(&m_mutex);
    // The flag is read first because clearing resets it. The progress text is erased rather than
    // ended, so the log line takes its place and the progress is drawn again beneath.
    const bool redraw = m_progressShown;
    clearProgressLocked();
    writeErr(escaped(text).toUtf8() + '\n');
    if (redraw) {
        writeOut(m_progress.left(m_terminalSize.width() - 1).toUtf8());
        m_progressShown = true;
    }
}

QString Console::escaped(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (isControl(unit))
            shown += escapeOf(unit);
        else
            shown += character;
    }
    return shown;
}

QJsonObject Console::toJson(const QString &operation, const QString &action, const PaymentProcessingAnswer &answer)
{
    const tr::Tr message = answer.getMessage();
    return QJsonObject{
        {QStringLiteral("operation"), operation},
        {QStringLiteral("action"), action},
        {QStringLiteral("success"), answer.isSuccess()},
        {QStringLiteral("status"), statusName(answer.getStatus())},
        {QStringLiteral("code"), answer.getCode()},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("key"), message.key()},
                                                {QStringLiteral("ru"), message.ru()}}},
        {QStringLiteral("authorizationCode"), answer.getAuthorizationCode()},
        {QStringLiteral("rrn"), answer.getRRN()},
        {QStringLiteral("qrCode"), answer.getQrCode()},
        {QStringLiteral("paymentMethod"), paymentMethodName(answer.getPaymentMethod())},
    };
}

QString Console::describeMessage(const PaymentProcessingAnswer &answer)
{
    // Without a text, code 5 gives "code 5" and code 0 gives nothing, in which case answer()
    // leaves out the dash.
    const tr::Tr message = answer.getMessage();
    if (message.isEmpty())
        return answer.getCode() != 0 ? QStringLiteral("code %1").arg(answer.getCode()) : QString();
    // The key names the message inside the payment system; the cashier reads its text.
    if (answer.getCode() != 0)
        return QStringLiteral("%1 (code %2)").arg(message.ru()).arg(answer.getCode());
    return message.ru();
}

QString Console::statusName(int status)
{
    // A value outside the table is shown as its number: with eight names, 8 gives "8".
    if (status < 0 || status >= int(sizeof statusNames / sizeof *statusNames))
        return QString::number(status);
    return QLatin1String(statusNames[status]);
}

QString Console::paymentMethodName(int method)
{
    if (method < 0 || method >= int(sizeof paymentMethodNames / sizeof *paymentMethodNames))
        return QString::number(method);
    return QLatin1String(paymentMethodNames[method]);
}

QByteArray Console::jsonLine(const QJsonObject &object)
{
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString line;
    line.reserve(text.size());
    // QJsonDocument escapes C0 controls only; the rest would reach a terminal reading the lines raw.
    for (const QChar character : text) {
        // Outside its strings JSON is plain ASCII, so a character in this range is always inside
        // one, and a parser turns the escape back into the same character.
        const char16_t unit = character.unicode();
        if (unit >= 0x7f && unit <= 0x9f)
            line += QStringLiteral("\\u%1").arg(int(unit), 4, 16, QLatin1Char('0'));
        else
            line += character;
    }
    return line.toUtf8();
}

void Console::writeOut(const QByteArray &bytes)
{
    m_out->write(bytes);
}

void Console::writeErr(const QByteArray &bytes)
{
    m_err->write(bytes);
}

// Expects the mutex to be held. The newline leaves the last progress text on the screen and moves
// what follows below it.
void Console::endProgressLocked()
{
    if (!m_progressShown)
        return;
    writeOut("\n");
    m_progressShown = false;
}

// Also expects the mutex to be held, but wipes the text instead. Erasing reaches one row only,
// which is why progress is cut to 79 characters on an 80-column terminal.
void Console::clearProgressLocked()
{
    if (!m_progressShown)
        return;
    writeOut("\r\x1b[2K");
    m_progressShown = false;
}
