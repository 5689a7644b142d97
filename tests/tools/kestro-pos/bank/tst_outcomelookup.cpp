#include "bank/outcomelookup.h"

#include <QtTest>

/*
 * How a lost payment is recognised in the registry (the partner order
 * number that the payment system made for the till's document) and a
 * return's order in its payment reference.
 */
class tst_OutcomeLookup : public QObject
{
    Q_OBJECT

private slots:
    void namesDocument_data();
    void namesDocument();
    void orderIdOf_data();
    void orderIdOf();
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

QTEST_APPLESS_MAIN(tst_OutcomeLookup)

#include "tst_outcomelookup.moc"
