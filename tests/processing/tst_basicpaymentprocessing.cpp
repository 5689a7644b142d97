/*
 * Tests the base payment class on its own: its answers for operations a payment system has not
 * provided, its defaults, options and directory, and the pause between operations. One table lists
 * the unavailable operations with two callables per row, and two tests walk it, one through the
 * class itself and one through HostInterfaceSlots. Small subclasses open the protected state,
 * override a duration or report destruction. FakeMonotonicClock replaces real time, so a pause
 * becomes a recorded number; it is created before the object whose times it supplies.
 */
#include "processing/basicpaymentprocessing.h"

#include "abstractdocument.h"
#include "fakemonotonicclock.h"
#include "hostinterfaceslots.h"

#include <QtTest>

#include <climits>
#include <memory>

/*
 * The host calls a payment system through its own idea of the virtual table
 * (HostInterfaceSlots), a class unrelated to ours. Calling through it is the
 * point of the slot tests, so the sanitizer's dynamic type check, which would
 * rightly object to the reinterpretation, is turned off for exactly the
 * functions that make such calls.
 */
#define THROUGH_HOST_SLOTS __attribute__((no_sanitize("vptr")))

using DirectCall = PaymentProcessingAnswer (*)(BasicPaymentProcessing &);
using SlotCall = PaymentProcessingAnswer (*)(HostInterfaceSlots &);
// Test data columns store their values through Qt's meta types, which need these function pointer
// types declared. The macro has to stand at global scope, ahead of the first addColumn or QFETCH
// that uses the type.
Q_DECLARE_METATYPE(DirectCall)
Q_DECLARE_METATYPE(SlotCall)

namespace {

// Exposes the base's state and fills in what a concrete payment system would.
class ProbedProcessing : public BasicPaymentProcessing
{
public:
    int optionBits() const { return int(options); }
    QString directory() const { return processingDirectory; }
    QString paysystems() const { return paysystemsDirectory; }
    struct timespec lastOperation() const { return lastOperationTime; }

    // Plays the part of a payment system filling in its settings. Each value differs from the
    // base's default (wait 0, interval 1, no image, no types), so a getter that ignored its field
    // would be noticed.
    void configure()
    {
        paymentTypes = {PaymentProcessingRequest::Payment};
        cancelTypes = {PaymentProcessingRequest::Return};
        waitPaymentByQRCodeDuration = 180000;
        statusRequestsInterval = 3;
        dialogImagePath = QStringLiteral(":/probe/dialog.png");
    }
};

// Overrides the getter and leaves the field at 0, which tells apart a base that calls the virtual
// function from one that reads the field.
class LongerWaitProcessing : public BasicPaymentProcessing
{
public:
    int getWaitPaymentByQRCodeDuration() const override { return 240000; }
};

// Reports its destruction through a flag kept outside the object, since the object cannot be asked
// once it is gone. The flag must outlive it.
class TrackedProcessing : public BasicPaymentProcessing
{
public:
    explicit TrackedProcessing(bool *destroyed) : m_destroyed(destroyed) {}
    ~TrackedProcessing() override { *m_destroyed = true; }

private:
    bool *m_destroyed;
};

// Converts to AbstractPaymentProcessing first, because reinterpret_cast adjusts no address and the
// host expects the interface part. The result is a view of the same object and owns nothing. It
// works as long as HostInterfaceSlots declares its virtual functions in the same order as the
// interface.
HostInterfaceSlots &hostView(BasicPaymentProcessing &processing)
{
    AbstractPaymentProcessing *object = &processing;
    // The host knows nothing of the object's type: hide it, or the optimiser calls through the
    // type it can see and treats the reinterpreted call as unreachable.
    asm volatile("" : "+r"(object));
    return *reinterpret_cast<HostInterfaceSlots *>(object);
}

// Builds a filled request anew for each call, so the operations are refused even when they are
// given a type, an amount and identifiers.
PaymentProcessingRequest someRequest()
{
    PaymentProcessingRequest request;
    request.setRequestType(PaymentProcessingRequest::Payment);
    request.setAmount(10000);
    request.setRrn(QStringLiteral("{\"order_id\":\"42\"}"));
    request.setDocumentId(QStringLiteral("doc-1"));
    return request;
}

// These live at namespace scope because the table's lambdas may capture nothing: a lambda with
// captures does not convert to a function pointer.
const QString merchant = QStringLiteral("merchant-1");
const QString card = QStringLiteral("2200000000000000");

// Every unavailable answer, reached both through our declaration and through
// the host's slots, with the message it must carry.
void addUnavailableAnswers()
{
    // Each row supplies four values in this order, although a test fetches three of them: the
    // direct test leaves out slotCall, the host slot test leaves out call.
    QTest::addColumn<DirectCall>("call");
    QTest::addColumn<SlotCall>("slotCall");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    // The explicit conversion gives operator<< the column's exact type, which a bare lambda would
    // not have. The attribute sits on each slot lambda because a lambda's body is a function of
    // its own and does not inherit it from the function around it.
    QTest::newRow("payment")
        << DirectCall([](BasicPaymentProcessing &p) { return p.payment(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.payment(someRequest()); })
        << "basicPaymentProcessingPayment" << "Операция оплаты недоступна";
    QTest::newRow("change")
        << DirectCall([](BasicPaymentProcessing &p) { return p.change(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.change(someRequest()); })
        << "basicPaymentProcessingChange" << "Операция сдачи недоступна";
    QTest::newRow("cancel")
        << DirectCall([](BasicPaymentProcessing &p) { return p.cancel(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.cancel(someRequest()); })
        << "basicPaymentProcessingCancel" << "Операция отмены недоступна";
    QTest::newRow("checkTotals")
        << DirectCall([](BasicPaymentProcessing &p) { return p.checkTotals(1); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.checkTotals(1); })
        << "basicPaymentProcessingCheckTotals" << "Операция сверки итогов недоступна";
    // The key ends in ByMerchant although the method ends in ByMerchantId; the same holds for the
    // report by merchant below. Keys are compared as written, so they cannot be derived from
    // method names.
    QTest::newRow("checkTotalsByMerchantId")
        << DirectCall([](BasicPaymentProcessing &p) { return p.checkTotalsByMerchantId(merchant); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.checkTotalsByMerchantId(merchant); })
        << "basicPaymentProcessingCheckTotalsByMerchant" << "Операция сверки итогов для юр. лица недоступна";
    QTest::newRow("printCopy")
        << DirectCall([](BasicPaymentProcessing &p) { return p.printCopy(1); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.printCopy(1); })
        << "basicPaymentProcessingPrintCopy" << "Операция печати копии недоступна";
    QTest::newRow("printReport")
        << DirectCall([](BasicPaymentProcessing &p) { return p.printReport(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.printReport(); })
        << "basicPaymentProcessingPrintReport" << "Операция печати полного отчета недоступна";
    QTest::newRow("printReportByMerchantId")
        << DirectCall([](BasicPaymentProcessing &p) { return p.printReportByMerchantId(merchant); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.printReportByMerchantId(merchant); })
        << "basicPaymentProcessingPrintReportByMerchant" << "Операция печати полного отчета для юр. лица недоступна";
    QTest::newRow("printShortReport")
        << DirectCall([](BasicPaymentProcessing &p) { return p.printShortReport(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.printShortReport(); })
        << "basicPaymentProcessingPrintShortReport" << "Операция печати короткого отчета недоступна";
    QTest::newRow("balance")
        << DirectCall([](BasicPaymentProcessing &p) { return p.balance(card); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.balance(card); })
        << "basicPaymentProcessingBalance" << "Операция запроса баланса недоступна";
    QTest::newRow("discountCard")
        << DirectCall([](BasicPaymentProcessing &p) { return p.discountCard(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.discountCard(); })
        << "basicPaymentProcessingDiscountCard" << "Операция получения скидочной карты недоступна";
    QTest::newRow("loyaltyCards")
        << DirectCall([](BasicPaymentProcessing &p) { return p.loyaltyCards(card); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.loyaltyCards(card); })
        << "basicPaymentProcessingLoyaltyCards" << "Операция получения списка карт лояльности недоступна";
    QTest::newRow("testConnection")
        << DirectCall([](BasicPaymentProcessing &p) { return p.testConnection(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.testConnection(); })
        << "basicPaymentProcessingTestConnection" << "Операция проверки связи недоступна";
    QTest::newRow("demandPinCode")
        << DirectCall([](BasicPaymentProcessing &p) { return p.demandPinCode(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.demandPinCode(); })
        << "basicPaymentProcessingDemandPinCode" << "Операция запроса пин-кода недоступна";
    // This key spells Qr where the method has QR, while the keys of the next three rows keep QR.
    // The comparison is case-sensitive.
    QTest::newRow("demandQRCode")
        << DirectCall([](BasicPaymentProcessing &p) { return p.demandQRCode(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.demandQRCode(someRequest()); })
        << "basicPaymentProcessingDemandQrCode" << "Операция запроса QR-кода недоступна";
    QTest::newRow("getPaymentByQRCodeStatus")
        << DirectCall([](BasicPaymentProcessing &p) { return p.getPaymentByQRCodeStatus(QStringLiteral("order-1")); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.getPaymentByQRCodeStatus(QStringLiteral("order-1")); })
        << "basicPaymentProcessingGetPaymentByQRCodeStatus" << "Операция получения статуса оплаты по QR-коду недоступна";
    QTest::newRow("paymentByQRCodeOnPinPad")
        << DirectCall([](BasicPaymentProcessing &p) { return p.paymentByQRCodeOnPinPad(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.paymentByQRCodeOnPinPad(someRequest()); })
        << "basicPaymentProcessingPaymentByQRCodeOnPinPad" << "Операция оплаты по QR-коду на PinPad недоступна";
    QTest::newRow("cancelByQRCodeOnPinPad")
        << DirectCall([](BasicPaymentProcessing &p) { return p.cancelByQRCodeOnPinPad(someRequest()); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.cancelByQRCodeOnPinPad(someRequest()); })
        << "basicPaymentProcessingCancelByQRCodeOnPinPad" << "Операция отмены оплаты по QR-коду на PinPad недоступна";
    QTest::newRow("getHashedCardNumber")
        << DirectCall([](BasicPaymentProcessing &p) { return p.getHashedCardNumber(); })
        << SlotCall([](HostInterfaceSlots &s) THROUGH_HOST_SLOTS { return s.getHashedCardNumber(); })
        << "basicPaymentProcessingGetHashedCardNumber" << "Операция получения хэшированного номера карты недоступна";
}

// A failing QCOMPARE returns from this helper but not from the test that called it, so the caller
// goes on to its next line with the test already marked as failed.
void compareUnavailable(const PaymentProcessingAnswer &answer, const QString &key, const QString &text)
{
    QCOMPARE(answer.isSuccess(), false);
    QCOMPARE(answer.getStatus(), PaymentProcessingAnswer::Error);
    QCOMPARE(answer.getCode(), 0);
    QCOMPARE(answer.getMessage().key(), key);
    QCOMPARE(answer.getMessage().ru(), text);
    QVERIFY(answer.getMessage() == tr::Tr(key, text));
    // A default answer with just the message set is the whole expectation, so the comparison also
    // covers fields that the lines above do not look at.
    PaymentProcessingAnswer expected;
    expected.setMessage(tr::Tr(key, text));
    QVERIFY(answer == expected);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Objects created inside a test are therefore new for each row.
class tst_BasicPaymentProcessing : public QObject
{
    Q_OBJECT

private slots:
    void unavailableAnswers_data();
    void unavailableAnswers();
    void makeResult();
    void freshDefaults();
    void enabledTypes();
    void checkOption_data();
    void checkOption();
    void setOption_data();
    void setOption();
    void processingOptions_data();
    void processingOptions();
    void waitPaymentStatusDurationFollowsOverride();
    void setProcessingDirectory_data();
    void setProcessingDirectory();
    void waitBeforeNextOperation_data();
    void waitBeforeNextOperation();
    void latestOperationTimeCounts();
    void interfaceIdentifier();
    void unavailableAnswersThroughHostSlots_data();
    void unavailableAnswersThroughHostSlots();
    void otherOperationsThroughHostSlots();
    void deletionThroughHostSlots();
};

void tst_BasicPaymentProcessing::unavailableAnswers_data()
{
    addUnavailableAnswers();
}

void tst_BasicPaymentProcessing::unavailableAnswers()
{
    QFETCH(DirectCall, call);
    QFETCH(QString, key);
    QFETCH(QString, text);

    // Created before the processing object, so the operation time recorded below is the fake one
    // and can be compared with now(). The clock is not moved in between, so the seconds have to be
    // equal.
    FakeMonotonicClock clock;
    ProbedProcessing processing;
    // Options, directory and time are moved off their defaults first; on a fresh object, a call
    // that reset them would go unnoticed.
    processing.setOption(EPaymentProcessingOption::Option(0x4400), true);
    processing.setProcessingDirectory(QStringLiteral("/var/probe"));
    processing.setLastOperationTime();

    compareUnavailable(call(processing), key, text);

    // Answering that an operation is unavailable changes nothing.
    QCOMPARE(processing.optionBits(), 0x4400);
    QCOMPARE(processing.directory(), QStringLiteral("/var/probe"));
    QCOMPARE(processing.lastOperation().tv_sec, clock.now().tv_sec);
    QVERIFY(clock.sleeps().isEmpty());
}

void tst_BasicPaymentProcessing::makeResult()
{
    // A const object shows that makeResult can be called without changing the processing.
    const BasicPaymentProcessing processing;
    const tr::Tr message(QStringLiteral("someKey"), QStringLiteral("Какой-то текст"));

    const PaymentProcessingAnswer answer = processing.makeResult(message);

    PaymentProcessingAnswer expected;
    expected.setMessage(message);
    QVERIFY(answer == expected);
    // Setting a message does not make an answer successful: success has to be stated separately.
    QCOMPARE(answer.isSuccess(), false);
    QCOMPARE(answer.getMessage().ru(), message.ru());
}

void tst_BasicPaymentProcessing::freshDefaults()
{
    // configure() is left out here, so what the checks see are the base's own initial values.
    ProbedProcessing processing;

    // Walks the request types by number from Undefined to Balance. A type added after Balance
    // would need the upper end moved to be covered.
    for (int type = PaymentProcessingRequest::Undefined; type <= PaymentProcessingRequest::Balance; ++type) {
        QVERIFY(!processing.isPaymentEnable(PaymentProcessingRequest::Type(type)));
        QVERIFY(!processing.isCancelEnable(PaymentProcessingRequest::Type(type)));
    }
    // Both a null document and an existing one are refused, so the overload has to cope with a
    // null pointer.
    QVERIFY(!processing.isPaymentEnable(QSharedPointer<AbstractDocument>()));
    QVERIFY(!processing.isPaymentEnable(QSharedPointer<AbstractDocument>::create()));
    QVERIFY(!processing.isCheckTotalsEnable());
    QVERIFY(!processing.isUsePaymentAsDiscount());
    QCOMPARE(processing.getStatusRequestsInterval(), 1);
    QCOMPARE(processing.getWaitPaymentByQRCodeDuration(), 0);
    QCOMPARE(processing.getWaitPaymentStatusDuration(), 0);
    QCOMPARE(processing.getDialogScanMask(), QStringLiteral(".*"));
    QCOMPARE(processing.getDialogImagePath(), QString());
    QVERIFY(processing.getMessageInfo().isEmpty());
    QCOMPARE(processing.getValutCodeForGetHashedCardNumber(), -1);
    QVERIFY(!processing.interruptPayment());
    QVERIFY(!processing.sendEnqueuedMessage({{QStringLiteral("type"), QStringLiteral("cancel")}}));
    QCOMPARE(processing.optionBits(), 0);
    // With no bit set, the empty option counts as present; once another bit is set, it no longer
    // does, as the checkOption rows show.
    QVERIFY(processing.checkOption(EPaymentProcessingOption::NoOption));
    // In front of ::, name lookup considers namespaces and types but not variables, so this means
    // the namespace although a local variable is called processing too.
    QVERIFY(!processing.checkOption(processing::UseOwnSlip));
    QCOMPARE(processing.directory(), QString());
    QCOMPARE(processing.paysystems(), QStringLiteral("/tillora/cash/paysystems/"));
    // Zero is the state before any operation was recorded, and no pause follows from it, as the
    // row "nothing recorded" checks.
    QCOMPARE(processing.lastOperation().tv_sec, time_t(0));
    QCOMPARE(processing.lastOperation().tv_nsec, 0L);
}

// Payment is allowed for paying and Return for cancelling, and each is also tried on the other
// side, so mixing up the two sets would fail.
void tst_BasicPaymentProcessing::enabledTypes()
{
    ProbedProcessing processing;
    processing.configure();

    QVERIFY(processing.isPaymentEnable(PaymentProcessingRequest::Payment));
    QVERIFY(!processing.isPaymentEnable(PaymentProcessingRequest::Return));
    QVERIFY(processing.isCancelEnable(PaymentProcessingRequest::Return));
    QVERIFY(!processing.isCancelEnable(PaymentProcessingRequest::Payment));
}

void tst_BasicPaymentProcessing::checkOption_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("checked");
    QTest::addColumn<bool>("expected");

    QTest::newRow("0x4000 of 0x4400") << 0x4400 << 0x4000 << true;
    QTest::newRow("0x4400 of 0x4400") << 0x4400 << 0x4400 << true;
    // All the bits asked for must be present: 0x4410 includes 0x0010, which 0x4400 lacks, so
    // sharing the other two bits is not enough.
    QTest::newRow("0x4410 of 0x4400") << 0x4400 << 0x4410 << false;
    QTest::newRow("0x0010 of 0x4400") << 0x4400 << 0x0010 << false;
    // Zero is a special case. A plain mask test would find it in any value, but it matches only
    // when no bit is set at all.
    QTest::newRow("0 of 0x4400") << 0x4400 << 0 << false;
    QTest::newRow("0 of 0") << 0 << 0 << true;
    QTest::newRow("0x4000 of 0") << 0 << 0x4000 << false;
}

void tst_BasicPaymentProcessing::checkOption()
{
    QFETCH(int, initial);
    QFETCH(int, checked);
    QFETCH(bool, expected);

    BasicPaymentProcessing processing;
    // Setting bits on a fresh object, whose options are 0, leaves exactly the initial value of the
    // row.
    processing.setOption(EPaymentProcessingOption::Option(initial), true);

    QCOMPARE(processing.checkOption(EPaymentProcessingOption::Option(checked)), expected);
}

void tst_BasicPaymentProcessing::setOption_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("expected");

    QTest::newRow("set 0x4400 on none") << 0 << 0x4400 << true << 0x4400;
    // Setting merges bits: 0x4400 | 0x4010 gives 0x4410, and the shared 0x4000 stays as it is.
    QTest::newRow("set 0x4010 on 0x4400") << 0x4400 << 0x4010 << true << 0x4410;
    QTest::newRow("set 0 on 0x4400") << 0x4400 << 0 << true << 0x4400;
    // Clearing is all or nothing. 0x4410 is not fully contained in 0x4400, since 0x0010 is
    // missing, so even the bits that are set remain.
    QTest::newRow("clear 0x4410 from 0x4400") << 0x4400 << 0x4410 << false << 0x4400;
    QTest::newRow("clear 0x0400 from 0x4400") << 0x4400 << 0x0400 << false << 0x4000;
    QTest::newRow("clear 0x4400 from 0x4400") << 0x4400 << 0x4400 << false << 0;
    // Here both named bits are present, so they go and the rest stays: 0x4410 without 0x4400 is
    // 0x0010.
    QTest::newRow("clear 0x4400 from 0x4410") << 0x4410 << 0x4400 << false << 0x0010;
    QTest::newRow("clear 0 from 0x4400") << 0x4400 << 0 << false << 0x4400;
    QTest::newRow("clear 0x0010 from none") << 0 << 0x0010 << false << 0;
}

void tst_BasicPaymentProcessing::setOption()
{
    QFETCH(int, initial);
    QFETCH(int, option);
    QFETCH(bool, enabled);
    QFETCH(int, expected);

    ProbedProcessing processing;
    processing.setOption(EPaymentProcessingOption::Option(initial), true);
    processing.setOption(EPaymentProcessingOption::Option(option), enabled);

    QCOMPARE(processing.optionBits(), expected);
}

void tst_BasicPaymentProcessing::processingOptions_data()
{
    // Steps are pairs of an option and whether to set or clear it, applied in order; present lists
    // the options that must be on at the end, and the test expects the others to be off.
    QTest::addColumn<QList<QPair<int, bool>>>("steps");
    QTest::addColumn<QList<int>>("present");

    QTest::newRow("set once") << QList<QPair<int, bool>>{{processing::OfflineCancel, true}}
                              << QList<int>{processing::OfflineCancel};
    // Setting is not counted: after two sets a single clear is enough to turn the option off.
    QTest::newRow("set twice, cleared once")
        << QList<QPair<int, bool>>{{processing::OfflineCancel, true}, {processing::OfflineCancel, true}, {processing::OfflineCancel, false}}
        << QList<int>{};
    QTest::newRow("cleared without being set") << QList<QPair<int, bool>>{{processing::OfflineCancel, false}} << QList<int>{};
    QTest::newRow("clearing one keeps another")
        << QList<QPair<int, bool>>{{processing::UseOwnSlip, true}, {processing::RoundAmounts, true}, {processing::RoundAmounts, false}}
        << QList<int>{processing::UseOwnSlip};
}

void tst_BasicPaymentProcessing::processingOptions()
{
    using Steps = QList<QPair<int, bool>>;
    // The alias is needed because the comma inside QPair<int, bool> would split the macro's
    // argument in two.
    QFETCH(Steps, steps);
    QFETCH(QList<int>, present);

    ProbedProcessing processing;
    for (const auto &step : steps)
        processing.setOption(processing::Option(step.first), step.second);

    // Goes through the whole range of options, so one switched on by mistake is caught as well as
    // one that is missing.
    for (int option = processing::UseOwnSlip; option <= processing::SkipTotalsOnShiftClose; ++option)
        QCOMPARE(processing.checkOption(processing::Option(option)), present.contains(option));
    // These options are kept apart from the flag bits of the other setOption overload, which must
    // still be 0.
    QCOMPARE(processing.optionBits(), 0);
}

void tst_BasicPaymentProcessing::waitPaymentStatusDurationFollowsOverride()
{
    LongerWaitProcessing processing;
    // Asking through the interface must give the same result, since that is the type a host holds.
    const AbstractPaymentProcessing &host = processing;

    QCOMPARE(processing.getWaitPaymentStatusDuration(), 240000);
    QCOMPARE(host.getWaitPaymentStatusDuration(), 240000);
}

void tst_BasicPaymentProcessing::setProcessingDirectory_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one directory") << QStringList{"/tillora/cash/paysystems/dedurur"} << "/tillora/cash/paysystems/dedurur";
    // An empty directory is ignored and does not clear the earlier one; the next row expects the
    // same of a null string.
    QTest::newRow("empty after a directory") << QStringList{"/tillora/cash/paysystems/dedurur", ""} << "/tillora/cash/paysystems/dedurur";
    QTest::newRow("null after a directory") << QStringList{"/tillora/cash/paysystems/dedurur", QString()} << "/tillora/cash/paysystems/dedurur";
    // There is no earlier value to keep, so the default remains. It is a null string, which
    // QString treats as equal to an empty one.
    QTest::newRow("empty alone") << QStringList{""} << "";
    QTest::newRow("second replaces first") << QStringList{"/first", "/second"} << "/second";
}

void tst_BasicPaymentProcessing::setProcessingDirectory()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, expected);

    ProbedProcessing processing;
    for (const QString &directory : directories)
        processing.setProcessingDirectory(directory);

    QCOMPARE(processing.directory(), expected);
}

void tst_BasicPaymentProcessing::waitBeforeNextOperation_data()
{
    // The units differ by column: the clock moves before and after recording are in nanoseconds,
    // the requested pause in seconds and the expected sleep in microseconds, where 0 means no
    // sleep.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<qint64>("beforeRecord");
    QTest::addColumn<qint64>("afterRecord");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("expectedMicroseconds");

    const qint64 second = 1000000000;
    QTest::newRow("nothing recorded") << false << qint64(0) << qint64(0) << 5 << qint64(0);
    QTest::newRow("right after") << true << qint64(0) << qint64(0) << 5 << qint64(5000000);
    // The time already passed is deducted: 5 s minus 2 s leaves 3 s, or 3000000 microseconds.
    QTest::newRow("2 s after") << true << qint64(0) << 2 * second << 5 << qint64(3000000);
    QTest::newRow("exactly 5 s after") << true << qint64(0) << 5 * second << 5 << qint64(0);
    QTest::newRow("6 s after") << true << qint64(0) << 6 * second << 5 << qint64(0);
    QTest::newRow("zero seconds") << true << qint64(0) << qint64(0) << 0 << qint64(0);
    // A negative pause must not turn into a sleep of any length.
    QTest::newRow("negative seconds") << true << qint64(0) << qint64(0) << -5 << qint64(0);
    QTest::newRow("2.7 s after") << true << qint64(0) << 2700 * 1000000LL << 5 << qint64(2300000);
    // 4.5 s pass after recording, so 0.5 s is left, a result that whole seconds alone could not
    // give. The 0.7 s before recording shifts the fractions, so the two times do not share the
    // same one.
    QTest::newRow("4.5 s after, under a second left")
        << true << 700 * 1000000LL << 4500 * 1000000LL << 5 << qint64(500000);
    QTest::newRow("5.5 s after, the same whole second")
        << true << 200 * 1000000LL << 5500 * 1000000LL << 5 << qint64(0);
    // The 4 s and 1999 ns that passed count as 4000001 whole microseconds, the other 999 ns being
    // dropped; 5000000 - 4000001 leaves 999999.
    QTest::newRow("remainder truncated toward zero")
        << true << qint64(0) << 4 * second + 1999 << 5 << qint64(999999);
    // The conversion to qint64 comes before the multiplication, which would overflow an int. The
    // product is about 2.1e15, and the further factor of 1000 in the test still fits into 64 bits.
    QTest::newRow("largest wait") << true << qint64(0) << qint64(0) << INT_MAX << qint64(INT_MAX) * 1000000;
}

void tst_BasicPaymentProcessing::waitBeforeNextOperation()
{
    QFETCH(bool, recorded);
    QFETCH(qint64, beforeRecord);
    QFETCH(qint64, afterRecord);
    QFETCH(int, seconds);
    QFETCH(qint64, expectedMicroseconds);

    FakeMonotonicClock clock;
    BasicPaymentProcessing processing;
    // Moves the clock before anything is recorded, which sets the fraction of a second at which
    // the operation time is taken.
    clock.advanceNanoseconds(beforeRecord);
    if (recorded)
        processing.setLastOperationTime();
    clock.advanceNanoseconds(afterRecord);

    processing.waitBeforeNextOperation(seconds);

    // The fake clock notes sleeps in nanoseconds, hence the factor of 1000. When nothing is left
    // to wait, the list must be empty: a sleep of length zero would fail too.
    const QList<qint64> expected = expectedMicroseconds > 0 ? QList<qint64>{expectedMicroseconds * 1000} : QList<qint64>{};
    QCOMPARE(clock.sleeps(), expected);
}

// Operations are recorded at 0 s and 3 s and the pause is requested at 4 s. Counted from the later
// one, 1 s has passed and 4 s remain; counted from the first, it would be 1 s.
void tst_BasicPaymentProcessing::latestOperationTimeCounts()
{
    FakeMonotonicClock clock;
    BasicPaymentProcessing processing;
    processing.setLastOperationTime();
    clock.advanceMilliseconds(3000);
    processing.setLastOperationTime();
    clock.advanceMilliseconds(1000);

    processing.waitBeforeNextOperation(5);

    QCOMPARE(clock.sleeps(), QList<qint64>{4000000000LL});
}

// qobject_cast finds the interface across the plugin boundary by this string, so a changed
// identifier would make the host's cast return null.
void tst_BasicPaymentProcessing::interfaceIdentifier()
{
    QCOMPARE(qobject_interface_iid<AbstractPaymentProcessing *>(), "KestroPaymentProcessing/1.0");
}

void tst_BasicPaymentProcessing::unavailableAnswersThroughHostSlots_data()
{
    addUnavailableAnswers();
}

void tst_BasicPaymentProcessing::unavailableAnswersThroughHostSlots()
{
    QFETCH(SlotCall, slotCall);
    QFETCH(QString, key);
    QFETCH(QString, text);

    BasicPaymentProcessing processing;

    // The call through the host's type happens inside the row's lambda, which carries the
    // attribute, so this function goes without it.
    compareUnavailable(slotCall(hostView(processing)), key, text);
}

// Covers the slots that the table of unavailable answers leaves out. What is written through host
// is read back through the object's own class, and the other way round, so a slot out of place
// shows up as a wrong value.
void THROUGH_HOST_SLOTS tst_BasicPaymentProcessing::otherOperationsThroughHostSlots()
{
    FakeMonotonicClock clock;
    ProbedProcessing processing;
    processing.configure();
    HostInterfaceSlots &host = hostView(processing);

    // The base's init must leave the configured fields alone: the getters below still expect
    // 180000 and 3.
    host.init();
    QVERIFY(host.isPaymentEnable(PaymentProcessingRequest::Payment));
    QVERIFY(!host.isPaymentEnable(PaymentProcessingRequest::Return));
    // The overload for documents has a slot of its own, separate from the one for request types,
    // so both are called.
    QVERIFY(!host.isPaymentEnable(QSharedPointer<AbstractDocument>::create()));
    QVERIFY(host.isCancelEnable(PaymentProcessingRequest::Return));
    QVERIFY(!host.isCancelEnable(PaymentProcessingRequest::Payment));
    QVERIFY(!host.isCheckTotalsEnable());
    QVERIFY(!host.isUsePaymentAsDiscount());

    host.setOption(EPaymentProcessingOption::Option(0x4400), true);
    QCOMPARE(processing.optionBits(), 0x4400);
    QVERIFY(host.checkOption(EPaymentProcessingOption::Option(0x4400)));
    // Selects the other setOption overload. Its option can be found again afterwards, while the
    // flag bits stay at 0x4400.
    host.setOption(processing::OfflineCancel, true);
    QVERIFY(host.checkOption(processing::OfflineCancel));
    QVERIFY(!host.checkOption(processing::UseOwnSlip));
    QCOMPARE(processing.optionBits(), 0x4400);

    // Returns nothing that could be compared, like cancelPaymentByQRCodeInQueue below; the closing
    // checks look for side effects instead.
    host.cancelCardRequest();
    QVERIFY(host.getMessageInfo().isEmpty());
    QCOMPARE(host.getDialogScanMask(), QStringLiteral(".*"));
    QCOMPARE(host.getDialogImagePath(), QStringLiteral(":/probe/dialog.png"));
    QCOMPARE(host.getWaitPaymentByQRCodeDuration(), 180000);
    QCOMPARE(host.getWaitPaymentStatusDuration(), 180000);
    QCOMPARE(host.getStatusRequestsInterval(), 3);
    host.cancelPaymentByQRCodeInQueue(someRequest());
    host.setProcessingDirectory(QStringLiteral("/var/probe"));
    QCOMPARE(processing.directory(), QStringLiteral("/var/probe"));
    QVERIFY(!host.interruptPayment());
    QCOMPARE(host.getValutCodeForGetHashedCardNumber(), -1);
    QVERIFY(!host.sendEnqueuedMessage({{QStringLiteral("type"), QStringLiteral("cancel")}}));

    // The operations that do nothing left everything else as it was.
    QCOMPARE(processing.optionBits(), 0x4400);
    QVERIFY(host.checkOption(processing::OfflineCancel));
    QVERIFY(clock.sleeps().isEmpty());
}

void THROUGH_HOST_SLOTS tst_BasicPaymentProcessing::deletionThroughHostSlots()
{
    bool destroyed = false;
    auto processing = std::make_unique<TrackedProcessing>(&destroyed);
    // Ownership is released because the deletion through host destroys the object; a unique_ptr
    // still holding it would delete it a second time.
    HostInterfaceSlots *host = &hostView(*processing.release());

    // The static type is unrelated to the object, so this relies on the virtual destructor
    // standing in the same slot in both declarations.
    delete host;

    QVERIFY(destroyed);
}

// No application object is created; the tests here run without an event loop.
QTEST_APPLESS_MAIN(tst_BasicPaymentProcessing)
#include "tst_basicpaymentprocessing.moc"
