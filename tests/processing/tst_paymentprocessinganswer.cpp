/*
 * Pins down how PaymentProcessingAnswer behaves as a value: its fresh state, the link between
 * status and success, the fields that equality weighs, and what copying carries over. The
 * table-driven tests store a small function in each data row; the test body fetches it, applies it
 * to an answer and checks the outcome. The comparison and copy tests start from the fully filled
 * answer, the status test from a fresh one. Each test builds its own objects, so no state passes
 * between them.
 */
#include "processing/paymentprocessinganswer.h"

#include <QtTest>

#include <limits>

using AnswerChange = void (*)(PaymentProcessingAnswer &);
// Test data columns hold their values through Qt's meta-type system, so the function pointer type
// has to be registered before it can be a column.
Q_DECLARE_METATYPE(AnswerChange)

class tst_PaymentProcessingAnswer : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    // Qt Test pairs a slot with its table by name: status_data() fills the rows and status() then
    // runs once per row. Renaming one of a pair without the other cuts the test off from its rows.
    void status_data();
    void status();
    void equality_data();
    void equality();
    void notANumberIsUnequalToItsCopy_data();
    void notANumberIsUnequalToItsCopy();
    void copyKeepsFieldsLeftOutOfEquality();
};

namespace {

// An answer with every field away from its default, so that a change to any
// one of them is a real difference.
PaymentProcessingAnswer filledAnswer()
{
    PaymentProcessingAnswer answer;
    answer.setCode(5);
    answer.setMessage(tr::Tr(QStringLiteral("someKey"), QStringLiteral("Какой-то текст")));
    answer.setSuccess(true);
    answer.setPrintImages({QStringLiteral("slip1.png"), QStringLiteral("slip2.png")});
    answer.setTerminalNumber(77);
    answer.setCardType(QStringLiteral("MIR"));
    answer.setCardNumber(QStringLiteral("2200****0000"));
    answer.setAuthorizationCode(QStringLiteral("123456"));
    answer.setRRN(QStringLiteral("{\"order_id\":\"42\"}"));
    answer.setSum(123.45);
    answer.setPosName(QStringLiteral("till-1"));
    answer.setBalance(10.5);
    answer.setDiscCardNumber(QStringLiteral("disc-1"));
    answer.setLoyaltyCards({QStringLiteral("loyal-1")});
    answer.setHashedCardNumber(QStringLiteral("abcdef"));
    answer.setCardMark(CardMark(3));
    answer.setQrCode(QStringLiteral("https://qr.example/order"));
    answer.setPaymentMethod(QrPayment);
    answer.setAdditionalInfo({{QStringLiteral("info"), 1}});
    answer.setTerminalId(QStringLiteral("T-100"));
    answer.setAdditionalData(QStringLiteral("extra"));
    return answer;
}

} // namespace

void tst_PaymentProcessingAnswer::defaults()
{
    const PaymentProcessingAnswer answer;

    QCOMPARE(answer.isSuccess(), false);
    QCOMPARE(answer.getStatus(), PaymentProcessingAnswer::Error);
    // Fixes the number behind the name, so renumbering the enumerators fails here even if the
    // default is still Error.
    QCOMPARE(int(answer.getStatus()), 1);
    QCOMPARE(answer.getCode(), 0);
    QVERIFY(answer.getMessage().isEmpty());
    QCOMPARE(int(answer.getPaymentMethod()), 0);
    // Qt compares doubles with a tolerance relative to the smaller operand, so against 0.0 only an
    // exact zero passes.
    QCOMPARE(answer.getSum(), 0.0);
    QCOMPARE(answer.getBalance(), 0.0);
    QCOMPARE(answer.getTerminalNumber(), 0);
    QVERIFY(answer.getCardMark() == CardMark(0));
    QVERIFY(answer.getPrintImages().isEmpty());
    QVERIFY(answer.getLoyaltyCards().isEmpty());
    QVERIFY(answer.getAdditionalInfo().isEmpty());
    QVERIFY(answer.getCardType().isEmpty());
    QVERIFY(answer.getCardNumber().isEmpty());
    QVERIFY(answer.getAuthorizationCode().isEmpty());
    QVERIFY(answer.getRRN().isEmpty());
    QVERIFY(answer.getPosName().isEmpty());
    QVERIFY(answer.getDiscCardNumber().isEmpty());
    QVERIFY(answer.getHashedCardNumber().isEmpty());
    QVERIFY(answer.getQrCode().isEmpty());
    QVERIFY(answer.getTerminalId().isEmpty());
    QVERIFY(answer.getAdditionalData().isEmpty());
}

void tst_PaymentProcessingAnswer::status_data()
{
    QTest::addColumn<AnswerChange>("change");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<bool>("success");

    // The explicit conversion matters: the stream operator takes the type of its argument, and a
    // bare lambda would not match the column's AnswerChange type. It works only because these
    // lambdas capture nothing.
    QTest::newRow("setSuccess(true)") << AnswerChange([](PaymentProcessingAnswer &a) { a.setSuccess(true); }) << 0 << true;
    QTest::newRow("setSuccess(false)") << AnswerChange([](PaymentProcessingAnswer &a) { a.setSuccess(false); }) << 1 << false;
    QTest::newRow("setSuccess(true) then setSuccess(false)")
        << AnswerChange([](PaymentProcessingAnswer &a) { a.setSuccess(true); a.setSuccess(false); }) << 1 << false;
    // Success follows the last status set: setSuccess(true) gives 0, NetworkError then replaces it
    // with 7, and isSuccess() turns false.
    QTest::newRow("setSuccess(true) then NetworkError")
        << AnswerChange([](PaymentProcessingAnswer &a) { a.setSuccess(true); a.setStatus(PaymentProcessingAnswer::NetworkError); }) << 7 << false;
    QTest::newRow("setStatus(Success) alone")
        << AnswerChange([](PaymentProcessingAnswer &a) { a.setStatus(PaymentProcessingAnswer::Success); }) << 0 << true;
    QTest::newRow("NetworkError then setSuccess(true)")
        << AnswerChange([](PaymentProcessingAnswer &a) { a.setStatus(PaymentProcessingAnswer::NetworkError); a.setSuccess(true); }) << 0 << true;
}

void tst_PaymentProcessingAnswer::status()
{
    // QFETCH finds the column by the variable's name and checks its type, so both must match the
    // addColumn() calls.
    QFETCH(AnswerChange, change);
    QFETCH(int, expectedStatus);
    QFETCH(bool, success);

    PaymentProcessingAnswer answer;
    change(answer);

    QCOMPARE(int(answer.getStatus()), expectedStatus);
    QCOMPARE(answer.isSuccess(), success);
}

void tst_PaymentProcessingAnswer::equality_data()
{
    QTest::addColumn<AnswerChange>("change");
    QTest::addColumn<bool>("equal");

    // The unchanged copy is the control row: without it, an operator that never reports equality
    // would satisfy the rows expecting false.
    QTest::newRow("copy") << AnswerChange([](PaymentProcessingAnswer &) {}) << true;
    // The QR code and the terminal id do not count in equality, so these two rows differ from the
    // original and still expect true.
    QTest::newRow("qrCode") << AnswerChange([](PaymentProcessingAnswer &a) { a.setQrCode("https://qr.example/other"); }) << true;
    QTest::newRow("terminalId") << AnswerChange([](PaymentProcessingAnswer &a) { a.setTerminalId("T-200"); }) << true;
    QTest::newRow("code") << AnswerChange([](PaymentProcessingAnswer &a) { a.setCode(6); }) << false;
    // Only the key changes; the Russian text is taken over from the current message. The next row
    // does the opposite, so both parts are shown to count.
    QTest::newRow("message key") << AnswerChange([](PaymentProcessingAnswer &a) { a.setMessage(tr::Tr("otherKey", a.getMessage().ru())); }) << false;
    QTest::newRow("message text") << AnswerChange([](PaymentProcessingAnswer &a) { a.setMessage(tr::Tr(a.getMessage().key(), "Другой текст")); }) << false;
    QTest::newRow("message empty") << AnswerChange([](PaymentProcessingAnswer &a) { a.setMessage(tr::Tr()); }) << false;
    QTest::newRow("status") << AnswerChange([](PaymentProcessingAnswer &a) { a.setStatus(PaymentProcessingAnswer::NetworkError); }) << false;
    QTest::newRow("printImages order") << AnswerChange([](PaymentProcessingAnswer &a) { a.setPrintImages({"slip2.png", "slip1.png"}); }) << false;
    QTest::newRow("printImages shorter") << AnswerChange([](PaymentProcessingAnswer &a) { a.setPrintImages({"slip1.png"}); }) << false;
    QTest::newRow("terminalNumber") << AnswerChange([](PaymentProcessingAnswer &a) { a.setTerminalNumber(78); }) << false;
    QTest::newRow("cardType") << AnswerChange([](PaymentProcessingAnswer &a) { a.setCardType("VISA"); }) << false;
    QTest::newRow("cardNumber") << AnswerChange([](PaymentProcessingAnswer &a) { a.setCardNumber("2200****0001"); }) << false;
    QTest::newRow("authorizationCode") << AnswerChange([](PaymentProcessingAnswer &a) { a.setAuthorizationCode("654321"); }) << false;
    QTest::newRow("rrn") << AnswerChange([](PaymentProcessingAnswer &a) { a.setRRN("{}"); }) << false;
    QTest::newRow("sum") << AnswerChange([](PaymentProcessingAnswer &a) { a.setSum(123.46); }) << false;
    QTest::newRow("posName") << AnswerChange([](PaymentProcessingAnswer &a) { a.setPosName("till-2"); }) << false;
    QTest::newRow("balance") << AnswerChange([](PaymentProcessingAnswer &a) { a.setBalance(0.0); }) << false;
    QTest::newRow("discCardNumber") << AnswerChange([](PaymentProcessingAnswer &a) { a.setDiscCardNumber("disc-2"); }) << false;
    QTest::newRow("loyaltyCards") << AnswerChange([](PaymentProcessingAnswer &a) { a.setLoyaltyCards({"loyal-1", "loyal-2"}); }) << false;
    QTest::newRow("hashedCardNumber") << AnswerChange([](PaymentProcessingAnswer &a) { a.setHashedCardNumber("fedcba"); }) << false;
    QTest::newRow("cardMark") << AnswerChange([](PaymentProcessingAnswer &a) { a.setCardMark(CardMark(4)); }) << false;
    QTest::newRow("paymentMethod") << AnswerChange([](PaymentProcessingAnswer &a) { a.setPaymentMethod(CardPayment); }) << false;
    // The key "info" stays and its value goes from 1 to 2, so comparing the keys alone would not
    // be enough.
    QTest::newRow("additionalInfo") << AnswerChange([](PaymentProcessingAnswer &a) { a.setAdditionalInfo({{"info", 2}}); }) << false;
    QTest::newRow("additionalData") << AnswerChange([](PaymentProcessingAnswer &a) { a.setAdditionalData("other"); }) << false;
}

void tst_PaymentProcessingAnswer::equality()
{
    QFETCH(AnswerChange, change);
    QFETCH(bool, equal);

    const PaymentProcessingAnswer original = filledAnswer();
    PaymentProcessingAnswer changed = original;
    change(changed);

    QCOMPARE(changed == original, equal);
    // Equality has to hold in both directions, and != has to be the exact opposite of == for each
    // row.
    QCOMPARE(original == changed, equal);
    QCOMPARE(changed != original, !equal);
}

void tst_PaymentProcessingAnswer::notANumberIsUnequalToItsCopy_data()
{
    QTest::addColumn<AnswerChange>("change");

    // A NaN is unequal to everything, itself included. The expected result follows from comparing
    // the doubles with ==; a comparison of their raw bits would call the copy equal.
    QTest::newRow("sum") << AnswerChange([](PaymentProcessingAnswer &a) { a.setSum(std::numeric_limits<double>::quiet_NaN()); });
    QTest::newRow("balance") << AnswerChange([](PaymentProcessingAnswer &a) { a.setBalance(std::numeric_limits<double>::quiet_NaN()); });
}

void tst_PaymentProcessingAnswer::notANumberIsUnequalToItsCopy()
{
    QFETCH(AnswerChange, change);

    PaymentProcessingAnswer answer = filledAnswer();
    change(answer);
    // Copied after the change, so both sides hold the NaN.
    const PaymentProcessingAnswer copy = answer;

    QVERIFY(!(copy == answer));
    QVERIFY(copy != answer);
}

void tst_PaymentProcessingAnswer::copyKeepsFieldsLeftOutOfEquality()
{
    const PaymentProcessingAnswer original = filledAnswer();
    // Constructed first and assigned afterwards, so that the assignment operator runs; an
    // initialiser would call the copy constructor, which the next object covers.
    PaymentProcessingAnswer assigned;
    assigned = original;
    const PaymentProcessingAnswer copied(original);

    // These two fields are read directly because == ignores them: a copy that lost its QR code
    // would still pass the equality checks below.
    QCOMPARE(copied.getQrCode(), original.getQrCode());
    QCOMPARE(copied.getTerminalId(), original.getTerminalId());
    QCOMPARE(assigned.getQrCode(), original.getQrCode());
    QCOMPARE(assigned.getTerminalId(), original.getTerminalId());
    QVERIFY(copied == original);
    QVERIFY(assigned == original);
}

// No application object is created, as these tests need no event loop. The .moc include that
// follows is required because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(tst_PaymentProcessingAnswer)
#include "tst_paymentprocessinganswer.moc"
