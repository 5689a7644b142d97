#include "bank/bankreport.h"

#include <QtTest>

/*
 * The texts of the bank's report: amounts from kopecks, text from the bank
 * with its control characters escaped, and words quoted for the shell.
 */
class tst_BankReport : public QObject
{
    Q_OBJECT

private slots:
    void amountText_data();
    void amountText();
    void printable_data();
    void printable();
    void shellWord_data();
    void shellWord();
};

void tst_BankReport::amountText_data()
{
    QTest::addColumn<qint64>("kopecks");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("text");

    QTest::newRow("kopecks") << qint64(5) << true << "0.05";
    QTest::newRow("units") << qint64(400) << true << "4.00";
    QTest::newRow("beyond int") << qint64(900719925474099) << true << "9007199254740.99";
    QTest::newRow("unknown") << qint64(0) << false << "?";
}

void tst_BankReport::amountText()
{
    QFETCH(qint64, kopecks);
    QFETCH(bool, known);
    QFETCH(QString, text);

    QCOMPARE(BankReport::amountText(known ? std::optional<qint64>(kopecks) : std::nullopt), text);
}

void tst_BankReport::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Order 1 not found" << "Order 1 not found";
    QTest::newRow("Cyrillic") << "Операция запрещена" << "Операция запрещена";
    QTest::newRow("escape sequence") << "\x1b[2J\x1b]0;owned\x07" << "\\u001b[2J\\u001b]0;owned\\u0007";
    QTest::newRow("line breaks") << "a\r\nb" << "a\\u000d\\u000ab";
    QTest::newRow("C1 control") << QString(QChar(0x9b)) + "31m" << "\\u009b31m";
    QTest::newRow("right-to-left override") << QString(QChar(0x202e)) + "cba" << "\\u202ecba";
}

void tst_BankReport::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QCOMPARE(BankReport::printable(text), shown);
}

void tst_BankReport::shellWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");

    QTest::newRow("reference") << R"({"order_id":"o1"})" << R"('{"order_id":"o1"}')";
    QTest::newRow("single quote") << "it's" << R"('it'\''s')";
    QTest::newRow("command substitution") << "$(rm -rf ~)" << "'$(rm -rf ~)'";
}

void tst_BankReport::shellWord()
{
    QFETCH(QString, text);
    QFETCH(QString, word);

    QCOMPARE(BankReport::shellWord(text), word);
}

QTEST_APPLESS_MAIN(tst_BankReport)

#include "tst_bankreport.moc"
