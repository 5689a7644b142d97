/*
 * Checks the DodavAV3 payment processor against a bank client that answers from a script, so
 * nothing leaves the process. A typical test loads canned results into the client, runs one
 * processor operation, then compares the recorded calls, the last request and the answer built
 * from the result. The data tables pair a scripted result with the expected answer, and for
 * refunds also with the expected route through the client. Qt Test runs init() before each data
 * row and cleanup() after it, so a row starts with an unused client and an empty log appender.
 * That appender listens on the logger named "dodavav3", which outlives the rows and therefore has
 * to be detached again.
 */
#include "interface/interface.h"
#include "interface/requestresult.h"
#include "platiqr/dodavav3.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QJsonObject>
#include <QSharedPointer>
#include <QStringList>
#include <QtTest>

#include <functional>

namespace {

/*
 * A bank client whose every operation that the processor uses answers from a
 * script and records that it was called, with which argument, and how many
 * lines the processor had logged by then.
 */
class ScriptedInterface : public Interface
{
public:
    void init(const QString &name, bool sbp) override
    {
        // The flag is formatted as a number, so the recorded text ends in 0 or 1, for example
        // "init dodavav3 0".
        record(QStringLiteral("init %1 %2").arg(name).arg(sbp));
    }
    RequestResult payQR(const PaymentProcessingRequest &request) const override
    {
        record(QStringLiteral("payQR"), request);
        return payResult;
    }
    RequestResult orderCreateQr(const PaymentProcessingRequest &request) override
    {
        record(QStringLiteral("orderCreateQr"), request);
        return createResult;
    }
    RequestResult orderCancelQr(const PaymentProcessingRequest &request) const override
    {
        record(QStringLiteral("orderCancelQr"), request);
        return cancelResult;
    }
    RequestResult orderPaymentStatusRequestQr(const QString &orderId) const override
    {
        // The order id becomes part of the recorded text, so comparing the call list also checks
        // which id the processor passed on.
        record(QStringLiteral("orderPaymentStatusRequestQr %1").arg(orderId));
        return statusResult;
    }
    RequestResult getCancelResult(const RequestResult &result) const override
    {
        // No request reaches this call, so lastRequest still holds the one given to orderCancelQr.
        // The result is kept to show that the processor handed over the first answer unchanged.
        record(QStringLiteral("getCancelResult"));
        confirmedCancel = result;
        return cancelConfirmation;
    }
    RequestResult settleCancelResult(const PaymentProcessingRequest &request,
                                     const RequestResult &result) const override
    {
        // Answers with the same cancelConfirmation as getCancelResult, so the answer alone cannot
        // tell which of the two was asked. The entry in calls is what separates the routes.
        record(QStringLiteral("settleCancelResult"), request);
        confirmedCancel = result;
        return cancelConfirmation;
    }
    bool isMerchantQr() const override
    {
        // The answer decides which set of options the processor announces in its init().
        record(QStringLiteral("isMerchantQr"));
        return merchantQrAnswer;
    }
    int getWaitPaymentByQRCodeDuration() const override
    {
        record(QStringLiteral("getWaitPaymentByQRCodeDuration"));
        return waitDuration;
    }
    void cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) const override
    {
        record(QStringLiteral("cancelPaymentByQRCodeInQueue"), request);
    }

    // Results a test leaves alone stay default constructed, so a test sets those its operation
    // will read, and sets them before running it.
    RequestResult payResult;
    RequestResult createResult;
    RequestResult cancelResult;
    RequestResult cancelConfirmation;
    RequestResult statusResult;
    bool merchantQrAnswer = true;
    int waitDuration = 0;
    // Not owned: it points into the appender held by the test class and must be set again whenever
    // that appender is replaced. Null switches off the line counting.
    const Log4Qt::ListAppender *log = nullptr;

    // The recording fields are mutable because most of the overridden operations are const and
    // still have to leave a trace.
    mutable QStringList calls;
    mutable PaymentProcessingRequest lastRequest;
    mutable RequestResult confirmedCancel;
    // Stays at -1 until a first call arrives while a log is attached, which keeps "never called"
    // apart from "called before anything was logged", which gives 0.
    mutable int linesBeforeFirstCall = -1;

private:
    void record(const QString &call) const
    {
        // Must run before the append below: an empty list is what marks the first call. Later
        // calls leave the count alone, so it tells what had been logged before the client was
        // first reached.
        if (calls.isEmpty() && log)
            linesBeforeFirstCall = log->list().size();
        calls.append(call);
    }
    void record(const QString &call, const PaymentProcessingRequest &request) const
    {
        // Goes through the other overload so that the first-call line count is taken here as well.
        record(call);
        lastRequest = request;
    }
};

// The processor with its bank client replaced, and its settings and option calls visible.
class TestProcessor : public DodavAV3
{
public:
    // Without a client the one created by the DodavAV3 constructor stays in place, which is what
    // construction() looks at. A given client replaces it before any operation runs.
    explicit TestProcessor(const QSharedPointer<Interface> &client = {})
    {
        if (client)
            interface = client;
    }

    void setOption(EPaymentProcessingOption::Option option, bool enabled) override
    {
        // The raw value is noted before the base applies it, so a combined value such as 0x4400
        // shows up as one call. The enabled flag is not recorded; optionBits() shows the effect.
        // This override hides the base overloads of the same name, hence the using declaration
        // below.
        optionCalls.append(option);
        DodavAV3::setOption(option, enabled);
    }
    using DodavAV3::setOption;

    // Changes the name and mode after construction, as a derived processor could, so that a test
    // can tell whether init() reads them at the time of the call or relies on what the constructor
    // saw.
    void renameForSbp()
    {
        processingName = QStringLiteral("dedurur");
        sbpMode = true;
    }

    // These accessors open up inherited state that callers of the processor cannot otherwise read.
    // They are const, so tests can use them on a const processor.
    int optionBits() const { return int(options); }
    QSharedPointer<Interface> client() const { return interface; }
    QString name() const { return processingName; }
    QString terminalKey() const { return terminalIdKey; }
    bool sbp() const { return sbpMode; }
    QString loggerName() const { return logger->name(); }

    QList<int> optionCalls;
};

// Builds a scripted answer. The default code -1 stands for an answer from which no code was read
// and differs from 0, the code with which a successful cancellation is followed by a confirmation.
RequestResult result(bool success, const QJsonObject &response, int errorCode = -1,
                     const tr::Tr &message = tr::Tr())
{
    RequestResult value;
    value.success = success;
    value.errorCode = errorCode;
    value.message = message;
    value.response = response;
    return value;
}

// A refusal whose code or state still says that the money went back.
RequestResult unsettled(const QJsonObject &response, int errorCode, const tr::Tr &message)
{
    RequestResult value = result(false, response, errorCode, message);
    value.unsettled = true;
    return value;
}

// One-letter values make it easy to see in a failed comparison which member ended up where.
QJsonObject paidOperation()
{
    return {{QStringLiteral("order_id"), QStringLiteral("1")},
            {QStringLiteral("operation_id"), QStringLiteral("2")},
            {QStringLiteral("auth_code"), QStringLiteral("A")},
            {QStringLiteral("rrn"), QStringLiteral("R")}};
}

// Tests compare the whole text, so the alphabetical order of the members and the lack of spaces
// are part of the expectation. Members that did not come are present with an empty text, not left
// out.
const QString paidIdentifier = QStringLiteral(R"({"auth_code":"A","operation_id":"2","order_id":"1","rrn":"R"})");
const QString emptyIdentifier = QStringLiteral(R"({"auth_code":"","operation_id":"","order_id":"","rrn":""})");

// Amounts are in hundredths: 12345 is logged as 123.45. The other fields are filled so that
// comparing the recorded request with the original would reveal a field lost or changed on the way
// to the client.
PaymentProcessingRequest request(int type, int amount)
{
    PaymentProcessingRequest value;
    value.setRequestType(type);
    value.setAmount(amount);
    value.setDocumentId(QStringLiteral("doc-7"));
    value.setRrn(paidIdentifier);
    value.setCardNumber(QStringLiteral("buyer-qr-payload"));
    return value;
}

using Operation = std::function<PaymentProcessingAnswer(BasicPaymentProcessing &)>;

} // namespace

// Test data columns travel in a QVariant, so both types must be known to the meta-type system
// before addColumn() and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(RequestResult)
Q_DECLARE_METATYPE(Operation)

class tst_DodavAV3 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void construction();
    void enabledRequestTypes_data();
    void enabledRequestTypes();
    void initConfiguresClientAndAnnouncesOptions_data();
    void initConfiguresClientAndAnnouncesOptions();
    void initUsesTheCurrentNameAndMode();
    void payment_data();
    void payment();
    void returnAsksForTheFinalStateOnlyWithoutErrorCode_data();
    void returnAsksForTheFinalStateOnlyWithoutErrorCode();
    void cancel_data();
    void cancel();
    void demandQRCode_data();
    void demandQRCode();
    void getPaymentByQRCodeStatus_data();
    void getPaymentByQRCodeStatus();
    void compositeIdentifier_data();
    void compositeIdentifier();
    void logLines_data();
    void logLines();
    void durationsComeFromTheClient();
    void queuedCancellationGoesToTheClient();
    void dialogTexts_data();
    void dialogTexts();
    void messageInfoHoldsOnlyTheDialogTexts();
    void dialogImagePath();
    void unavailableOperations_data();
    void unavailableOperations();

private:
    QSharedPointer<ScriptedInterface> client;
    QSharedPointer<Log4Qt::ListAppender> log;
};

void tst_DodavAV3::init()
{
    // Fresh objects per row keep calls, results and log lines of one row out of the next. The
    // appender has to exist before the client gets its raw pointer.
    client.reset(new ScriptedInterface);
    log.reset(new Log4Qt::ListAppender);
    client->log = log.data();
    // The logger is found by name, so this is the one the processor writes to as long as it keeps
    // the name "dodavav3".
    Log4Qt::LogManager::logger(QStringLiteral("dodavav3"))->addAppender(log);
}

void tst_DodavAV3::cleanup()
{
    // Qt Test runs this after a failed row too. Without it the appenders of finished rows would
    // pile up on the shared logger and go on collecting lines.
    Log4Qt::LogManager::logger(QStringLiteral("dodavav3"))->removeAppender(log);
}

void tst_DodavAV3::construction()
{
    // Built without a client on purpose: the check below needs the one the constructor supplies.
    // No option may be set yet, since announcing them is the work of init().
    const TestProcessor processor;

    QCOMPARE(processor.name(), QStringLiteral("dodavav3"));
    QCOMPARE(processor.terminalKey(), QStringLiteral("idQr"));
    QCOMPARE(processor.sbp(), false);
    QCOMPARE(processor.loggerName(), QStringLiteral("dodavav3"));
    QVERIFY(processor.client());
    QCOMPARE(processor.optionBits(), 0);
}

void tst_DodavAV3::enabledRequestTypes_data()
{
    // Enum values are passed as int, which needs no meta-type declaration, and are cast back in
    // the test.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("paymentEnabled");
    QTest::addColumn<bool>("cancelEnabled");

    QTest::newRow("payment") << int(PaymentProcessingRequest::Payment) << true << true;
    // A return can be carried out but not cancelled afterwards, while a payment allows both.
    QTest::newRow("return") << int(PaymentProcessingRequest::Return) << true << false;
    QTest::newRow("cancel") << int(PaymentProcessingRequest::Cancel) << false << false;
    QTest::newRow("undefined") << int(PaymentProcessingRequest::Undefined) << false << false;
}

void tst_DodavAV3::enabledRequestTypes()
{
    QFETCH(int, type);
    QFETCH(bool, paymentEnabled);
    QFETCH(bool, cancelEnabled);

    const TestProcessor processor(client);

    QCOMPARE(processor.isPaymentEnable(PaymentProcessingRequest::Type(type)), paymentEnabled);
    QCOMPARE(processor.isCancelEnable(PaymentProcessingRequest::Type(type)), cancelEnabled);
}

void tst_DodavAV3::initConfiguresClientAndAnnouncesOptions_data()
{
    QTest::addColumn<bool>("merchantQr");
    QTest::addColumn<QList<int>>("optionCalls");
    QTest::addColumn<int>("options");
    QTest::addColumn<QList<int>>("announced");
    QTest::addColumn<QList<int>>("notAnnounced");

    // The three calls add up to the final bits: 0x100 | 0x4400 | 0x1000 = 0x5500. The announced
    // list splits 0x4400 into 0x400 and 0x4000, because checkOption() is asked one bit at a time.
    QTest::newRow("merchant QR") << true << QList<int>{0x100, 0x4400, 0x1000} << 0x5500
                                 << QList<int>{0x100, 0x400, 0x1000, 0x4000} << QList<int>{0x10};
    // A single combined call, 0x4010, sets 0x4000 and 0x10. Bit 0x4000 is common to both modes;
    // 0x10 belongs to this one alone, and 0x100, 0x400 and 0x1000 to the other.
    QTest::newRow("buyer QR") << false << QList<int>{0x4010} << 0x4010
                              << QList<int>{0x4000, 0x10} << QList<int>{0x100, 0x400, 0x1000};
}

void tst_DodavAV3::initConfiguresClientAndAnnouncesOptions()
{
    QFETCH(bool, merchantQr);
    QFETCH(QList<int>, optionCalls);
    QFETCH(int, options);
    QFETCH(QList<int>, announced);
    QFETCH(QList<int>, notAnnounced);

    client->merchantQrAnswer = merchantQr;
    TestProcessor processor(client);
    processor.init();

    // The exact list fixes the order: the client is initialised first and then asked for its mode,
    // once. An answer taken before the client is set up would fail here.
    QCOMPARE(client->calls, QStringList({QStringLiteral("init dodavav3 0"), QStringLiteral("isMerchantQr")}));
    QCOMPARE(processor.optionCalls, optionCalls);
    QCOMPARE(processor.optionBits(), options);
    // The bit is printed in hexadecimal on failure, since otherwise the message would not say
    // which pass of the loop failed.
    for (int bit : announced)
        QVERIFY2(processor.checkOption(EPaymentProcessingOption::Option(bit)), qPrintable(QString::number(bit, 16)));
    for (int bit : notAnnounced)
        QVERIFY2(!processor.checkOption(EPaymentProcessingOption::Option(bit)), qPrintable(QString::number(bit, 16)));
}

void tst_DodavAV3::initUsesTheCurrentNameAndMode()
{
    TestProcessor processor(client);
    processor.renameForSbp();

    processor.init();

    // value(0) yields an empty text when no call was recorded, so a missing call fails the
    // comparison without reading past the end of the list.
    QCOMPARE(client->calls.value(0), QStringLiteral("init dedurur 1"));
    // The constructor had taken the logger "dodavav3", so init() must fetch the logger again under
    // the new name.
    QCOMPARE(processor.loggerName(), QStringLiteral("dedurur"));
}

void tst_DodavAV3::payment_data()
{
    QTest::addColumn<RequestResult>("result");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("rrn");
    QTest::addColumn<QString>("authorizationCode");

    QTest::newRow("paid") << result(true, paidOperation()) << true << paidIdentifier << QStringLiteral("A");
    // For a sale the reference is given out on success alone, so a refused one cannot later be
    // used for a refund, yet the authorization code is still passed on.
    QTest::newRow("refused keeps the authorization code but no reference")
        << result(false, paidOperation(), 12, tr::Tr(QStringLiteral("undefined"), QStringLiteral("отказ")))
        << false << QString() << QStringLiteral("A");
    // Success with an empty response still yields a reference: the composite text with four empty
    // members, not an empty string.
    QTest::newRow("paid without data") << result(true, {}) << true << emptyIdentifier << QString();
}

void tst_DodavAV3::payment()
{
    QFETCH(RequestResult, result);
    QFETCH(bool, success);
    QFETCH(QString, rrn);
    QFETCH(QString, authorizationCode);

    client->payResult = result;
    TestProcessor processor(client);
    const PaymentProcessingRequest sale = request(PaymentProcessingRequest::Payment, 12345);

    const PaymentProcessingAnswer answer = processor.payment(sale);

    // A sale takes a single client call, with no status request or confirmation after it.
    QCOMPARE(client->calls, QStringList{QStringLiteral("payQR")});
    QCOMPARE(client->lastRequest, sale);
    QCOMPARE(answer.isSuccess(), success);
    QCOMPARE(answer.getMessage(), result.message);
    QCOMPARE(answer.getRRN(), rrn);
    QCOMPARE(answer.getAuthorizationCode(), authorizationCode);
    QCOMPARE(answer.getPaymentMethod(), QrPayment);
    // Holds for the refused row too, whose result carries code 12: the client's error code does
    // not reach the answer's code.
    QCOMPARE(answer.getCode(), 0);
    QVERIFY(answer.getQrCode().isEmpty());
}

void tst_DodavAV3::returnAsksForTheFinalStateOnlyWithoutErrorCode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<RequestResult>("cancelResult");
    QTest::addColumn<RequestResult>("confirmation");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("rrn");
    QTest::addColumn<QString>("authorizationCode");

    const tr::Tr refused(QStringLiteral("undefined"), QStringLiteral("операция запрещена"));
    const tr::Tr unconfirmed(QStringLiteral("platiQrUndefinedError"), QStringLiteral("не подтверждено"));
    // There are three routes after orderCancelQr. A success with code 0 goes on to
    // getCancelResult, an unsettled refusal goes to settleCancelResult, and in the remaining rows
    // the first answer is final.
    const QStringList both{QStringLiteral("orderCancelQr"), QStringLiteral("getCancelResult")};
    const QStringList first{QStringLiteral("orderCancelQr")};
    const QStringList settled{QStringLiteral("orderCancelQr"), QStringLiteral("settleCancelResult")};
    const QJsonObject accepted{{QStringLiteral("order_id"), QStringLiteral("9")}};

    QTest::newRow("accepted, refund confirmed")
        << int(PaymentProcessingRequest::Return) << result(true, accepted, 0) << result(true, paidOperation())
        << both << true << paidIdentifier << QStringLiteral("A");
    // The second answer replaces the first completely: failure, its message and its code "A" come
    // from the confirmation, and the reference is withheld because the refund did not succeed.
    QTest::newRow("accepted, refund not confirmed")
        << int(PaymentProcessingRequest::Return) << result(true, accepted, 0)
        << result(false, paidOperation(), 0, unconfirmed) << both << false << QString() << QStringLiteral("A");
    // The confirmation is scripted as a success although it must not be asked for. A needless
    // second call would then turn the refusal into a success and show up in the answer as well as
    // in the calls.
    QTest::newRow("refused with error code 5")
        << int(PaymentProcessingRequest::Return) << result(false, accepted, 5, refused) << result(true, paidOperation())
        << first << false << QString() << QString();
    QTest::newRow("no error code read")
        << int(PaymentProcessingRequest::Return) << result(false, {}, -1, refused) << result(true, paidOperation())
        << first << false << QString() << QString();
    // A refusal whose code reads as 0 is still a refusal: nothing confirms it into a success.
    QTest::newRow("refused with a code read as 0")
        << int(PaymentProcessingRequest::Return) << result(false, accepted, 0, refused) << result(true, paidOperation())
        << first << false << QString() << QString();
    // Same code 0 and same refusal as in the row above; the unsettled flag alone sends it to
    // settleCancelResult, whose success then becomes the answer.
    QTest::newRow("unsettled, return shown")
        << int(PaymentProcessingRequest::Return) << unsettled(accepted, 0, refused) << result(true, paidOperation())
        << settled << true << paidIdentifier << QStringLiteral("A");
    QTest::newRow("unsettled, return not shown")
        << int(PaymentProcessingRequest::Return) << unsettled(accepted, 0, refused)
        << result(false, paidOperation(), 0, refused) << settled << false << QString() << QStringLiteral("A");
    // payment() does not reject a request of type Cancel but handles it like a return, down to the
    // confirmation.
    QTest::newRow("other type is a return")
        << int(PaymentProcessingRequest::Cancel) << result(true, accepted, 0) << result(true, paidOperation())
        << both << true << paidIdentifier << QStringLiteral("A");
}

void tst_DodavAV3::returnAsksForTheFinalStateOnlyWithoutErrorCode()
{
    QFETCH(int, type);
    QFETCH(RequestResult, cancelResult);
    QFETCH(RequestResult, confirmation);
    QFETCH(QStringList, calls);
    QFETCH(bool, success);
    QFETCH(QString, rrn);
    QFETCH(QString, authorizationCode);

    client->cancelResult = cancelResult;
    client->cancelConfirmation = confirmation;
    TestProcessor processor(client);
    const PaymentProcessingRequest refund = request(type, 5);

    const PaymentProcessingAnswer answer = processor.payment(refund);

    // With two calls the answer must be built from the second result, otherwise from the first.
    const RequestResult &answered = calls.size() == 2 ? confirmation : cancelResult;
    QCOMPARE(client->calls, calls);
    // After getCancelResult this is still the request given to orderCancelQr; after
    // settleCancelResult it is the one given there. Both have to be the caller's request.
    QCOMPARE(client->lastRequest, refund);
    // Without a second call nothing was handed over for confirmation, so confirmedCancel is still
    // default constructed and there is nothing to compare.
    if (calls.size() == 2)
        QCOMPARE(client->confirmedCancel, cancelResult);
    QCOMPARE(answer.isSuccess(), success);
    QCOMPARE(answer.getMessage(), answered.message);
    QCOMPARE(answer.getRRN(), rrn);
    QCOMPARE(answer.getAuthorizationCode(), authorizationCode);
    QCOMPARE(answer.getPaymentMethod(), QrPayment);
}

void tst_DodavAV3::cancel_data()
{
    QTest::addColumn<RequestResult>("cancelResult");
    QTest::addColumn<RequestResult>("confirmation");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("success");

    const tr::Tr refused(QStringLiteral("undefined"), QStringLiteral("отмена невозможна"));
    const tr::Tr confirmed(QStringLiteral("platiQrCancelDone"), QStringLiteral("возвращено"));
    const QStringList both{QStringLiteral("orderCancelQr"), QStringLiteral("getCancelResult")};
    const QStringList first{QStringLiteral("orderCancelQr")};
    const QStringList settled{QStringLiteral("orderCancelQr"), QStringLiteral("settleCancelResult")};

    QTest::newRow("confirmed") << result(true, paidOperation(), 0)
                               << result(true, paidOperation(), 0, confirmed) << both << true;
    QTest::newRow("confirmation failed") << result(true, paidOperation(), 0)
                                         << result(false, paidOperation(), 0, refused) << both << false;
    QTest::newRow("error code 5") << result(false, paidOperation(), 5, refused)
                                  << result(true, paidOperation(), 0, confirmed) << first << false;
    // Success alone is not enough for a confirmation, the code must be 0 as well. Here the first
    // answer stands as a success, and the failing confirmation would give away a needless second
    // call. The next row shows the other half: code 0 without success is not confirmed either.
    QTest::newRow("success with error code 5 is not confirmed")
        << result(true, paidOperation(), 5, confirmed) << result(false, {}, 0, refused) << first << true;
    QTest::newRow("refused with a code read as 0")
        << result(false, paidOperation(), 0, refused) << result(true, paidOperation(), 0, confirmed) << first << false;
    QTest::newRow("unsettled, return shown") << unsettled(paidOperation(), 0, refused)
                                             << result(true, paidOperation(), 0, confirmed) << settled << true;
    QTest::newRow("unsettled, return not shown") << unsettled(paidOperation(), 0, refused)
                                                 << result(false, paidOperation(), 0, refused) << settled << false;
}

void tst_DodavAV3::cancel()
{
    QFETCH(RequestResult, cancelResult);
    QFETCH(RequestResult, confirmation);
    QFETCH(QStringList, calls);
    QFETCH(bool, success);

    client->cancelResult = cancelResult;
    client->cancelConfirmation = confirmation;
    TestProcessor processor(client);
    const PaymentProcessingRequest cancellation = request(PaymentProcessingRequest::Payment, 250);

    const PaymentProcessingAnswer answer = processor.cancel(cancellation);

    const RequestResult &answered = calls.size() == 2 ? confirmation : cancelResult;
    QCOMPARE(client->calls, calls);
    QCOMPARE(client->lastRequest, cancellation);
    QCOMPARE(answer.isSuccess(), success);
    QCOMPARE(answer.getMessage(), answered.message);
    QCOMPARE(answer.getPaymentMethod(), QrPayment);
    // The scripted operations carry a full set of members, so empty values here mean that cancel()
    // leaves them out, unlike payment() with a return.
    QVERIFY(answer.getRRN().isEmpty());
    QVERIFY(answer.getAuthorizationCode().isEmpty());
}

void tst_DodavAV3::demandQRCode_data()
{
    QTest::addColumn<RequestResult>("result");
    QTest::addColumn<bool>("success");

    // The authorization code is included to prove that it is not copied: at this stage an order
    // exists but nothing has been paid.
    const QJsonObject created{{QStringLiteral("order_id"), QStringLiteral("ord-42")},
                              {QStringLiteral("order_form_url"), QStringLiteral("https://qr.example/ord-42")},
                              {QStringLiteral("auth_code"), QStringLiteral("ignored")}};
    QTest::newRow("created") << result(true, created) << true;
    // Unlike a refused sale, a failed order still passes on the address and the order id if the
    // response had them.
    QTest::newRow("failed still passes what came")
        << result(false, created, 3, tr::Tr(QStringLiteral("undefined"), QStringLiteral("нет"))) << false;
}

void tst_DodavAV3::demandQRCode()
{
    QFETCH(RequestResult, result);
    QFETCH(bool, success);

    client->createResult = result;
    TestProcessor processor(client);
    const PaymentProcessingRequest order = request(PaymentProcessingRequest::Payment, 100);

    const PaymentProcessingAnswer answer = processor.demandQRCode(order);

    QCOMPARE(client->calls, QStringList{QStringLiteral("orderCreateQr")});
    QCOMPARE(client->lastRequest, order);
    QCOMPARE(answer.isSuccess(), success);
    QCOMPARE(answer.getMessage(), result.message);
    QCOMPARE(answer.getQrCode(), QStringLiteral("https://qr.example/ord-42"));
    // The plain order id, not the composite text used elsewhere. It has the form that
    // getPaymentByQRCodeStatus() takes as its argument.
    QCOMPARE(answer.getRRN(), QStringLiteral("ord-42"));
    QCOMPARE(answer.getPaymentMethod(), QrPayment);
    QVERIFY(answer.getAuthorizationCode().isEmpty());
}

void tst_DodavAV3::getPaymentByQRCodeStatus_data()
{
    QTest::addColumn<RequestResult>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("rrn");
    QTest::addColumn<QString>("authorizationCode");

    const tr::Tr failure(QStringLiteral("requestIncorrectAnswer"), QStringLiteral("нет ответа"));
    RequestResult transport = result(false, {}, -1, failure);
    // This flag is what separates NetworkError from Error. The caller can thus tell "the bank
    // refused" from "no usable answer came", where the payment may still have gone through.
    transport.networkError = true;

    QTest::newRow("paid") << result(true, paidOperation()) << int(PaymentProcessingAnswer::Success) << paidIdentifier
                          << QStringLiteral("A");
    // A status answer keeps the reference on a refusal too, whereas payment() drops it.
    QTest::newRow("refused by the bank") << result(false, paidOperation(), 4, failure)
                                         << int(PaymentProcessingAnswer::Error) << paidIdentifier
                                         << QStringLiteral("A");
    QTest::newRow("transport failure") << transport << int(PaymentProcessingAnswer::NetworkError) << emptyIdentifier
                                       << QString();
}

void tst_DodavAV3::getPaymentByQRCodeStatus()
{
    QFETCH(RequestResult, result);
    QFETCH(int, status);
    QFETCH(QString, rrn);
    QFETCH(QString, authorizationCode);

    client->statusResult = result;
    TestProcessor processor(client);

    const PaymentProcessingAnswer answer = processor.getPaymentByQRCodeStatus(QStringLiteral("ord-42"));

    QCOMPARE(client->calls, QStringList{QStringLiteral("orderPaymentStatusRequestQr ord-42")});
    QCOMPARE(int(answer.getStatus()), status);
    // Neither of the two failure states may count as success.
    QCOMPARE(answer.isSuccess(), status == PaymentProcessingAnswer::Success);
    QCOMPARE(answer.getMessage(), result.message);
    QCOMPARE(answer.getRRN(), rrn);
    QCOMPARE(answer.getAuthorizationCode(), authorizationCode);
    QCOMPARE(answer.getPaymentMethod(), QrPayment);
    QVERIFY(answer.getQrCode().isEmpty());
}

void tst_DodavAV3::compositeIdentifier_data()
{
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("all members") << paidOperation() << paidIdentifier;
    QTest::newRow("none") << QJsonObject() << emptyIdentifier;
    // A member of another JSON type is treated as missing: the number 1 in order_id gives an empty
    // text, not "1".
    QTest::newRow("numbers are not texts")
        << QJsonObject{{QStringLiteral("order_id"), 1}, {QStringLiteral("rrn"), QStringLiteral("R")}}
        << QStringLiteral(R"({"auth_code":"","operation_id":"","order_id":"","rrn":"R"})");
    // Quotes, backslashes and line breaks are escaped as JSON requires, while Cyrillic letters
    // stay as they are. In the raw literal \n is two characters, the escape itself and not a line
    // break.
    QTest::newRow("escaped")
        << QJsonObject{{QStringLiteral("auth_code"), QStringLiteral("a\"b\\c")},
                       {QStringLiteral("order_id"), QStringLiteral("заказ\n1")}}
        << QStringLiteral(R"({"auth_code":"a\"b\\c","operation_id":"","order_id":"заказ\n1","rrn":""})");
}

void tst_DodavAV3::compositeIdentifier()
{
    QFETCH(QJsonObject, response);
    QFETCH(QString, identifier);

    const TestProcessor processor(client);

    QCOMPARE(processor.getRRN(result(true, response)), identifier);
}

void tst_DodavAV3::logLines_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("line");

    // These helpers wrap an operation to be run later on a processor that the test creates. They
    // capture by value because the type and amount are gone by the time the operation runs.
    const auto payment = [](int type, int amount) {
        return Operation([=](BasicPaymentProcessing &processor) { return processor.payment(request(type, amount)); });
    };
    const auto cancel = [](int amount) {
        return Operation([=](BasicPaymentProcessing &processor) { return processor.cancel(request(1, amount)); });
    };
    const auto demand = [](int amount) {
        return Operation([=](BasicPaymentProcessing &processor) { return processor.demandQRCode(request(1, amount)); });
    };

    QTest::newRow("payment") << payment(PaymentProcessingRequest::Payment, 12345)
                             << QStringLiteral("Оплата на сумму 123.45");
    // Less than one whole unit: 5 must become 0.05, with the zero filled in, and not 0.5.
    QTest::newRow("return") << payment(PaymentProcessingRequest::Return, 5)
                            << QStringLiteral("Возврат(отмена операции) на сумму 0.05");
    // The sign belongs to the whole amount: -250 gives -2.50. Dividing and taking the remainder
    // separately could put a second minus before the fraction.
    QTest::newRow("cancel") << cancel(-250) << QStringLiteral("Отмена оплаты на сумму -2.50");
    QTest::newRow("QR code") << demand(0) << QStringLiteral("Запрос генерации QR-кода для оплаты на сумму 0.00");
    // Ten digits that must all survive: 1234567801 gives 12345678.01. Single precision or a
    // default format of six significant digits would lose the end. The value still fits a 32-bit
    // int.
    QTest::newRow("large amount") << payment(PaymentProcessingRequest::Payment, 1234567801)
                                  << QStringLiteral("Оплата на сумму 12345678.01");
    QTest::newRow("status") << Operation([](BasicPaymentProcessing &processor) {
        return processor.getPaymentByQRCodeStatus(QStringLiteral("ord-42"));
    }) << QStringLiteral("Запрос статуса оплаты по QR-коду");
}

void tst_DodavAV3::logLines()
{
    QFETCH(Operation, operation);
    QFETCH(QString, line);

    // Success with code 0 sends the return and cancel rows through the confirmation too, so they
    // also show that the second client call adds no log line.
    client->cancelResult = result(true, {}, 0);
    TestProcessor processor(client);

    operation(processor);

    const QList<Log4Qt::LoggingEvent> lines = log->list();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().message(), line);
    QCOMPARE(lines.first().level(), Log4Qt::Level(Log4Qt::Level::INFO_INT));
    QCOMPARE(lines.first().loggerName(), QStringLiteral("dodavav3"));
    // The line was already written when the client was first called, so the log shows the attempt
    // even if the call never comes back.
    QCOMPARE(client->linesBeforeFirstCall, 1);
}

void tst_DodavAV3::durationsComeFromTheClient()
{
    client->waitDuration = 90000;
    // Set through the inherited setter, which ScriptedInterface does not override, so the interval
    // comes from the Interface base while the waiting time comes from the script.
    client->setIntervalBetweenStatusRequests(3);
    const TestProcessor processor(client);

    // Both waiting times come from the same client value, and it is passed on without conversion.
    QCOMPARE(processor.getWaitPaymentByQRCodeDuration(), 90000);
    QCOMPARE(processor.getWaitPaymentStatusDuration(), 90000);
    QCOMPARE(processor.getStatusRequestsInterval(), 3);
}

void tst_DodavAV3::queuedCancellationGoesToTheClient()
{
    TestProcessor processor(client);
    const PaymentProcessingRequest cancellation = request(PaymentProcessingRequest::Payment, 700);

    processor.cancelPaymentByQRCodeInQueue(cancellation);

    QCOMPARE(client->calls, QStringList{QStringLiteral("cancelPaymentByQRCodeInQueue")});
    QCOMPARE(client->lastRequest, cancellation);
    // Unlike the operations in logLines(), handing over a queued cancellation writes nothing to
    // this logger.
    QVERIFY(log->list().isEmpty());
}

void tst_DodavAV3::dialogTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");

    QTest::newRow("title") << int(EPaymentProcessingInfo::Title) << QStringLiteral("platiQrScanTitle")
                           << QStringLiteral("Ввод QR-кода Плати QR");
    QTest::newRow("message") << int(EPaymentProcessingInfo::Message) << QStringLiteral("platiQrScanMessage")
                             << QStringLiteral("Отсканируйте QR-код Плати QR");
    QTest::newRow("error") << int(EPaymentProcessingInfo::Error) << QStringLiteral("platiQrScanError")
                           << QStringLiteral("Ошибка считывания QR-кода Плати QR,\nповторите сканирование");
}

void tst_DodavAV3::dialogTexts()
{
    QFETCH(int, type);
    QFETCH(QString, key);
    QFETCH(QString, text);

    const TestProcessor processor(client);

    const tr::Tr message = processor.getMessageInfo().value(EPaymentProcessingInfo::MessageType(type));
    // Key and Russian text are compared separately first, so a failure names the part that
    // differs; the last comparison covers the object as a whole.
    QCOMPARE(message.key(), key);
    QCOMPARE(message.ru(), text);
    QCOMPARE(message, tr::Tr(key, text));
}

void tst_DodavAV3::messageInfoHoldsOnlyTheDialogTexts()
{
    const TestProcessor processor(client);

    const QMap<EPaymentProcessingInfo::MessageType, tr::Tr> info = processor.getMessageInfo();
    // QMap returns its keys in ascending order, so the list must follow the enum values. The extra
    // parentheses are needed because braces do not shield commas from the macro.
    QCOMPARE(info.keys(), (QList<EPaymentProcessingInfo::MessageType>{
                              EPaymentProcessingInfo::Title, EPaymentProcessingInfo::Message,
                              EPaymentProcessingInfo::Error}));
    // Asking again must give the same map, and neither call may involve the client.
    QCOMPARE(processor.getMessageInfo(), info);
    QVERIFY(client->calls.isEmpty());
}

void tst_DodavAV3::dialogImagePath()
{
    const TestProcessor processor(client);

    QCOMPARE(processor.getDialogImagePath(), QStringLiteral(":/platiqr/platiqr.png"));
    // The scan mask is not specific to this processor, so it is compared with that of a plain
    // BasicPaymentProcessing and not with a literal that would have to follow the base.
    QCOMPARE(processor.getDialogScanMask(), BasicPaymentProcessing().getDialogScanMask());
}

void tst_DodavAV3::unavailableOperations_data()
{
    QTest::addColumn<Operation>("operation");

    // The operations below copy these locals, since they run after this function has returned.
    // They take a base reference so that the same call can be made on the processor and on a plain
    // base object.
    const PaymentProcessingRequest sale = request(PaymentProcessingRequest::Payment, 100);
    const QString merchant = QStringLiteral("merchant-1");
    const QString card = QStringLiteral("4000");

    QTest::newRow("change") << Operation([=](BasicPaymentProcessing &p) { return p.change(sale); });
    QTest::newRow("checkTotals") << Operation([](BasicPaymentProcessing &p) { return p.checkTotals(0); });
    QTest::newRow("checkTotalsByMerchantId")
        << Operation([=](BasicPaymentProcessing &p) { return p.checkTotalsByMerchantId(merchant); });
    QTest::newRow("printCopy") << Operation([](BasicPaymentProcessing &p) { return p.printCopy(1); });
    QTest::newRow("printReport") << Operation([](BasicPaymentProcessing &p) { return p.printReport(); });
    QTest::newRow("printReportByMerchantId")
        << Operation([=](BasicPaymentProcessing &p) { return p.printReportByMerchantId(merchant); });
    QTest::newRow("printShortReport") << Operation([](BasicPaymentProcessing &p) { return p.printShortReport(); });
    QTest::newRow("balance") << Operation([=](BasicPaymentProcessing &p) { return p.balance(card); });
    QTest::newRow("discountCard") << Operation([](BasicPaymentProcessing &p) { return p.discountCard(); });
    QTest::newRow("loyaltyCards") << Operation([=](BasicPaymentProcessing &p) { return p.loyaltyCards(card); });
    QTest::newRow("testConnection") << Operation([](BasicPaymentProcessing &p) { return p.testConnection(); });
    QTest::newRow("demandPinCode") << Operation([](BasicPaymentProcessing &p) { return p.demandPinCode(); });
    QTest::newRow("paymentByQRCodeOnPinPad")
        << Operation([=](BasicPaymentProcessing &p) { return p.paymentByQRCodeOnPinPad(sale); });
    QTest::newRow("cancelByQRCodeOnPinPad") << Operation([=](BasicPaymentProcessing &p) { return p.cancelByQRCodeOnPinPad(sale); });
    QTest::newRow("getHashedCardNumber") << Operation([](BasicPaymentProcessing &p) { return p.getHashedCardNumber(); });
}

void tst_DodavAV3::unavailableOperations()
{
    QFETCH(Operation, operation);

    TestProcessor processor(client);
    // Serves as the reference: an operation that DodavAV3 does not provide must answer exactly as
    // the base does.
    BasicPaymentProcessing base;

    const PaymentProcessingAnswer answer = operation(processor);

    // The texts themselves belong to the base and are checked with it.
    QCOMPARE(answer, operation(base));
    QVERIFY(!answer.isSuccess());
    QVERIFY(answer.getMessage().key().startsWith(QLatin1String("basicPaymentProcessing")));
    // The refusal has to come from the processor itself, without asking the bank or logging an
    // operation that never took place.
    QVERIFY(client->calls.isEmpty());
    QVERIFY(log->list().isEmpty());
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_DodavAV3)
#include "tst_dodavav3.moc"
