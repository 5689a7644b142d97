#include "host/plugincalls.h"
#include "host/till.h"
#include "terminal/console.h"
#include "terminal/interruption.h"
#include "terminal/qrrenderer.h"

#include "processing/basicpaymentprocessing.h"

#include <QBuffer>
#include <QtTest>

#include <signal.h>

namespace {

// A payment system that shows merchant QR codes and answers every demand with the scripted one.
class ScriptedProcessing : public BasicPaymentProcessing
{
public:
    ScriptedProcessing()
    {
        setOption(EPaymentProcessingOption::ShowMerchantQrCode, true);
        paymentTypes = {PaymentProcessingRequest::Payment, PaymentProcessingRequest::Return};
    }

    PaymentProcessingAnswer demandQRCode(const PaymentProcessingRequest &) override
    {
        ++calls;
        return demand;
    }

    PaymentProcessingAnswer payment(const PaymentProcessingRequest &) override
    {
        ++calls;
        return PaymentProcessingAnswer();
    }

    PaymentProcessingAnswer demand;
    int calls = 0;
};

PaymentProcessingAnswer orderWithPayload(const QString &payload)
{
    PaymentProcessingAnswer answer;
    answer.setSuccess(true);
    answer.setRRN(QStringLiteral("0123456789abcdef0123456789abcdef"));
    answer.setQrCode(payload);
    return answer;
}

const QString bankPayload = QStringLiteral("https://qr.nspk.ru/AS1ABCDEFGHIJKLMNOPQRSTUVWXYZ012?type=02&bank=100000000111"
                                           "&sum=1000&cur=RUB&crc=ABCD");

} // namespace

/*
 * The till's actions against a scripted payment system, with the console's
 * output captured.
 */
class tst_Till : public QObject
{
    Q_OBJECT

private slots:
    void qrPayload_data();
    void qrPayload();
    void qrCodeFitsTheTerminal_data();
    void qrCodeFitsTheTerminal();
    void exitStatusOf_data();
    void exitStatusOf();
    // Last: the interruption it requests lasts for the rest of the process.
    void noOperationAfterInterruption();

private:
    struct Output
    {
        QByteArray out;
        QByteArray err;
    };
    Output demand(const QString &payload, const QSize &terminal, bool *shown = nullptr);
};

tst_Till::Output tst_Till::demand(const QString &payload, const QSize &terminal, bool *shown)
{
    ScriptedProcessing processing;
    processing.demand = orderWithPayload(payload);
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    {
        Console console(&out, &err, false, terminal);
        PluginCalls calls;
        Till till(&processing, calls, console);
        const bool success = till.demandQrCode(1000, QString()).isSuccess();
        if (shown)
            *shown = success;
    }
    return {out.data(), err.data()};
}

void tst_Till::qrPayload_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("shown");

    QTest::newRow("a bank's payload") << bankPayload.size() << true;
    QTest::newRow("the most a QR code holds") << QrRenderer::maximumPayloadBytes << true;
    QTest::newRow("one byte more") << QrRenderer::maximumPayloadBytes + 1 << false;
    QTest::newRow("5 MB") << 5 * 1024 * 1024 << false;
}

void tst_Till::qrPayload()
{
    QFETCH(int, bytes);
    QFETCH(bool, shown);

    const QString payload = bytes == bankPayload.size() ? bankPayload : QString(bytes, QLatin1Char('x'));
    bool wasShown = false;
    const Output output = demand(payload, QSize(), &wasShown);
    QCOMPARE(wasShown, shown);
    if (shown)
        return;
    // Refused before drawing, and neither drawn nor printed whole.
    QVERIFY(output.out.size() < 1000);
    QVERIFY2(output.err.contains(QStringLiteral("is %1 bytes long, more than a QR code holds (2953)").arg(bytes).toUtf8()),
             output.err.constData());
    QVERIFY2(output.out.contains("\"kestro-pos queue-cancel 0123456789abcdef0123456789abcdef 10.00\" withdraws it"),
             output.out.constData());
}

void tst_Till::qrCodeFitsTheTerminal_data()
{
    QTest::addColumn<QSize>("terminal");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("80x24") << QSize(80, 24) << true;
    QTest::newRow("60x24") << QSize(60, 24) << true;
    QTest::newRow("40x24") << QSize(40, 24) << false;
    QTest::newRow("80x20") << QSize(80, 20) << false;
}

void tst_Till::qrCodeFitsTheTerminal()
{
    QFETCH(QSize, terminal);
    QFETCH(bool, drawn);

    const Output output = demand(bankPayload, terminal);
    const QList<QByteArray> lines = output.out.split('\n');
    int codeLines = 0;
    for (const QByteArray &line : lines) {
        if (line.startsWith("\x1b[30;107m")) {
            ++codeLines;
            QVERIFY(QString::fromUtf8(line).size() - 9 - 4 <= terminal.width());
        }
    }
    if (drawn) {
        // The code and the progress line below it fit the screen; the quiet zone is the only margin.
        QVERIFY(codeLines > 0);
        QVERIFY2(codeLines + 1 <= terminal.height(), qPrintable(QString::number(codeLines)));
        QVERIFY(output.err.isEmpty());
    } else {
        QCOMPARE(codeLines, 0);
        QVERIFY2(output.err.contains("is too small for the QR code") && output.err.contains("--png FILE"),
                 output.err.constData());
    }
}

void tst_Till::exitStatusOf_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("exitStatus");

    const int network = PaymentProcessingAnswer::NetworkError;
    const int error = PaymentProcessingAnswer::Error;
    QTest::newRow("paid") << true << int(PaymentProcessingAnswer::Success) << "" << 0;
    QTest::newRow("refused by the bank") << false << error << "undefined" << 1;
    QTest::newRow("unreachable") << false << network << "restClientTransportError" << 3;
    QTest::newRow("timed out") << false << network << "restClientTimeout" << 3;
    QTest::newRow("HTTP error") << false << error << "restClientHttpError" << 3;
    QTest::newRow("client certificate") << false << network << "restClientCertificateError" << 4;
    QTest::newRow("not HTTPS") << false << network << "restClientUnsupportedUrl" << 4;
    QTest::newRow("CA file") << false << network << "restClientCaBundleError" << 4;
    QTest::newRow("configured header") << false << network << "restClientInvalidHeader" << 4;
}

void tst_Till::exitStatusOf()
{
    QFETCH(bool, success);
    QFETCH(int, status);
    QFETCH(QString, key);
    QFETCH(int, exitStatus);

    PaymentProcessingAnswer answer;
    answer.setSuccess(success);
    answer.setStatus(PaymentProcessingAnswer::Status(status));
    if (!key.isEmpty())
        answer.setMessage(tr::Tr(key, QStringLiteral("scripted")));
    QCOMPARE(Till::exitStatusOf(answer), exitStatus);
}

void tst_Till::noOperationAfterInterruption()
{
    Interruption::install();
    raise(SIGTERM);
    QVERIFY(Interruption::isRequested());

    ScriptedProcessing processing;
    processing.demand = orderWithPayload(bankPayload);
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console(&out, &err, false, QSize());
    PluginCalls calls;
    Till till(&processing, calls, console);
    QVERIFY(!till.demandQrCode(1000, QString()).isSuccess());
    QVERIFY(!till.refund(QStringLiteral("reference"), 1000).isSuccess());
    QCOMPARE(processing.calls, 0);
    QCOMPARE(till.exitStatus(PaymentProcessingAnswer()), 130);
}

QTEST_GUILESS_MAIN(tst_Till)
#include "tst_till.moc"
