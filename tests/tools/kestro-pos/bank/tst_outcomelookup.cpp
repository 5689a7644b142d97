#include "bank/outcomelookup.h"
#include "banksandbox.h"
#include "configroot.h"
#include "exitstatus.h"
#include "fakemonotonicclock.h"
#include "fixedcurrenttime.h"
#include "scriptedrestclient.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include <QtTest>

#include <signal.h>

/*
 * How a lost payment is recognised in the registry (the partner order
 * number that the payment system made for the till's document), a return's
 * order in its payment reference, and how long the bank is asked again while
 * it does not answer.
 */
Q_DECLARE_METATYPE(OutcomeLookup::Moment)

class tst_OutcomeLookup : public QObject
{
    Q_OBJECT

private slots:
    void namesDocument_data();
    void namesDocument();
    void orderIdOf_data();
    void orderIdOf();
    void momentOf_data();
    void momentOf();
    void askedAgainWhileTheBankIsSilent_data();
    void askedAgainWhileTheBankIsSilent();
    // Last: an interruption cannot be taken back.
    void interruptedWhileTheBankIsSilent();
};

void tst_OutcomeLookup::namesDocument_data()
{
    QTest::addColumn<QString>("orderNumber");
    QTest::addColumn<QString>("documentId");
    QTest::addColumn<bool>("names");

    QTest::newRow("padded") << "00000000000004242-7_1766088000123" << "4242-7" << true;
    QTest::newRow("unpadded") << "4242-7_1766088000123" << "4242-7" << true;
    QTest::newRow("another document of the process") << "0000000000004242-17_1766088000123" << "4242-7" << false;
    QTest::newRow("another process") << "00000000000014242-7_1766088000123" << "4242-7" << false;
    QTest::newRow("no milliseconds") << "00000000000004242-7_" << "4242-7" << false;
    QTest::newRow("pattern characters in the document") << "0000000000000042.7_1766088000123" << "42+7" << false;
    QTest::newRow("no document") << "0000000000000000_1766088000123" << "" << false;
}

void tst_OutcomeLookup::namesDocument()
{
    QFETCH(QString, orderNumber);
    QFETCH(QString, documentId);
    QFETCH(bool, names);

    QCOMPARE(OutcomeLookup::namesDocument(orderNumber, documentId), names);
}

void tst_OutcomeLookup::orderIdOf_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("orderId");

    QTest::newRow("reference") << R"({"auth_code":"1","operation_id":"p","order_id":"o1","rrn":"2"})" << "o1";
    QTest::newRow("no order") << R"({"auth_code":"1"})" << "";
    QTest::newRow("order as number") << R"({"order_id":5})" << "";
    QTest::newRow("not JSON") << "not-a-reference" << "";
    QTest::newRow("array") << R"(["o1"])" << "";
}

void tst_OutcomeLookup::orderIdOf()
{
    QFETCH(QString, reference);
    QFETCH(QString, orderId);

    QCOMPARE(OutcomeLookup::orderIdOf(reference), orderId);
}

void tst_OutcomeLookup::momentOf_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<OutcomeLookup::Moment>("moment");

    // The till's request began at 09:30:00.700 UTC.
    QTest::newRow("same second") << "2026-01-15T09:30:00Z" << OutcomeLookup::Moment::After;
    QTest::newRow("later, Moscow offset") << "2026-01-15T12:30:05+03:00" << OutcomeLookup::Moment::After;
    QTest::newRow("a second before") << "2026-01-15T09:29:59Z" << OutcomeLookup::Moment::Around;
    QTest::newRow("two minutes before") << "2026-01-15T09:28:00Z" << OutcomeLookup::Moment::Around;
    QTest::newRow("earlier") << "2026-01-15T09:27:59Z" << OutcomeLookup::Moment::Before;
    QTest::newRow("no zone") << "2026-01-15T12:30:05" << OutcomeLookup::Moment::Unknown;
    QTest::newRow("not a time") << "вчера" << OutcomeLookup::Moment::Unknown;
    QTest::newRow("missing") << "" << OutcomeLookup::Moment::Unknown;
}

void tst_OutcomeLookup::momentOf()
{
    QFETCH(QString, time);
    QFETCH(OutcomeLookup::Moment, moment);

    const QDateTime started(QDate(2026, 1, 15), QTime(9, 30, 0, 700), Qt::UTC);
    QCOMPARE(OutcomeLookup::momentOf(time, started), moment);
}

void tst_OutcomeLookup::askedAgainWhileTheBankIsSilent_data()
{
    QTest::addColumn<int>("silentAttempts");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("exitCode");
    // Pauses of getInfoFrequency (10 s) between the questions.
    QTest::addColumn<int>("sleeps");

    QTest::newRow("answers at once") << 0 << 60 << int(ExitSuccess) << 0;
    QTest::newRow("answers at the third question") << 2 << 60 << int(ExitSuccess) << 2;
    QTest::newRow("silent for longer than the duration") << 9 << 25 << int(ExitNetworkFailure) << 2;
    QTest::newRow("no time to ask again") << 1 << 0 << int(ExitNetworkFailure) << 0;
}

void tst_OutcomeLookup::askedAgainWhileTheBankIsSilent()
{
    QFETCH(int, silentAttempts);
    QFETCH(int, duration);
    QFETCH(int, exitCode);
    QFETCH(int, sleeps);

    const BankSandbox pki;
    QVERIFY2(pki.isRunning(), qPrintable(pki.errorString()));
    const ConfigRoot root;
    QVERIFY(root.writeProcessingConfig(QStringLiteral("dedurur"),
                                       {{QStringLiteral("url"), QStringLiteral("https://bank.test/api")},
                                        {QStringLiteral("tid"), QStringLiteral("24601001")},
                                        {QStringLiteral("getInfoDuration"), QString::number(duration)},
                                        {QStringLiteral("getInfoFrequency"), QStringLiteral("10")},
                                        {QStringLiteral("certificatePath"), pki.clientP12()},
                                        {QStringLiteral("certificatePassword"), pki.p12Password()}}));
    const QDateTime started(QDate(2026, 1, 15), QTime(9, 30), Qt::UTC);
    FixedCurrentTime time(started.addSecs(5));
    FakeMonotonicClock clock;
    RestClientScript script;
    for (int i = 0; i < silentAttempts; ++i)
        script.addFailure(7, tr::Tr(QStringLiteral("fakeTransport"), QStringLiteral("нет связи")));
    script.addReply(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("token-1")}});
    script.addReply(QJsonDocument::fromJson(R"({"error_code":"000000","registryData":{"orderParams":{"orderParam":[
        {"orderId":"o1","orderNumber":"0000000000000000doc-1_1768469400000","orderState":"PAID","amount":400,
         "orderOperationParams":{"orderOperationParam":[{"operationId":"p1","operationType":"PAY","operationSum":400}]}}]}}})")
                        .object());

    Console console(true);
    QCOMPARE(OutcomeLookup(console).payment(QStringLiteral("doc-1"), 400, started, QStringLiteral("retry")), exitCode);
    QCOMPARE(clock.elapsedMilliseconds(), sleeps * 10000LL);
}

void tst_OutcomeLookup::interruptedWhileTheBankIsSilent()
{
    const BankSandbox pki;
    QVERIFY2(pki.isRunning(), qPrintable(pki.errorString()));
    const ConfigRoot root;
    QVERIFY(root.writeProcessingConfig(QStringLiteral("dedurur"),
                                       {{QStringLiteral("url"), QStringLiteral("https://bank.test/api")},
                                        {QStringLiteral("tid"), QStringLiteral("24601001")},
                                        {QStringLiteral("certificatePath"), pki.clientP12()},
                                        {QStringLiteral("certificatePassword"), pki.p12Password()}}));
    FakeMonotonicClock clock;
    RestClientScript script;
    Interruption::install();
    raise(SIGINT);
    QVERIFY(Interruption::isRequested());

    Console console(true);
    const QDateTime started(QDate(2026, 1, 15), QTime(9, 30), Qt::UTC);
    QCOMPARE(OutcomeLookup(console).payment(QStringLiteral("doc-1"), 400, started, QStringLiteral("retry")),
             int(ExitInterrupted));
    QCOMPARE(clock.elapsedMilliseconds(), 0);
    QCOMPARE(script.exchanges().size(), 0);
}

QTEST_APPLESS_MAIN(tst_OutcomeLookup)

#include "tst_outcomelookup.moc"
