/*
 * Checks which differences make two PaymentProcessingRequest objects unequal, and what a fresh
 * request holds. equality() copies a filled request, lets the row's function alter a single field
 * and compares the result with the untouched original. The additional data map gets a test of its
 * own, with the compared map built from key and value lists, since maps can differ in several
 * ways: by value, by key or by size.
 */
#include "processing/paymentprocessingrequest.h"

#include <QtTest>

using RequestChange = void (*)(PaymentProcessingRequest &);
Q_DECLARE_METATYPE(RequestChange)

class tst_PaymentProcessingRequest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void equality_data();
    void equality();
    void additionalDataEquality_data();
    void additionalDataEquality();
};

namespace {

// A request with every field away from its default, so that a change to any
// one of them is a real difference.
PaymentProcessingRequest filledRequest()
{
    PaymentProcessingRequest request;
    request.setRequestType(PaymentProcessingRequest::Payment);
    request.setAmount(12345);
    request.setSourceAmount(12000);
    request.setMerchantId(QStringLiteral("merchant-1"));
    request.setAuthorizationCode(QStringLiteral("A1B2C3"));
    request.setRrn(QStringLiteral("{\"order_id\":\"42\"}"));
    request.setCardNumber(QStringLiteral("https://qr.example/pay"));
    request.setHash(QStringLiteral("hash"));
    request.setIsPartOfPayment(true);
    request.setCashCode(QStringLiteral("cash-7"));
    request.setShiftNumber(8);
    request.setCheckNumber(9);
    // A fixed moment in UTC, so the request does not depend on the machine's clock or time zone.
    request.setDateTime(QDateTime(QDate(2024, 3, 1), QTime(12, 30, 15), Qt::UTC));
    request.setAdditionalData({{QStringLiteral("positions"), QStringLiteral("[]")}});
    request.setPrintWidth(42);
    request.setPaymentMethod(2);
    request.setValutCode(643);
    request.setDocumentId(QStringLiteral("doc-1"));
    return request;
}

} // namespace

void tst_PaymentProcessingRequest::defaults()
{
    const PaymentProcessingRequest request;

    QCOMPARE(request.getRequestType(), 0);
    QCOMPARE(request.getAmount(), 0);
    QCOMPARE(request.getSourceAmount(), 0);
    QCOMPARE(request.getIsPartOfPayment(), false);
    QCOMPARE(request.getShiftNumber(), 0);
    QCOMPARE(request.getCheckNumber(), 0);
    QCOMPARE(request.getPrintWidth(), 0);
    QCOMPARE(request.getPaymentMethod(), 0);
    QCOMPARE(request.getValutCode(), 0);
    QVERIFY(request.getMerchantId().isEmpty());
    QVERIFY(request.getAuthorizationCode().isEmpty());
    QVERIFY(request.getRrn().isEmpty());
    QVERIFY(request.getCardNumber().isEmpty());
    QVERIFY(request.getHash().isEmpty());
    QVERIFY(request.getCashCode().isEmpty());
    QVERIFY(request.getDocumentId().isEmpty());
    // A default QDateTime is null, so a fresh request carries no moment in time rather than the
    // current one.
    QVERIFY(!request.getDateTime().isValid());
    QVERIFY(request.getAdditionalData().isEmpty());
    // Also covers comparing two invalid date-times, which have to count as equal here.
    QVERIFY(request == PaymentProcessingRequest());
}

void tst_PaymentProcessingRequest::equality_data()
{
    QTest::addColumn<RequestChange>("change");
    QTest::addColumn<bool>("equal");

    // Nothing is changed here, which shows that a plain copy compares equal; the other rows mean
    // little without that.
    QTest::newRow("copy") << RequestChange([](PaymentProcessingRequest &) {}) << true;
    // The one field whose difference equality ignores: "doc-1" against "doc-2" still gives true.
    QTest::newRow("documentId") << RequestChange([](PaymentProcessingRequest &r) { r.setDocumentId("doc-2"); }) << true;
    QTest::newRow("requestType") << RequestChange([](PaymentProcessingRequest &r) { r.setRequestType(PaymentProcessingRequest::Return); }) << false;
    QTest::newRow("amount") << RequestChange([](PaymentProcessingRequest &r) { r.setAmount(12346); }) << false;
    QTest::newRow("sourceAmount") << RequestChange([](PaymentProcessingRequest &r) { r.setSourceAmount(0); }) << false;
    QTest::newRow("isPartOfPayment") << RequestChange([](PaymentProcessingRequest &r) { r.setIsPartOfPayment(false); }) << false;
    QTest::newRow("shiftNumber") << RequestChange([](PaymentProcessingRequest &r) { r.setShiftNumber(1); }) << false;
    QTest::newRow("checkNumber") << RequestChange([](PaymentProcessingRequest &r) { r.setCheckNumber(1); }) << false;
    QTest::newRow("printWidth") << RequestChange([](PaymentProcessingRequest &r) { r.setPrintWidth(32); }) << false;
    QTest::newRow("paymentMethod") << RequestChange([](PaymentProcessingRequest &r) { r.setPaymentMethod(1); }) << false;
    QTest::newRow("valutCode") << RequestChange([](PaymentProcessingRequest &r) { r.setValutCode(840); }) << false;
    QTest::newRow("merchantId") << RequestChange([](PaymentProcessingRequest &r) { r.setMerchantId("merchant-2"); }) << false;
    // Differs from "A1B2C3" only in case, so the comparison has to be case-sensitive.
    QTest::newRow("authorizationCode") << RequestChange([](PaymentProcessingRequest &r) { r.setAuthorizationCode("a1b2c3"); }) << false;
    QTest::newRow("rrn") << RequestChange([](PaymentProcessingRequest &r) { r.setRrn(QString()); }) << false;
    QTest::newRow("cardNumber") << RequestChange([](PaymentProcessingRequest &r) { r.setCardNumber("https://qr.example/other"); }) << false;
    QTest::newRow("hash") << RequestChange([](PaymentProcessingRequest &r) { r.setHash("other"); }) << false;
    QTest::newRow("cashCode") << RequestChange([](PaymentProcessingRequest &r) { r.setCashCode("cash-8"); }) << false;
    // 12:30:15 becomes 12:30:16, so times have to be compared at least to the second.
    QTest::newRow("dateTime one second later") << RequestChange([](PaymentProcessingRequest &r) { r.setDateTime(r.getDateTime().addSecs(1)); }) << false;
    QTest::newRow("dateTime invalid") << RequestChange([](PaymentProcessingRequest &r) { r.setDateTime(QDateTime()); }) << false;
    QTest::newRow("additionalData empty") << RequestChange([](PaymentProcessingRequest &r) { r.setAdditionalData({}); }) << false;
}

void tst_PaymentProcessingRequest::equality()
{
    QFETCH(RequestChange, change);
    QFETCH(bool, equal);

    const PaymentProcessingRequest original = filledRequest();
    // If a setter wrote through to data shared with the original, both would change alike and the
    // rows expecting false would fail.
    PaymentProcessingRequest changed = original;
    change(changed);

    QCOMPARE(changed == original, equal);
    QCOMPARE(original == changed, equal);
    QCOMPARE(changed != original, !equal);
}

void tst_PaymentProcessingRequest::additionalDataEquality_data()
{
    // The map is passed as two parallel lists: keys[i] belongs to values[i]. A row must give both
    // the same length, as the test reads a value at every index of keys.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("equal");

    // Compared with {"a": 1, "b": "two", "c": true}, inserted in that order.
    QTest::newRow("same pairs inserted in reverse") << QStringList{"c", "b", "a"} << QVariantList{true, "two", 1} << true;
    // Keys and size match, so only the value under "b" decides: "three" against "two".
    QTest::newRow("one value differs") << QStringList{"a", "b", "c"} << QVariantList{1, "three", true} << false;
    // Size and values match; only the last key differs, "d" in place of "c".
    QTest::newRow("one key differs") << QStringList{"a", "b", "d"} << QVariantList{1, "two", true} << false;
    // These pairs are the beginning of the reference map, so a comparison that stopped at the end
    // of the shorter side would wrongly report equality. The next row tries the same with the
    // longer map on the right.
    QTest::newRow("one pair missing") << QStringList{"a", "b"} << QVariantList{1, "two"} << false;
    QTest::newRow("one pair more") << QStringList{"a", "b", "c", "d"} << QVariantList{1, "two", true, 4} << false;
}

void tst_PaymentProcessingRequest::additionalDataEquality()
{
    QFETCH(QStringList, keys);
    QFETCH(QVariantList, values);
    QFETCH(bool, equal);

    // QMap orders its entries by key, not by insertion, so inserting c, b, a still ends up as the
    // sequence a, b, c.
    QMap<QString, QVariant> reference;
    reference.insert(QStringLiteral("a"), 1);
    reference.insert(QStringLiteral("b"), QStringLiteral("two"));
    reference.insert(QStringLiteral("c"), true);
    QMap<QString, QVariant> other;
    for (int i = 0; i < keys.size(); ++i)
        other.insert(keys.at(i), values.at(i));

    // Both sides start from the same filled request, so the maps are the only possible difference.
    PaymentProcessingRequest left = filledRequest();
    left.setAdditionalData(reference);
    PaymentProcessingRequest right = filledRequest();
    right.setAdditionalData(other);

    QCOMPARE(left == right, equal);
}

QTEST_APPLESS_MAIN(tst_PaymentProcessingRequest)
#include "tst_paymentprocessingrequest.moc"
