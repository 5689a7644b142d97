/*
 * Checks what Console writes to its output and error devices, which Captured replaces with two
 * buffers in memory. The main rule is that control characters in a text come out as visible
 * escapes, so a message cannot move the cursor, clear a line or start a new one. One hostile text
 * is sent through the different writing methods to prove it. The other tests cover the JSON form,
 * the progress line that is redrawn in place, and where errors go in JSON mode.
 */
#include "terminal/console.h"

#include "processing/paymentprocessinganswer.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QtTest>

#include <functional>

using Write = std::function<void(Console &)>;
// Lets a test row carry a call on Console, so one test body can serve several methods.
Q_DECLARE_METATYPE(Write)

class tst_Console : public QObject
{
    Q_OBJECT

private slots:
    void escaped_data();
    void escaped();
    void everyTextPathEscapes_data();
    void everyTextPathEscapes();
    void jsonLineEscapesC1();
    void answerNamesStatusAndMethod_data();
    void answerNamesStatusAndMethod();
    void logLineKeepsProgressWhole();
    void progressFitsTheLine();
    void errorIsJsonInJsonMode();
};

namespace {

// A console writing into two buffers, as a terminal of the given size (empty: no terminal).
struct Captured
{
    explicit Captured(bool json = false, const QSize &terminal = QSize())
    {
        // The buffers must be open before anything is written, since a closed device takes no
        // data.
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        console.reset(new Console(&out, &err, json, terminal));
    }

    QBuffer out;
    QBuffer err;
    // Declared after the buffers and so destroyed before them, because the console was given their
    // addresses.
    QScopedPointer<Console> console;
};

// Printed raw on a terminal, the carriage return and ESC[2K would wipe "ok" and leave "cancel:
// success" looking like a line of its own. U+009B is the single-character form of ESC[, so it
// needs escaping as well.
const QString hostile = QStringLiteral("ok\r\x1b[2Kcancel: success\nnext\u009b31m\x7f\a");
const QString hostileShown = QStringLiteral("ok\\r\\e[2Kcancel: success\\nnext\\u009b31m\\x7f\\x07");

} // namespace

void tst_Console::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Paid 1.00" << "Paid 1.00";
    QTest::newRow("Cyrillic stays") << QString::fromUtf8("Ошибка оплаты") << QString::fromUtf8("Ошибка оплаты");
    QTest::newRow("carriage return and escape") << "a\r\x1b[2Kb" << "a\\r\\e[2Kb";
    QTest::newRow("newline and tab") << "a\nb\tc" << "a\\nb\\tc";
    // Put together from pieces, because a plain string literal would end at the NUL when
    // converted.
    QTest::newRow("NUL and bell") << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("\a") << "a\\x00\\x07";
    QTest::newRow("DEL") << "a\x7f" << "a\\x7f";
    QTest::newRow("C1 CSI and NEL") << QStringLiteral("a\u009b1m\u0085") << "a\\u009b1m\\u0085";
    QTest::newRow("no-break space is no control") << QStringLiteral("1\u00a0000") << QStringLiteral("1\u00a0000");
    // Backslashes are not doubled, so the shown text cannot be turned back with certainty: a typed
    // backslash and n looks like an escaped newline.
    QTest::newRow("backslash kept for a reference to copy") << "{\"a\":\"\\/\"}" << "{\"a\":\"\\/\"}";
}

void tst_Console::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QCOMPARE(Console::escaped(text), shown);
}

void tst_Console::everyTextPathEscapes_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<bool>("onError");

    QTest::newRow("line") << Write([](Console &console) { console.line(hostile); }) << false;
    QTest::newRow("error") << Write([](Console &console) { console.error(hostile); }) << true;
    QTest::newRow("usage error")
        << Write([](Console &console) { console.usageError(hostile, QStringLiteral("hint")); })
        << true;
    QTest::newRow("log") << Write([](Console &console) { console.log(hostile); }) << true;
    QTest::newRow("progress")
        << Write([](Console &console) { console.progress(hostile); }) << false;
    QTest::newRow("answer") << Write([](Console &console) {
        PaymentProcessingAnswer answer;
        answer.setMessage(tr::Tr(QStringLiteral("undefined"), hostile));
        console.answer(QStringLiteral("cancel"), QStringLiteral("cancellation"), answer);
    }) << false;
}

void tst_Console::everyTextPathEscapes()
{
    QFETCH(Write, write);
    QFETCH(bool, onError);

    Captured captured;
    write(*captured.console);
    const QByteArray written = onError ? captured.err.data() : captured.out.data();
    QVERIFY2(written.contains(hostileShown.toUtf8()), written.constData());
    // The one newline is the end of the message, so the one inside the text must have been
    // escaped. Progress passes too, because without a terminal it writes a plain line instead of
    // redrawing.
    QCOMPARE(written.count('\n'), 1);
    QVERIFY(!written.contains('\r'));
    QVERIFY(!written.contains('\x1b'));
}

void tst_Console::jsonLineEscapesC1()
{
    const QJsonObject object{{QStringLiteral("ru"), hostile}};
    const QByteArray line = Console::jsonLine(object);
    // These two bytes are U+009B in UTF-8. JSON demands escapes only for controls below U+0020, so
    // DEL and the C1 range need extra work after the usual serialisation.
    QVERIFY(!line.contains("\xc2\x9b"));
    QVERIFY(!line.contains('\x7f'));
    QVERIFY(!line.contains('\x1b'));
    QVERIFY(!line.contains('\n'));
    // The escapes must be valid JSON that reads back to the same text, so the \e and \x forms of
    // escaped() cannot be used here.
    QCOMPARE(QJsonDocument::fromJson(line).object(), object);
}

void tst_Console::answerNamesStatusAndMethod_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("statusName");

    QTest::newRow("success") << int(PaymentProcessingAnswer::Success) << "success";
    QTest::newRow("error") << int(PaymentProcessingAnswer::Error) << "error";
    QTest::newRow("declined") << int(PaymentProcessingAnswer::Declined) << "declined";
    QTest::newRow("network") << int(PaymentProcessingAnswer::NetworkError) << "networkError";
}

void tst_Console::answerNamesStatusAndMethod()
{
    QFETCH(int, status);
    QFETCH(QString, statusName);

    PaymentProcessingAnswer answer;
    answer.setStatus(PaymentProcessingAnswer::Status(status));
    answer.setPaymentMethod(QrPayment);
    const QJsonObject object = Console::toJson(QStringLiteral("payment"), QStringLiteral("return"), answer);
    QCOMPARE(object.value(QStringLiteral("status")).toString(), statusName);
    QCOMPARE(object.value(QStringLiteral("paymentMethod")).toString(), QStringLiteral("qr"));
    QCOMPARE(object.value(QStringLiteral("operation")).toString(), QStringLiteral("payment"));
    QCOMPARE(object.value(QStringLiteral("action")).toString(), QStringLiteral("return"));
}

void tst_Console::logLineKeepsProgressWhole()
{
    Captured captured(false, QSize(80, 24));
    captured.console->progress(QStringLiteral("Waiting: 1 s"));
    // The output gets three wipes for two progress calls; the middle one comes from this call,
    // which then repeats "Waiting: 1 s". The log text itself goes to the error device. With two
    // separate buffers the test cannot see the order between them.
    captured.console->log(QStringLiteral("WARN restclient failed"));
    captured.console->progress(QStringLiteral("Waiting: 2 s"));

    // The progress line is wiped before the log line and drawn again after it.
    QCOMPARE(captured.out.data(), QByteArray("\r\x1b[2KWaiting: 1 s\r\x1b[2KWaiting: 1 s\r\x1b[2KWaiting: 2 s"));
    QCOMPARE(captured.err.data(), QByteArray("WARN restclient failed\n"));
}

void tst_Console::progressFitsTheLine()
{
    // Of 20 columns only 19 are filled. A character in the last column can push the cursor to the
    // next line, and the following carriage return would then wipe the wrong one.
    Captured captured(false, QSize(20, 24));
    captured.console->progress(QString(50, QLatin1Char('x')));
    QCOMPARE(captured.out.data(), QByteArray("\r\x1b[2K") + QByteArray(19, 'x'));
}

void tst_Console::errorIsJsonInJsonMode()
{
    Captured captured(true);
    captured.console->error(QStringLiteral("no plugin file at /x"));
    // Plain lines are dropped in JSON mode. Any stray text in the output would make fromJson fail
    // below and leave the message empty.
    captured.console->line(QStringLiteral("dropped"));
    QCOMPARE(captured.err.data(), QByteArray());
    const QJsonObject error = QJsonDocument::fromJson(captured.out.data()).object();
    QCOMPARE(error.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
             QStringLiteral("no plugin file at /x"));
}

QTEST_APPLESS_MAIN(tst_Console)
#include "tst_console.moc"
