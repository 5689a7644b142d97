#ifndef TILL_H
#define TILL_H

#include "host/exchangewatch.h"
#include "host/plugincalls.h"
#include "processing/paymentprocessinganswer.h"
#include "processing/paymentprocessingrequest.h"

#include <QString>

#include <functional>
#include <optional>

class AbstractPaymentProcessing;
class Console;

/*
 * The cashier's actions at the till, each one operation of the loaded payment
 * processing with the request the host builds for it: a payment by the
 * merchant's QR code (shown, then waited for), a payment by the buyer's code,
 * a return, a cancellation and a cancellation handed to the host's queue.
 * Each action prints what it did and returns the answer that decides it.
 *
 * No action starts after an interruption, and the till stops waiting for a
 * call at once when one comes; exitStatus() then tells so. An action first
 * waits for a call that an earlier one gave up on: the processing takes one
 * call at a time.
 *
 * When the wait for the buyer of a QR code ends without a payment (time up,
 * interrupted), the till hands the order's cancellation to the queue, unless
 * it is asked to keep the order open or a status call it gave up on still
 * holds the processing; it then names the queue-cancel command instead.
 *
 * An order that a demanded QR code created after the till gave up on the
 * call is shown to nobody: the till hands its cancellation to the queue then,
 * as queueCancel() does, and logs that it did.
 *
 * When a payment, return or cancellation ends on a network failure or an
 * answer it could not read, the request may have been carried out all the
 * same, unless the exchanges show that it never went out or that the bank's
 * gateway turned it away: the till then says that nothing was sent, or else
 * asks the bank what it holds, and that decides exitStatus() instead of the
 * answer.
 */
class Till
{
public:
    // Every call into the processing runs through calls.
    Till(AbstractPaymentProcessing *processing, PluginCalls &calls, Console &console);

    Till(const Till &) = delete;
    Till &operator=(const Till &) = delete;

    PaymentProcessingAnswer payByMerchantQr(int amount, const QString &pngPath);
    // The two halves of a payment by the merchant's QR code: show the code, then wait for the buyer.
    PaymentProcessingAnswer demandQrCode(int amount, const QString &pngPath);
    PaymentProcessingAnswer waitForPayment(int amount);
    PaymentProcessingAnswer payByBuyerQr(const QString &payload, int amount);
    PaymentProcessingAnswer refund(const QString &reference, int amount);
    PaymentProcessingAnswer cancel(const QString &reference, int amount);
    // Only the queue's own count tells whether the message was taken.
    bool queueCancel(const QString &orderId, int amount);

    // Whether an order left unpaid when the wait for the buyer ends (time up, interrupted) stays open at the
    // bank; by default its cancellation is handed to the queue, which revokes it, or returns the money
    // should the buyer pay late.
    void setKeepOpen(bool keepOpen) { m_keepOpen = keepOpen; }

    // The bank's order of the last QR code shown.
    QString lastOrderId() const { return m_lastOrderId; }
    bool interrupted() const { return m_interrupted; }

    int exitStatus(const PaymentProcessingAnswer &answer) const;
    int exitStatus(bool done) const;
    // The exit status that an answer of the plugin stands for, an interruption aside.
    static int exitStatusOf(const PaymentProcessingAnswer &answer);

private:
    bool mayStart();
    // The plugin's answer, or an interrupted one when the till stopped waiting for it.
    // The operation outlives the till when it is given up on: it holds copies only.
    PaymentProcessingAnswer call(const std::function<PaymentProcessingAnswer()> &operation,
                                 const PluginCalls::LateAnswer &onLateAnswer = PluginCalls::LateAnswer());
    PaymentProcessingRequest makeRequest(PaymentProcessingRequest::Type type, int amount);
    bool showQrCode(const QString &payload, const QString &pngPath);
    void drawQrCode(const QString &payload);
    void showPayment(const PaymentProcessingAnswer &answer, int amount);
    void showOpenOrder(const QString &why, int amount);
    // The end of a wait for the buyer that left the order unpaid: its cancellation to the queue, or the hint.
    void endOpenOrder(const QString &why, int amount);
    PaymentProcessingAnswer refusal(const QString &reason) const;
    PaymentProcessingAnswer interruption();
    // exchanges: ExchangeWatch::count() before the call.
    void lookUpReturn(const QString &command, const QString &reference, int amount, const QDateTime &started,
                      int exchanges, const PaymentProcessingAnswer &answer);
    // Says that the operation never reached the bank; the exit status for it.
    int nothingSent(const ExchangeWatch::NothingDone &nothing);

    AbstractPaymentProcessing *const m_processing;
    Console &m_console;
    PluginCalls &m_calls;
    int m_documents = 0;
    QString m_lastOrderId;
    bool m_interrupted = false;
    bool m_keepOpen = false;
    // What the bank was found to hold after an answer that left the outcome unknown.
    std::optional<int> m_bankOutcome;
    // The queue's database could not be opened or read: the till's own setup, not a refusal.
    bool m_queueUnusable = false;
};

#endif // TILL_H
