/*
 * Checks how CommandLine reads an argument list against the table from KestroPos::commands(),
 * without starting the program or a bank. The tests come in pairs: a _data function fills rows,
 * and Qt Test runs the function of the same name once per row. Valid rows state what the parsed
 * object must hand back, invalid rows the exact error text. An amount typed in currency units
 * comes back as an int of hundredths, so "123.45" is expected as 12345.
 */
#include "commandline.h"
#include "commandregistry.h"
#include "kestropos.h"

#include <QtTest>

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
};

void tst_CommandLine::valid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    // Names the placeholder whose value is looked up. Rows without such an argument leave it
    // empty, and argument("") must then give an empty string.
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("png");
    QTest::addColumn<bool>("json");

    QTest::newRow("info") << QStringList{"info"} << "info" << "" << "" << 0 << "" << "" << false;
    // Options are taken on both sides of the subcommand: --plugin stands before qr here, --png
    // after the amount.
    QTest::newRow("qr with image and plugin")
        << QStringList{"--plugin", "/p/lib.so", "qr", "123.45", "--png", "code.png"} << "qr" << "" << ""
        << 12345 << "/p/lib.so" << "code.png" << false;
    QTest::newRow("options with equals")
        << QStringList{"--plugin=/p/lib.so", "--png=a.png", "qr", "1"} << "qr" << "" << "" << 100
        << "/p/lib.so" << "a.png" << false;
    QTest::newRow("scan") << QStringList{"scan", "payload", "0.05", "--json"} << "scan" << "PAYLOAD" << "payload" << 5
                          << "" << "" << true;
    QTest::newRow("refund") << QStringList{"--json", "refund", "{\"order_id\":\"1\"}", "1.5"} << "refund" << "REFERENCE" << "{\"order_id\":\"1\"}" << 150 << "" << "" << true;
    QTest::newRow("cancel") << QStringList{"cancel", "ref", "2"} << "cancel" << "REFERENCE" << "ref" << 200 << ""
                            << "" << false;
    QTest::newRow("queue-cancel") << QStringList{"queue-cancel", "abc", "10.00"} << "queue-cancel" << "ORDER_ID" << "abc"
                                  << 1000 << "" << "" << false;
    // "--" ends the options, so "--odd" lands in PAYLOAD instead of being refused as unknown.
    QTest::newRow("payload that looks like an option after --")
        << QStringList{"scan", "--", "--odd", "1"} << "scan" << "PAYLOAD" << "--odd" << 100 << "" << "" << false;
    QTest::newRow("deliver") << QStringList{"deliver"} << "deliver" << "" << "" << 0 << "" << "" << false;
    QTest::newRow("demo") << QStringList{"demo"} << "demo" << "" << "" << 0 << "" << "" << false;
    // qr without AMOUNT is an error by itself, as the "missing amount" row below shows; -h turns
    // the same line into a valid help command.
    QTest::newRow("help option wins") << QStringList{"qr", "-h"} << "help" << "" << "" << 0 << "" << ""
                                      << false;
    QTest::newRow("help subcommand") << QStringList{"help"} << "help" << "" << "" << 0 << "" << "" << false;
}

void tst_CommandLine::valid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    QFETCH(QString, parameter);
    QFETCH(QString, value);
    QFETCH(int, amount);
    QFETCH(QString, plugin);
    QFETCH(QString, png);
    QFETCH(bool, json);

    const CommandLine commandLine(arguments, KestroPos::commands());
    // Must come before the next line: command() is null for an invalid line, and QVERIFY2 returns
    // here on failure.
    QVERIFY2(commandLine.isValid(), qPrintable(commandLine.errorString()));
    QCOMPARE(commandLine.command()->name(), command);
    QCOMPARE(commandLine.argument(parameter), value);
    QCOMPARE(commandLine.amount(), amount);
    QCOMPARE(commandLine.pluginPath(), plugin);
    QCOMPARE(commandLine.option("--png"), png);
    QCOMPARE(commandLine.json(), json);
}

void tst_CommandLine::invalid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing") << QStringList{} << "no subcommand given";
    QTest::newRow("unknown subcommand") << QStringList{"pay", "1"} << "unknown subcommand \"pay\"";
    QTest::newRow("unknown option") << QStringList{"--jsn", "info"} << "unknown option --jsn";
    QTest::newRow("missing amount") << QStringList{"qr"} << "qr takes AMOUNT";
    QTest::newRow("missing payload") << QStringList{"scan", "1"} << "scan takes PAYLOAD AMOUNT";
    QTest::newRow("extra argument") << QStringList{"info", "x"} << "info takes no arguments";
    // A leading dash alone makes no option: "-1" has to reach the amount check and fail there.
    QTest::newRow("negative amount is no option")
        << QStringList{"qr", "-1"} << "bad amount \"-1\": write it in currency units with at most two decimals, for example 123.45";
    QTest::newRow("bad amount") << QStringList{"refund", "ref", "1.234"}
                                << "bad amount \"1.234\": write it in currency units with at most two decimals, for example 123.45";
    QTest::newRow("plugin without path") << QStringList{"info", "--plugin"} << "option --plugin needs a file name";
    QTest::newRow("empty png") << QStringList{"qr", "1", "--png="} << "option --png needs a file name";
    QTest::newRow("png off qr") << QStringList{"scan", "p", "1", "--png", "a.png"} << "--png goes only with qr";
    QTest::newRow("empty reference") << QStringList{"cancel", "", "1"} << "REFERENCE must not be empty";
}

void tst_CommandLine::invalid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);

    const CommandLine commandLine(arguments, KestroPos::commands());
    QVERIFY(!commandLine.isValid());
    QCOMPARE(commandLine.errorString(), reason);
    // A caller that forgets isValid() meets a null pointer, not a half-read command.
    QVERIFY(!commandLine.command());
}

// Runs without an application object, so code tested here must not depend on one.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
