/*
 * Checks how CommandLine reads an argument list: the command, subject, amount and options it
 * yields for lists it accepts, and the exact message for lists it rejects. Each test has a partner
 * whose name ends in _data. Qt Test calls the partner first to fill a table, then runs the test
 * once per row with a freshly built CommandLine, so no state passes between rows. The expected
 * messages are compared word for word, so a change of wording in the parser must be made here too.
 */
#include "commandline.h"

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

// Every row must stream its values in the order of these columns and with exactly their types;
// that is why the enum values are cast to int.
void tst_CommandLine::valid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("png");
    QTest::addColumn<bool>("json");

    QTest::newRow("info") << QStringList{"info"} << int(CommandLine::Info) << "" << 0 << "" << "" << false;
    // Amounts are held in hundredths, so "123.45" is expected as 12345. The options stand on both
    // sides of the subcommand, as their place does not matter.
    QTest::newRow("qr with image and plugin")
        << QStringList{"--plugin", "/p/lib.so", "qr", "123.45", "--png", "code.png"} << int(CommandLine::Qr) << ""
        << 12345 << "/p/lib.so" << "code.png" << false;
    QTest::newRow("options with equals")
        << QStringList{"--plugin=/p/lib.so", "--png=a.png", "qr", "1"} << int(CommandLine::Qr) << "" << 100
        << "/p/lib.so" << "a.png" << false;
    QTest::newRow("scan") << QStringList{"scan", "payload", "0.05", "--json"} << int(CommandLine::Scan) << "payload" << 5
                          << "" << "" << true;
    QTest::newRow("refund") << QStringList{"--json", "refund", "{\"order_id\":\"1\"}", "1.5"} << int(CommandLine::Refund)
                            << "{\"order_id\":\"1\"}" << 150 << "" << "" << true;
    QTest::newRow("cancel") << QStringList{"cancel", "ref", "2"} << int(CommandLine::Cancel) << "ref" << 200 << ""
                            << "" << false;
    QTest::newRow("queue-cancel") << QStringList{"queue-cancel", "abc", "10.00"} << int(CommandLine::QueueCancel) << "abc"
                                  << 1000 << "" << "" << false;
    // Without the "--" the parser would stop at "--odd" as an unknown option; after it, the same
    // word is the PAYLOAD.
    QTest::newRow("payload that looks like an option after --")
        << QStringList{"scan", "--", "--odd", "1"} << int(CommandLine::Scan) << "--odd" << 100 << "" << "" << false;
    QTest::newRow("deliver") << QStringList{"deliver"} << int(CommandLine::Deliver) << "" << 0 << "" << "" << false;
    QTest::newRow("demo") << QStringList{"demo"} << int(CommandLine::Demo) << "" << 0 << "" << "" << false;
    // "qr" lacks its AMOUNT here. The row still passes because help skips the check of the
    // positional arguments.
    QTest::newRow("help option wins") << QStringList{"qr", "-h"} << int(CommandLine::Help) << "" << 0 << "" << ""
                                      << false;
    QTest::newRow("help subcommand") << QStringList{"help"} << int(CommandLine::Help) << "" << 0 << "" << "" << false;
}

void tst_CommandLine::valid()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(QString, subject);
    QFETCH(int, amount);
    QFETCH(QString, plugin);
    QFETCH(QString, png);
    QFETCH(bool, json);

    const CommandLine commandLine(arguments);
    // Comes before the comparisons so that a rejected row shows the parser's own message, not a
    // mismatch of default values.
    QVERIFY2(commandLine.isValid(), qPrintable(commandLine.errorString()));
    QCOMPARE(int(commandLine.command()), command);
    QCOMPARE(commandLine.subject(), subject);
    QCOMPARE(commandLine.amount(), amount);
    QCOMPARE(commandLine.pluginPath(), plugin);
    QCOMPARE(commandLine.pngPath(), png);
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
    // A dash before a digit does not start an option, so "-1" gets as far as the amount parser and
    // is refused there.
    QTest::newRow("negative amount is no option")
        << QStringList{"qr", "-1"} << "bad amount \"-1\": write it in currency units with at most two decimals, for example 123.45";
    QTest::newRow("bad amount") << QStringList{"refund", "ref", "1.234"}
                                << "bad amount \"1.234\": write it in currency units with at most two decimals, for example 123.45";
    QTest::newRow("plugin without path") << QStringList{"info", "--plugin"} << "option --plugin needs a file name";
    // Reaches the same message as the row above by another way: here a value is given after the
    // equals sign, but it is empty.
    QTest::newRow("empty png") << QStringList{"qr", "1", "--png="} << "option --png needs a file name";
    QTest::newRow("png off qr") << QStringList{"scan", "p", "1", "--png", "a.png"} << "--png goes only with qr";
    // The empty string counts as an argument, so the number of arguments is right and only the
    // check of each value refuses it.
    QTest::newRow("empty reference") << QStringList{"cancel", "", "1"} << "REFERENCE must not be empty";
}

void tst_CommandLine::invalid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);

    const CommandLine commandLine(arguments);
    QVERIFY(!commandLine.isValid());
    QCOMPARE(commandLine.errorString(), reason);
    QCOMPARE(int(commandLine.command()), int(CommandLine::None));
}

// The tests need no application object, so this main creates none. The include below it brings in
// the moc output, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
