/*
 * Lays down the table of virtual calls through which the host side works with a payment plugin. A
 * caller can ask what is possible through isPaymentEnable, isCancelEnable and checkOption, then
 * run an operation whose outcome comes back as a PaymentProcessingAnswer. The class holds no data
 * and has no bodies apart from the destructor, so the behaviour comes from whatever object stands
 * behind the table. Answers, maps and strings are returned by value, so both sides need the same
 * definitions of those types.
 */
#ifndef HOSTPAYMENTPROCESSING_H
#define HOSTPAYMENTPROCESSING_H

#include "epaymentprocessinginfo.h"
#include "epaymentprocessingoption.h"
#include "processing/paymentprocessinganswer.h"
#include "processing/paymentprocessingrequest.h"
#include "processingoption.h"
#include "tr.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

// A forward declaration is enough, because the interface passes a QSharedPointer to the document
// by reference and never looks inside it.
class AbstractDocument;

/*
 * The payment processing interface as the POS host declares it on its side:
 * nothing but the virtual operations in the order of their slots. The host
 * calls a loaded plugin through this table alone, so a plugin whose slots
 * drifted would be called in the wrong place.
 */
class HostPaymentProcessing
{
public:
    // Declared first, so it opens the table: two entries under the Itanium ABI, one under MSVC.
    // Moving it or making it non-virtual would shift the operations below.
    virtual ~HostPaymentProcessing() = default;

    virtual void init() = 0;
    // Overloads take separate slots, so the order inside this pair matters as much as the order
    // between different names.
    virtual bool isPaymentEnable(PaymentProcessingRequest::Type type) const = 0;
    virtual bool isPaymentEnable(const QSharedPointer<AbstractDocument> &document) const = 0;
    virtual bool isCancelEnable(PaymentProcessingRequest::Type type) const = 0;
    virtual bool isCheckTotalsEnable() const = 0;
    virtual bool isUsePaymentAsDiscount() const = 0;
    virtual PaymentProcessingAnswer payment(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer change(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer cancel(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer checkTotals(int type) = 0;
    virtual PaymentProcessingAnswer checkTotalsByMerchantId(const QString &merchantId) = 0;
    virtual PaymentProcessingAnswer printCopy(int type) = 0;
    virtual PaymentProcessingAnswer printReport() = 0;
    virtual PaymentProcessingAnswer printReportByMerchantId(const QString &merchantId) = 0;
    virtual PaymentProcessingAnswer printShortReport() = 0;
    virtual PaymentProcessingAnswer balance(const QString &cardNumber) = 0;
    virtual PaymentProcessingAnswer discountCard() = 0;
    virtual PaymentProcessingAnswer loyaltyCards(const QString &cardNumber) = 0;
    // Two distinct option types share one name here; the type of the argument decides which slot
    // is called.
    virtual bool checkOption(EPaymentProcessingOption::Option option) const = 0;
    virtual bool checkOption(processing::Option option) const = 0;
    virtual void setOption(EPaymentProcessingOption::Option option, bool enabled) = 0;
    virtual void setOption(processing::Option option, bool enabled) = 0;
    virtual void cancelCardRequest() = 0;
    virtual QMap<EPaymentProcessingInfo::MessageType, tr::Tr> getMessageInfo() const = 0;
    virtual QString getDialogScanMask() const = 0;
    virtual QString getDialogImagePath() const = 0;
    virtual PaymentProcessingAnswer testConnection() = 0;
    virtual PaymentProcessingAnswer demandPinCode() = 0;
    virtual PaymentProcessingAnswer demandQRCode(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer getPaymentByQRCodeStatus(const QString &orderId) = 0;
    virtual int getWaitPaymentByQRCodeDuration() const = 0;
    virtual int getWaitPaymentStatusDuration() const = 0;
    virtual int getStatusRequestsInterval() const = 0;
    virtual void cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer paymentByQRCodeOnPinPad(const PaymentProcessingRequest &request) = 0;
    virtual PaymentProcessingAnswer cancelByQRCodeOnPinPad(const PaymentProcessingRequest &request) = 0;
    virtual void setProcessingDirectory(const QString &directory) = 0;
    virtual bool interruptPayment() = 0;
    virtual int getValutCodeForGetHashedCardNumber() const = 0;
    virtual PaymentProcessingAnswer getHashedCardNumber() = 0;
    // A new operation belongs after this one: put any higher, it would move the slots of those
    // that follow it.
    virtual bool sendEnqueuedMessage(const QMap<QString, QVariant> &message) = 0;
};

#endif // HOSTPAYMENTPROCESSING_H
