#include "banksandbox.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

class tst_BankSandbox : public QObject
{
    Q_OBJECT

private slots:
    void startsAndNamesItsFiles();
    void countersStartEmpty();
    void controlRequests_data();
    void controlRequests();
    void refusedCommandLineIsReported();
    void destructorStopsTheSandbox();
};

void tst_BankSandbox::startsAndNamesItsFiles()
{
    const BankSandbox bank;
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    QCOMPARE(bank.url(), QStringLiteral("https://127.0.0.1:%1/api").arg(bank.port()));
    QVERIFY(bank.controlPort() != 0);
    for (const QString &path : {bank.caBundle(), bank.clientP12(), bank.clientP12Legacy(),
                                bank.clientPem(), bank.foreignClientP12(), bank.foreignClientPem()}) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QVERIFY2(path.startsWith(bank.directory()), qPrintable(path));
    }
    QVERIFY(!bank.p12Password().isEmpty());
    QCOMPARE(bank.clientId(), QStringLiteral("sandbox-client"));
    QVERIFY(!bank.clientSecret().isEmpty());
}

void tst_BankSandbox::countersStartEmpty()
{
    const BankSandbox bank({QStringLiteral("--client-id"), QStringLiteral("merchant-1"),
                            QStringLiteral("--client-secret"), QStringLiteral("secret-1")});
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    QCOMPARE(bank.clientId(), QStringLiteral("merchant-1"));
    QCOMPARE(bank.clientSecret(), QStringLiteral("secret-1"));
    const QJsonObject counters = bank.counters();
    QCOMPARE(counters.value(QLatin1String("requests")).toObject(), QJsonObject());
    QCOMPARE(counters.value(QLatin1String("handshakes")).toInt(-1), 0);
    QCOMPARE(bank.handshakes(), 0);
    QCOMPARE(bank.requestCount(QStringLiteral("/qr/order/v3/status")), 0);
    QCOMPARE(bank.log(), QJsonArray());
    QCOMPARE(bank.orders(), QJsonArray());
}

void tst_BankSandbox::controlRequests_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("http 503") << QJsonObject{{"endpoint", "/qr/order/v3/status"}, {"kind", "http"},
                                             {"status", 503}, {"json", true}} << true;
    QTest::newRow("stall forever") << QJsonObject{{"endpoint", "*"}, {"kind", "stall"}, {"count", -1}}
                                   << true;
    QTest::newRow("unknown kind") << QJsonObject{{"kind", "explode"}} << false;
    QTest::newRow("negative delay") << QJsonObject{{"kind", "delay"}, {"seconds", -1}} << false;
}

void tst_BankSandbox::controlRequests()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, accepted);

    const BankSandbox bank;
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    QCOMPARE(bank.addFault(fault), accepted);
    QVERIFY(bank.reset());
    QVERIFY(!bank.pay(QStringLiteral("0123456789abcdef0123456789abcdef")));
    QVERIFY(!bank.expire(QStringLiteral("0123456789abcdef0123456789abcdef")));
}

void tst_BankSandbox::refusedCommandLineIsReported()
{
    const BankSandbox bank({QStringLiteral("--server-cert"), QStringLiteral("bogus")});
    QVERIFY(!bank.isRunning());
    QVERIFY(!bank.errorString().isEmpty());
    QVERIFY(bank.counters().isEmpty());
}

void tst_BankSandbox::destructorStopsTheSandbox()
{
    int controlPort = 0;
    {
        const BankSandbox bank;
        QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
        controlPort = bank.controlPort();
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(controlPort));
    QVERIFY(!socket.waitForConnected(5000));
}

QTEST_GUILESS_MAIN(tst_BankSandbox)

#include "tst_banksandbox.moc"
