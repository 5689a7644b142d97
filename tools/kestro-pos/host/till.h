#ifndef TILL_H
#define TILL_H

#include "processing/paymentprocessinganswer.h"
#include "processing/paymentprocessingrequest.h"

#include <QString>

class AbstractPaymentProcessing;
class Console;

/*
 * The cashier's actions at the till, each one operation of the loaded payment
 * processing with the request the host builds for it: a payment by the
 * merchant's QR code (shown, then waited for), a payment by the buyer's code,
 * a return, a cancellation and a cancellation handed to the host's queue.
 * Each action prints what it did and returns the answer that decides it.
 */
class Till
{
public:
    Till(AbstractPaymentProcessing *processing, Console &console);

    PaymentProcessingAnswer payByMerchantQr(int amount, const QString &pngPath);
    // The two halves of a payment by the merchant's QR code: show the code, then wait for the buyer.
    PaymentProcessingAnswer demandQrCode(int amount, const QString &pngPath);
    PaymentProcessingAnswer waitForPayment(int amount);
    PaymentProcessingAnswer payByBuyerQr(const QString &payload, int amount);
    PaymentProcessingAnswer refund(const QString &reference, int amount);
    PaymentProcessingAnswer cancel(const QString &reference, int amount);
    // Only the queue's own count tells whether the message was taken.
    bool queueCancel(const QString &orderId, int amount);

    // The bank's order of the last QR code shown.
    QString lastOrderId() const { return m_lastOrderId; }

    static int exitStatus(const PaymentProcessingAnswer &answer);

private:
    PaymentProcessingRequest makeRequest(PaymentProcessingRequest::Type type, int amount);
    void showQrCode(const QString &payload, const QString &pngPath);
    void showPayment(const PaymentProcessingAnswer &answer, int amount);
    PaymentProcessingAnswer refusal(const QString &reason) const;

    AbstractPaymentProcessing *const m_processing;
    Console &m_console;
    int m_documents = 0;
    QString m_lastOrderId;
};

#endif // TILL_H
