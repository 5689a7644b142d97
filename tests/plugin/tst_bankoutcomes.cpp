/*
 * Runs payments, returns and cancellations through a loaded plugin against a sandbox bank and
 * checks what the plugin answers. initTestCase starts the bank first and then the plugin, and both
 * serve the whole run, while init resets the bank before each row. A test usually sets up its
 * order while the bank behaves well, adds faults that bend the answers of an endpoint, calls the
 * plugin and checks the outcome. The give-back tests also add up the refunds in the bank's own
 * orders, so a wrong answer and a wrong movement of money show up separately.
 */
#include "pluginprocessor.h"

#include "banksandbox.h"
#include "configroot.h"
#include "processing/abstractpaymentprocessing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// The endpoint paths tell the bank which of its answers a fault applies to, so they have to match
// the paths the plugin calls.
const QString cancelPath = QStringLiteral("/qr/order/v3/cancel");
const QString statusPath = QStringLiteral("/qr/order/v3/status");
const QString payPath = QStringLiteral("/qr/v1/pay");
const QString scannedPayload = QStringLiteral("https://qr.nspk.ru/BD10003PBANKOUTCOMES?type=01&bank=100000000111");
// In kopecks, so 15000 is 150.00.
const int paidAmount = 15000;

// A successful answer is expected to carry no message key. QCOMPARE takes a null QString and an
// empty one as equal, so either passes.
const QString done;
// The key expected when the message text is the bank's own error_description. A refusal without a
// description is expected under undefinedError instead.
const QString bankDescription = QStringLiteral("undefined");
const QString undefinedError = QStringLiteral("platiQrUndefinedError");
// Expected when the bank reports a payment of a sum other than the one asked for.
const QString incorrectAnswer = QStringLiteral("requestIncorrectAnswer");

// The host's two ways of giving money back: a cancellation, and a payment request of the return type.
enum class Giveback { Cancel, Return };

// How the bank's order status follows its operations.
enum class StatusPoll { Immediate, Lagging };

// What the bank does with the cancellation, and what it answers.
struct CancelReply
{
    // "" for the bank's own answer; "reply" for an answer without the work; "amend" for the work and another answer.
    QString kind;
    // Members of the answer to send; order_id is left out here, since the order does not exist yet
    // when the rows are built.
    QJsonObject members;
    // The reply names the order it is about, as the bank echoes it.
    bool echoesOrder = false;
};

// How the buyer's payment reaches the host.
enum class Payment { BuyerQr, MerchantQrStatus };

// The bank's steps of a payment before any money moves back.
enum class Step { Creation, BuyerQrPayment, QrOrderStatus };

// Builds the request that payments and give-backs share. Document number and time are fixed, so
// rows differ just in what they set themselves.
PaymentProcessingRequest paymentRequest(int amount)
{
    PaymentProcessingRequest request;
    request.setRequestType(PaymentProcessingRequest::Payment);
    request.setAmount(amount);
    request.setDocumentId(QStringLiteral("17"));
    request.setDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    // The text of the buyer's QR code travels in the card number field.
    request.setCardNumber(scannedPayload);
    return request;
}

// Sends the same sum and RRN down either route. A cancellation keeps the request type Payment and
// is told apart by the method called; a return goes through payment() and is told apart by its
// type alone. The RRN has to be the one from the payment's answer, because it carries the order's
// id.
PaymentProcessingAnswer giveBackThrough(AbstractPaymentProcessing *processor, Giveback giveback, const QString &rrn,
                                 int amount)
{
    PaymentProcessingRequest request = paymentRequest(amount);
    request.setRrn(rrn);
    if (giveback == Giveback::Cancel)
        return processor->cancel(request);
    request.setRequestType(PaymentProcessingRequest::Return);
    return processor->payment(request);
}

// The RRN of a payment is JSON text with the order's id inside. Text that does not parse gives an
// empty id. The RRN from demandQRCode is different: the tests use it as the order id directly.
QString orderIdOf(const QString &rrn)
{
    return QJsonDocument::fromJson(rrn.toUtf8()).object().value(QLatin1String("order_id")).toString();
}

// Kopecks that the bank itself gave back on the order, whatever it answered.
int returnedBy(const BankSandbox &bank, const QString &orderId)
{
    // Sums the REFUND operations of the one order and passes over the rest: an order with a PAY of
    // 15000 and a REFUND of 5000 gives 5000. An order that is not found gives 0, the same as an
    // order with nothing returned.
    int returned = 0;
    // A const local keeps the array alive through the loop and makes the range-for use const
    // iterators, so nothing is detached.
    const QJsonArray orders = bank.orders();
    for (const QJsonValue &order : orders) {
        if (order.toObject().value(QLatin1String("order_id")).toString() != orderId)
            continue;
        const QJsonArray operations = order.toObject().value(QLatin1String("order_operation_params")).toArray();
        for (const QJsonValue &operation : operations) {
            if (operation.toObject().value(QLatin1String("operation_type")).toString() == QLatin1String("REFUND"))
                returned += operation.toObject().value(QLatin1String("operation_sum")).toInt();
        }
    }
    return returned;
}

// Builds the bank's answer for a paid order with a single PAY operation. State and codes are those
// of a success, so the sum, in kopecks, is the one thing a test can put at odds with the request.
QJsonObject paidStatus(const QString &orderId, int operationSum)
{
    const QJsonObject operation{
        {QStringLiteral("operation_id"), QStringLiteral("a1b2c3")},
        {QStringLiteral("operation_date_time"), QStringLiteral("2024-03-05T14:07:30Z")},
        {QStringLiteral("operation_type"), QStringLiteral("PAY")},
        {QStringLiteral("operation_sum"), operationSum},
        {QStringLiteral("operation_currency"), QStringLiteral("643")},
        {QStringLiteral("auth_code"), QStringLiteral("123456")},
        {QStringLiteral("rrn"), QStringLiteral("407012345678")},
        {QStringLiteral("response_code"), QStringLiteral("00")},
    };
    return QJsonObject{{QStringLiteral("order_id"), orderId},
                       {QStringLiteral("order_state"), QStringLiteral("PAID")},
                       {QStringLiteral("order_operation_params"), QJsonArray{operation}},
                       {QStringLiteral("error_code"), QStringLiteral("000000")}};
}

} // namespace

// Lets QTest carry these types in data columns and QFETCH read them back. The macro has to stand
// at global scope, hence after the namespace is closed.
Q_DECLARE_METATYPE(Giveback)
Q_DECLARE_METATYPE(StatusPoll)
Q_DECLARE_METATYPE(CancelReply)
Q_DECLARE_METATYPE(Payment)
Q_DECLARE_METATYPE(Step)

/*
 * What the cashier is told of a return or a payment, through the plugin file as the
 * host loads it, against a bank that answers in odd shapes: the answer says done only
 * where the bank holds the operation as it was asked, and the bank's own books show it.
 * The plugin's polling keeps its own clock, so its periods are the shortest there are:
 * a lagging status costs a second, a return never shown two.
 */
class tst_BankOutcomes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QTest calls this before each data row, not once per test function.
    void init();

    // QTest finds the rows of a test by name: a slot with the suffix _data fills the table for the
    // slot without it.
    void giveBack_data();
    void giveBack();
    void acceptedReturnOutlastsTheLag_data();
    void acceptedReturnOutlastsTheLag();
    void paymentOfAnotherSum_data();
    void paymentOfAnotherSum();
    void refusalCodes_data();
    void refusalCodes();

private:
    // Members are destroyed in reverse order, so the plugin goes before the configuration root and
    // the bank it was started with. Keep the plugin declared after both.
    std::unique_ptr<BankSandbox> m_bank;
    ConfigRoot m_root;
    PluginProcessor m_plugin;
    // Obtained from m_plugin.start() and not deleted here.
    AbstractPaymentProcessing *m_processor = nullptr;
};

void tst_BankOutcomes::initTestCase()
{
    m_bank = std::make_unique<BankSandbox>();
    // The bank has to be up before the plugin starts, because start() is given the bank. A failed
    // check here ends initTestCase, and QTest then skips the test functions.
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    QVERIFY(m_root.isValid());
    // Room for three status queries: the lagging one, the one after it, and one more.
    m_processor = m_plugin.start(m_root, *m_bank,
                                 {{QStringLiteral("getInfoDuration"), QStringLiteral("2")},
                                  {QStringLiteral("getInfoFrequency"), QStringLiteral("1")}});
    QVERIFY2(m_processor, qPrintable(m_plugin.errorString()));
}

void tst_BankOutcomes::init()
{
    // No test removes the faults it added, so this reset is the one step that separates a row from
    // the previous one. The plugin is not restarted.
    QVERIFY(m_bank->reset());
}

// Crosses both ways of giving back with both polling modes and the 12 reply shapes, which makes 48
// rows. The expected result belongs to the shape alone: neither the route nor a lag of one query
// may change it.
void tst_BankOutcomes::giveBack_data()
{
    QTest::addColumn<Giveback>("giveback");
    QTest::addColumn<StatusPoll>("poll");
    QTest::addColumn<CancelReply>("reply");
    QTest::addColumn<int>("amount");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("messageKey");
    QTest::addColumn<int>("returned");

    // A null state or description leaves that member out of the reply, while an empty code is
    // still sent as an empty string. The description goes through fromUtf8 because it holds
    // Cyrillic text.
    const auto members = [](const char *code, const char *state, const char *description) {
        QJsonObject reply{{QStringLiteral("error_code"), QLatin1String(code)}};
        if (state)
            reply.insert(QStringLiteral("order_status"), QLatin1String(state));
        if (description)
            reply.insert(QStringLiteral("error_description"), QString::fromUtf8(description));
        return reply;
    };
    // The bank answers without doing the work, so rows built with this expect 0 returned.
    const auto answered = [](const QJsonObject &reply) { return CancelReply{QStringLiteral("reply"), reply, true}; };
    // A return operation the bank never made, named by the reply.
    const auto naming = [](QJsonObject reply) {
        // Put into a reply that does no work, this id matches no operation in the order's status.
        reply.insert(QStringLiteral("operation_id"), QStringLiteral("f00dfeed"));
        return reply;
    };
    // A third of the payment, for the rows where the order ends up refunded in part and not
    // reversed.
    const int part = 5000;

    struct Shape
    {
        const char *name;
        CancelReply reply;
        int amount;
        bool succeeds;
        QString messageKey;
        // Kopecks expected in the bank's books afterwards, checked apart from what the plugin
        // answered.
        int returned;
    };
    const QVector<Shape> shapes{
        // Refusals in shapes that read as code 0, and one that reads as a code: the order is still paid.
        {"E40000, still paid", answered(members("E40000", "PAID", "Операция запрещена")), paidAmount, false,
         bankDescription, 0},
        {"empty code, still paid", answered(members("", "PAID", nullptr)), paidAmount, false, undefinedError, 0},
        {"130000, still paid", answered(members("130000", "PAID", "Операция не выполнена")), paidAmount, false,
         bankDescription, 0},
        {"040000, still paid", answered(members("040000", "PAID", "Операция запрещена")), paidAmount, false,
         bankDescription, 0},
        {"code -1 as a number, no state",
         CancelReply{QStringLiteral("reply"), QJsonObject{{QStringLiteral("error_code"), -1}}, false}, paidAmount,
         false, undefinedError, 0},
        // The bank's clear acceptance.
        {"000000, reversed", CancelReply(), paidAmount, true, done, paidAmount},
        {"000000, refunded", CancelReply(), part, true, done, part},
        // A reply at odds with itself: the order's status tells whether the money went back.
        {"130000, refunded, return in the status",
         CancelReply{QStringLiteral("amend"), members("130000", "REFUNDED", "Операция не выполнена"), false}, part,
         true, done, part},
        {"130000, reversed, return in the status",
         CancelReply{QStringLiteral("amend"), members("130000", "REVERSED", nullptr), false}, paidAmount, true, done,
         paidAmount},
        {"130000, reversed, reply names no operation, whole payment back in the status",
         CancelReply{QStringLiteral("amend"),
                     [&members] {
                         QJsonObject reply = members("130000", "REVERSED", nullptr);
                         // With no operation named, the return cannot be looked up by its id. The
                         // row still expects success, since the status shows the whole 15000 back.
                         reply.insert(QStringLiteral("operation_id"), QString());
                         return reply;
                     }(),
                     false},
         paidAmount, true, done, paidAmount},
        {"130000, refunded, no return in the status",
         answered(naming(members("130000", "REFUNDED", "Операция не выполнена"))), part, false, bankDescription, 0},
        {"000000, still paid, no return in the status", answered(naming(members("000000", "PAID", nullptr))),
         paidAmount, false, undefinedError, 0},
    };

    const QVector<QPair<Giveback, const char *>> givebacks{{Giveback::Cancel, "cancel"},
                                                            {Giveback::Return, "return"}};
    const QVector<QPair<StatusPoll, const char *>> polls{{StatusPoll::Immediate, "status at once"},
                                                          {StatusPoll::Lagging, "status lagging"}};
    for (const auto &giveback : givebacks) {
        for (const auto &poll : polls) {
            for (const Shape &shape : shapes) {
                // Gives names such as "cancel, status lagging: 000000, refunded". The chain has to
                // begin with a QByteArray, as two plain C strings cannot be added.
                const QByteArray name = QByteArray(giveback.second) + ", " + poll.second + ": " + shape.name;
                QTest::newRow(name.constData()) << giveback.first << poll.first << shape.reply << shape.amount
                                                << shape.succeeds << shape.messageKey << shape.returned;
            }
        }
    }
}

// Pays, bends the bank's answers, gives the money back, then compares the plugin's answer and the
// bank's books with the row.
void tst_BankOutcomes::giveBack()
{
    QFETCH(Giveback, giveback);
    QFETCH(StatusPoll, poll);
    QFETCH(CancelReply, reply);
    QFETCH(int, amount);
    QFETCH(bool, succeeds);
    QFETCH(QString, messageKey);
    QFETCH(int, returned);

    // The payment comes before the faults, so it meets a bank that behaves well and a failure here
    // is not about the give-back.
    const PaymentProcessingAnswer payment = m_processor->payment(paymentRequest(paidAmount));
    QVERIFY2(payment.isSuccess(), qPrintable(payment.getMessage().ru()));
    const QString orderId = orderIdOf(payment.getRRN());
    if (poll == StatusPoll::Lagging) {
        // One query still shows the old status and the next shows the return, which fits into the
        // two seconds of polling set in initTestCase.
        QVERIFY(m_bank->addFault({{"endpoint", statusPath}, {"kind", "lag"}, {"queries", 1}, {"count", -1}}));
    }
    // An empty kind adds no fault, and the bank cancels and answers in its own way.
    if (!reply.kind.isEmpty()) {
        // Works on a copy, because the order id to echo is known only after the payment above.
        QJsonObject members = reply.members;
        if (reply.echoesOrder)
            members.insert(QStringLiteral("order_id"), orderId);
        // The fault answers with status 200, so the refusal has to be read from the members of the
        // body.
        QVERIFY(m_bank->addFault(
            {{"endpoint", cancelPath}, {"kind", reply.kind}, {"status", 200}, {"reply", members}}));
    }

    const PaymentProcessingAnswer answer = giveBackThrough(m_processor, giveback, payment.getRRN(), amount);

    QCOMPARE(answer.isSuccess(), succeeds);
    QCOMPARE(answer.getMessage().key(), messageKey);
    // Taken from the bank's own orders, so a plugin that reports success without a refund fails
    // here, and so does one that reports a refusal after the money moved.
    QCOMPARE(returnedBy(*m_bank, orderId), returned);
}

void tst_BankOutcomes::acceptedReturnOutlastsTheLag_data()
{
    QTest::addColumn<Giveback>("giveback");

    QTest::newRow("cancel") << Giveback::Cancel;
    QTest::newRow("return") << Giveback::Return;
}

// A return the bank accepted plainly counts as done even when its status still shows the order paid
// at the end of the polling: the bank said so, and it holds the return.
void tst_BankOutcomes::acceptedReturnOutlastsTheLag()
{
    QFETCH(Giveback, giveback);

    const PaymentProcessingAnswer payment = m_processor->payment(paymentRequest(paidAmount));
    QVERIFY2(payment.isSuccess(), qPrintable(payment.getMessage().ru()));
    const QString orderId = orderIdOf(payment.getRRN());
    // Ten lagging queries outnumber the three that fit into the polling time, so the return never
    // becomes visible while the plugin waits. The cancel endpoint has no fault, so the bank's own
    // acceptance is what the plugin has to go by. Compare the giveBack row where code 000000 comes
    // with the state PAID: that reply contradicts itself and is expected to fail.
    QVERIFY(m_bank->addFault({{"endpoint", statusPath}, {"kind", "lag"}, {"queries", 10}, {"count", -1}}));

    const PaymentProcessingAnswer answer = giveBackThrough(m_processor, giveback, payment.getRRN(), paidAmount);

    QVERIFY(answer.isSuccess());
    // Confirms that the success rests on a real refund of the whole sum and not on the plugin's
    // word.
    QCOMPARE(returnedBy(*m_bank, orderId), paidAmount);
}

// The request is for 100 kopecks in each row; operationSum is what the bank says was paid. The
// rows with equal sums show that the made-up answer is acceptable as such, so the others fail
// because of the sum.
void tst_BankOutcomes::paymentOfAnotherSum_data()
{
    QTest::addColumn<Payment>("payment");
    QTest::addColumn<int>("operationSum");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("messageKey");

    QTest::newRow("buyer's QR, the sum asked") << Payment::BuyerQr << 100 << true << done;
    QTest::newRow("buyer's QR, 0.01 for 1.00") << Payment::BuyerQr << 1 << false << incorrectAnswer;
    QTest::newRow("buyer's QR, more than asked") << Payment::BuyerQr << 10000 << false << incorrectAnswer;
    QTest::newRow("QR order's status, the sum asked") << Payment::MerchantQrStatus << 100 << true << done;
    QTest::newRow("QR order's status, 0.01 for 1.00") << Payment::MerchantQrStatus << 1 << false << incorrectAnswer;
}

// Feeds the same paid status in at either of two places: as the direct answer to the buyer's
// payment, or as the answer to a later status query.
void tst_BankOutcomes::paymentOfAnotherSum()
{
    QFETCH(Payment, payment);
    QFETCH(int, operationSum);
    QFETCH(bool, succeeds);
    QFETCH(QString, messageKey);

    const PaymentProcessingRequest request = paymentRequest(100);
    PaymentProcessingAnswer answer;
    if (payment == Payment::BuyerQr) {
        // No order exists beforehand on this route, so the reply carries a made-up order id.
        QVERIFY(m_bank->addFault(
            {{"endpoint", payPath}, {"kind", "reply"}, {"status", 200}, {"reply", paidStatus(QStringLiteral("b4e1"), operationSum)}}));
        answer = m_processor->payment(request);
    } else {
        // The order is created before the fault is added, because the faked status has to name
        // that order's id, taken from the RRN of this answer.
        const PaymentProcessingAnswer order = m_processor->demandQRCode(request);
        QVERIFY2(order.isSuccess(), qPrintable(order.getMessage().ru()));
        QVERIFY(m_bank->addFault(
            {{"endpoint", statusPath}, {"kind", "reply"}, {"status", 200}, {"reply", paidStatus(order.getRRN(), operationSum)}}));
        answer = m_processor->getPaymentByQRCodeStatus(order.getRRN());
    }

    QCOMPARE(answer.isSuccess(), succeeds);
    QCOMPARE(answer.getMessage().key(), messageKey);
}

// Three steps with three codes each make nine rows, named like "creation, 090009".
void tst_BankOutcomes::refusalCodes_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("code");

    const QVector<QPair<Step, const char *>> steps{{Step::Creation, "creation"},
                                                    {Step::BuyerQrPayment, "buyer's QR payment"},
                                                    {Step::QrOrderStatus, "QR order's status"}};
    // Codes with nines, which a digit check that stopped short of 9 would read as 0.
    for (const auto &step : steps) {
        for (const char *code : {"900000", "090009", "199999"}) {
            const QByteArray name = QByteArray(step.second) + ", " + code;
            QTest::newRow(name.constData()) << step.first << QString::fromLatin1(code);
        }
    }
}

// Refuses exactly one step of a payment and expects the bank's words to reach the cashier
// unchanged, whichever step it was.
void tst_BankOutcomes::refusalCodes()
{
    QFETCH(Step, step);
    QFETCH(QString, code);

    const QJsonObject refusal{{"kind", "error_code"}, {"error_code", code}, {"error_description", "Отказ банка"}};
    // Adds the endpoint to a copy of the refusal and hands back the result of addFault. The check
    // stays with the caller, since a QVERIFY inside the lambda would leave the lambda and not the
    // test.
    const auto refuse = [this, &refusal](const QString &endpoint) {
        QJsonObject fault = refusal;
        fault.insert(QStringLiteral("endpoint"), endpoint);
        return m_bank->addFault(fault);
    };
    const PaymentProcessingRequest request = paymentRequest(100);
    PaymentProcessingAnswer answer;
    // Steps that come before the refused one run without a fault, so the refusal meets the plugin
    // just where the row says.
    switch (step) {
    case Step::Creation:
        QVERIFY(refuse(QStringLiteral("/qr/order/v3/creation")));
        answer = m_processor->demandQRCode(request);
        break;
    case Step::BuyerQrPayment:
        QVERIFY(refuse(payPath));
        answer = m_processor->payment(request);
        break;
    case Step::QrOrderStatus: {
        const PaymentProcessingAnswer order = m_processor->demandQRCode(request);
        QVERIFY2(order.isSuccess(), qPrintable(order.getMessage().ru()));
        // The order is paid at the bank first, so the refused status query is the one reason left
        // for the plugin not to report success.
        QVERIFY(m_bank->pay(order.getRRN()));
        QVERIFY(refuse(statusPath));
        answer = m_processor->getPaymentByQRCodeStatus(order.getRRN());
        break;
    }
    }

    QVERIFY(!answer.isSuccess());
    // Compares the whole message and not just its key: the bank's description has to come through
    // as the text under the key for bank descriptions.
    QCOMPARE(answer.getMessage(), tr::Tr(bankDescription, QStringLiteral("Отказ банка")));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BankOutcomes)
#include "tst_bankoutcomes.moc"
