/*
 * Holds the state and the default behaviour that concrete payment systems share. Derived classes
 * set the protected fields, in their constructor or in init(), and the inherited methods answer
 * the host from them; an override that does not read a field makes that field irrelevant to the
 * host. The helpers at the end of the public part are not virtual, so they add nothing to the
 * table the host calls through. No member is guarded by a lock, so calls from several threads need
 * outside ordering.
 */
#ifndef BASICPAYMENTPROCESSING_H
#define BASICPAYMENTPROCESSING_H

#include "processing/abstractpaymentprocessing.h"

#include <set>
#include <time.h>

/*
 * The defaults of the payment processing interface: capability questions
 * answer false, unsupported operations answer that they are unavailable, and
 * the option bits are kept. A concrete payment system derives from it and
 * overrides only what it supports.
 */
class BasicPaymentProcessing : public AbstractPaymentProcessing
{
public:
    BasicPaymentProcessing();
    ~BasicPaymentProcessing() override;

    void init() override;
    bool isPaymentEnable(PaymentProcessingRequest::Type type) const override;
    bool isPaymentEnable(const QSharedPointer<AbstractDocument> &document) const override;
    bool isCancelEnable(PaymentProcessingRequest::Type type) const override;
    bool isCheckTotalsEnable() const override;
    bool isUsePaymentAsDiscount() const override;
    PaymentProcessingAnswer payment(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer change(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer cancel(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer checkTotals(int type) override;
    PaymentProcessingAnswer checkTotalsByMerchantId(const QString &merchantId) override;
    PaymentProcessingAnswer printCopy(int type) override;
    PaymentProcessingAnswer printReport() override;
    PaymentProcessingAnswer printReportByMerchantId(const QString &merchantId) override;
    PaymentProcessingAnswer printShortReport() override;
    PaymentProcessingAnswer balance(const QString &cardNumber) override;
    PaymentProcessingAnswer discountCard() override;
    PaymentProcessingAnswer loyaltyCards(const QString &cardNumber) override;
    bool checkOption(EPaymentProcessingOption::Option option) const override;
    bool checkOption(processing::Option option) const override;
    // Derived classes announce their abilities through this method, usually from init(), and
    // checkOption() reports them to the host.
    void setOption(EPaymentProcessingOption::Option option, bool enabled) override;
    void setOption(processing::Option option, bool enabled) override;
    void cancelCardRequest() override;
    QMap<EPaymentProcessingInfo::MessageType, tr::Tr> getMessageInfo() const override;
    QString getDialogScanMask() const override;
    QString getDialogImagePath() const override;
    PaymentProcessingAnswer testConnection() override;
    PaymentProcessingAnswer demandPinCode() override;
    PaymentProcessingAnswer demandQRCode(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer getPaymentByQRCodeStatus(const QString &orderId) override;
    int getWaitPaymentByQRCodeDuration() const override;
    // Follows getWaitPaymentByQRCodeDuration() unless it is overridden itself.
    int getWaitPaymentStatusDuration() const override;
    int getStatusRequestsInterval() const override;
    void cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer paymentByQRCodeOnPinPad(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer cancelByQRCodeOnPinPad(const PaymentProcessingRequest &request) override;
    void setProcessingDirectory(const QString &directory) override;
    bool interruptPayment() override;
    int getValutCodeForGetHashedCardNumber() const override;
    PaymentProcessingAnswer getHashedCardNumber() override;
    bool sendEnqueuedMessage(const QMap<QString, QVariant> &message) override;

    // Builds a failed answer that carries the given message.
    PaymentProcessingAnswer makeResult(const tr::Tr &message) const;
    void setLastOperationTime();
    // Has an effect only after setLastOperationTime() was called on the same object; zero or
    // negative seconds do not wait.
    void waitBeforeNextOperation(int seconds) const;

protected:
    // Several abilities share this one value as bits, so it should be changed through setOption(),
    // which leaves unrelated bits alone.
    QFlags<EPaymentProcessingOption::Option> options;
    std::set<processing::Option> processingOptions;
    // A reading of MonotonicClock and not a calendar time; a seconds part of zero marks that
    // nothing was recorded yet.
    struct timespec lastOperationTime = {0, 0};
    // Stays empty until setProcessingDirectory() gets a path that is not empty.
    QString processingDirectory;
    // The request types that payment() accepts, which may include returns.
    std::set<PaymentProcessingRequest::Type> paymentTypes;
    // The request types that cancel() accepts. It is independent of paymentTypes, so a type can be
    // payable without being cancellable.
    std::set<PaymentProcessingRequest::Type> cancelTypes;
    // Used only while getWaitPaymentByQRCodeDuration() is not overridden, and through it also for
    // the payment status duration.
    int waitPaymentByQRCodeDuration = 0;
    // The default is not zero, so a system that sets nothing still has a pause between its status
    // requests.
    int statusRequestsInterval = 1;
    // Returned by the default getDialogImagePath(); a class that overrides that getter need not
    // set it.
    QString dialogImagePath;
    QString paysystemsDirectory;
};

#endif // BASICPAYMENTPROCESSING_H
