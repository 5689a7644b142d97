#include "bank/banksettings.h"
#include "configroot.h"

#include <QtTest>

using Settings = QMap<QString, QString>;

/*
 * kestro-pos's own questions to the bank (order, registry, the lookup of a
 * lost reply) use the numbers the plugin would use for the same file.
 */
class tst_BankSettings : public QObject
{
    Q_OBJECT

private slots:
    void readsAsThePluginReads_data();
    void readsAsThePluginReads();
};

void tst_BankSettings::readsAsThePluginReads_data()
{
    QTest::addColumn<Settings>("written");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("retryDuration");
    QTest::addColumn<int>("retryInterval");

    QTest::newRow("nothing written") << Settings() << 10 << 60 << 10;
    QTest::newRow("as written") << Settings{{"timeout", "7"}, {"getInfoDuration", "30"}, {"getInfoFrequency", "2"}}
                                << 7 << 30 << 2;
    QTest::newRow("timeout above its bound") << Settings{{"timeout", "500"}} << 120 << 60 << 10;
    QTest::newRow("timeout of 0") << Settings{{"timeout", "0"}} << 10 << 60 << 10;
    QTest::newRow("getInfoFrequency of 0") << Settings{{"getInfoFrequency", "0"}} << 10 << 60 << 10;
    QTest::newRow("negative getInfoFrequency") << Settings{{"getInfoFrequency", "-3"}} << 10 << 60 << 10;
    QTest::newRow("not a number") << Settings{{"timeout", "ten"}} << 10 << 60 << 10;
}

void tst_BankSettings::readsAsThePluginReads()
{
    QFETCH(Settings, written);
    QFETCH(int, timeout);
    QFETCH(int, retryDuration);
    QFETCH(int, retryInterval);
    const ConfigRoot root;
    QVERIFY(root.writeProcessingConfig(QStringLiteral("dedurur"), written));

    BankSettings settings;
    QString error;
    QVERIFY2(settings.read(&error), qPrintable(error));

    QCOMPARE(settings.timeout, timeout);
    QCOMPARE(settings.retryDuration, retryDuration);
    QCOMPARE(settings.retryInterval, retryInterval);
}

QTEST_GUILESS_MAIN(tst_BankSettings)
#include "tst_banksettings.moc"
