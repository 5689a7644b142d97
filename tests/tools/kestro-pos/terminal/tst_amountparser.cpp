/*
 * Fixes the rules by which AmountParser turns text into a whole number of kopecks and back.
 * Parsing wants digits with at most two decimals after a point, and refuses zero, signs, blanks
 * and amounts beyond int. The way back takes a qint64 and also writes zero and negative amounts.
 * QtTest runs each test once for every row of its _data slot.
 */
#include "terminal/amountparser.h"

#include <QtTest>

#include <limits>

class tst_AmountParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void toText_data();
    void toText();
};

void tst_AmountParser::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kopecks");

    QTest::newRow("units and kopecks") << "123.45" << true << 12345;
    QTest::newRow("kopecks only") << "0.05" << true << 5;
    QTest::newRow("whole units") << "1" << true << 100;
    QTest::newRow("one decimal") << "1.5" << true << 150;
    QTest::newRow("leading zeros") << "007.10" << true << 710;
    // 2147483647 kopecks is the last amount that fits into int; 21474836.48, refused below, is one
    // more.
    QTest::newRow("largest int") << "21474836.47" << true << std::numeric_limits<int>::max();
    QTest::newRow("three decimals") << "1.234" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("negative") << "-1" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("overflow by one kopeck") << "21474836.48" << false << 0;
    QTest::newRow("overflow far") << "99999999999999999999" << false << 0;
    QTest::newRow("zero") << "0.00" << false << 0;
    QTest::newRow("decimal comma") << "1,50" << false << 0;
    QTest::newRow("trailing point") << "1." << false << 0;
    QTest::newRow("no units") << ".5" << false << 0;
    QTest::newRow("blank around") << " 1.00" << false << 0;
    QTest::newRow("plus sign") << "+1" << false << 0;
    // QChar::isDigit accepts these digits too, so a parser built on it would let them through.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢") << false << 0;
}

void tst_AmountParser::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, kopecks);

    // The value -1 shows whether a refused text leaves the output untouched; the kopecks column is
    // not used for those rows.
    int parsed = -1;
    QString reason;
    QCOMPARE(AmountParser::parse(text, &parsed, &reason), valid);
    QCOMPARE(reason.isEmpty(), valid);
    QCOMPARE(parsed, valid ? kopecks : -1);
}

void tst_AmountParser::toText_data()
{
    QTest::addColumn<qint64>("kopecks");
    QTest::addColumn<QString>("text");

    QTest::newRow("units and kopecks") << qint64(12345) << "123.45";
    QTest::newRow("kopecks only") << qint64(5) << "0.05";
    QTest::newRow("zero") << qint64(0) << "0.00";
    // In C++ both -250 / 100 and -250 % 100 are negative, so the sign has to be written once,
    // apart from the two parts.
    QTest::newRow("negative") << qint64(-250) << "-2.50";
    QTest::newRow("largest int") << qint64(std::numeric_limits<int>::max()) << "21474836.47";
}

void tst_AmountParser::toText()
{
    QFETCH(qint64, kopecks);
    QFETCH(QString, text);

    QCOMPARE(AmountParser::toText(kopecks), text);
}

QTEST_APPLESS_MAIN(tst_AmountParser)
#include "tst_amountparser.moc"
