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
 * A return's order in its payment reference, and how long the bank is asked
 * again while it does not answer.
 */

class tst_OutcomeLookup : public QObject
{
    Q_OBJECT

private slots:
    void orderIdOf_data();
    void orderIdOf();
    void askedAgainWhileTheBankIsSilent_data();
    void askedAgainWhileTheBankIsSilent();
    // Last: an interruption cannot be taken back.
    void interruptedWhileTheBankIsSilent();
};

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
    script.addReply(QJsonDocument::fromJson(R"({"errorCode":"000000","registryData":{"orderParams":{"orderParam":[
        {"orderId":"o1","partnerOrderNumber":"0000000000000000doc-1_1768469400000","orderState":"PAID","amount":400,
         "orderOperationParams":{"orderOperationParam":[{"operationId":"p1","operationType":"PAY","operationSum":400,
          "operationDateTime":"2026-01-15T12:30:02Z"}]}}]}}})")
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
