#include "bank/bankreport.h"

#include <QtTest>

/*
 * The texts of the bank's report: amounts from kopecks, and words quoted for
 * the shell.
 */
class tst_BankReport : public QObject
{
    Q_OBJECT

private slots:
    void amountText_data();
    void amountText();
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
