#include "host/till.h"

#include "terminal/amountparser.h"
#include "terminal/console.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "host/paymentwait.h"
#include "processing/abstractpaymentprocessing.h"
#include "terminal/qrrenderer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

int pendingMessages()
{
    return DBQueueBroker().getPendingMessages().size();
}

} // namespace

Till::Till(AbstractPaymentProcessing *processing, Console &console) : m_processing(processing), m_console(console)
{
}

PaymentProcessingAnswer Till::payByMerchantQr(int amount, const QString &pngPath)
{
    const PaymentProcessingAnswer demand = demandQrCode(amount, pngPath);
    return demand.isSuccess() ? waitForPayment(amount) : demand;
}

PaymentProcessingAnswer Till::demandQrCode(int amount, const QString &pngPath)
{
    if (!m_processing->checkOption(EPaymentProcessingOption::ShowMerchantQrCode))
        return refusal(QStringLiteral("the payment system does not show a merchant QR code"));

    const PaymentProcessingAnswer demand = m_processing->demandQRCode(makeRequest(PaymentProcessingRequest::Payment, amount));
    m_console.answer(QStringLiteral("demandQRCode"), demand);
    if (!demand.isSuccess())
        return demand;

    m_lastOrderId = demand.getRRN();
    m_console.line(QStringLiteral("Order %1 for %2; the buyer scans:").arg(m_lastOrderId, AmountParser::toText(amount)));
    showQrCode(demand.getQrCode(), pngPath);
    return demand;
}

PaymentProcessingAnswer Till::waitForPayment(int amount)
{
    PaymentWait wait(m_processing, m_console);
    const PaymentProcessingAnswer status = wait.run(m_lastOrderId);
    if (wait.interrupted()) {
        m_console.error(QStringLiteral("interrupted while waiting for order %1; it stays open at the bank").arg(m_lastOrderId));
        return status;
    }
    if (wait.timedOut()) {
        m_console.line(QStringLiteral("The buyer did not pay within %1 s. The order stays open at the bank; "
                                      "\"kestro-pos queue-cancel %2 %3\" withdraws it.")
                           .arg(m_processing->getWaitPaymentByQRCodeDuration() / 1000)
                           .arg(m_lastOrderId, AmountParser::toText(amount)));
        return status;
    }
    if (!m_console.isJson())
        m_console.answer(QStringLiteral("getPaymentByQRCodeStatus"), status);
    showPayment(status, amount);
    return status;
}

PaymentProcessingAnswer Till::payByBuyerQr(const QString &payload, int amount)
{
    if (!m_processing->isPaymentEnable(PaymentProcessingRequest::Payment))
        return refusal(QStringLiteral("the payment system takes no payments"));

    const QMap<EPaymentProcessingInfo::MessageType, tr::Tr> texts = m_processing->getMessageInfo();
    m_console.line(QStringLiteral("%1: %2").arg(texts.value(EPaymentProcessingInfo::Title).ru(),
                                                texts.value(EPaymentProcessingInfo::Message).ru()));
    const QRegularExpression mask(QRegularExpression::anchoredPattern(m_processing->getDialogScanMask()));
    if (!mask.match(payload).hasMatch())
        return refusal(texts.value(EPaymentProcessingInfo::Error).ru());

    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    request.setCardNumber(payload);
    const PaymentProcessingAnswer answer = m_processing->payment(request);
    m_console.answer(QStringLiteral("payment"), answer);
    showPayment(answer, amount);
    return answer;
}

PaymentProcessingAnswer Till::refund(const QString &reference, int amount)
{
    if (!m_processing->isPaymentEnable(PaymentProcessingRequest::Return))
        return refusal(QStringLiteral("the payment system takes no returns"));

    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Return, amount);
    request.setRrn(reference);
    const PaymentProcessingAnswer answer = m_processing->payment(request);
    m_console.answer(QStringLiteral("payment"), answer);
    if (answer.isSuccess())
        m_console.line(QStringLiteral("Returned %1 to the buyer.").arg(AmountParser::toText(amount)));
    return answer;
}

PaymentProcessingAnswer Till::cancel(const QString &reference, int amount)
{
    if (!m_processing->isCancelEnable(PaymentProcessingRequest::Payment))
        return refusal(QStringLiteral("the payment system cancels no payments"));

    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    request.setRrn(reference);
    const PaymentProcessingAnswer answer = m_processing->cancel(request);
    m_console.answer(QStringLiteral("cancel"), answer);
    if (answer.isSuccess())
        m_console.line(QStringLiteral("Cancelled the payment of %1.").arg(AmountParser::toText(amount)));
    return answer;
}

bool Till::queueCancel(const QString &orderId, int amount)
{
    if (!m_processing->checkOption(EPaymentProcessingOption::CancelInQueue)) {
        m_console.error(QStringLiteral("the payment system hands no cancellations to the queue"));
        return false;
    }

    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    request.setRrn(orderId);
    const int before = pendingMessages();
    m_processing->cancelPaymentByQRCodeInQueue(request);
    const int pending = pendingMessages();
    const bool taken = pending > before;

    m_console.json({{QStringLiteral("operation"), QStringLiteral("cancelPaymentByQRCodeInQueue")},
                    {QStringLiteral("orderId"), orderId},
                    {QStringLiteral("amount"), amount},
                    {QStringLiteral("queued"), taken},
                    {QStringLiteral("pending"), pending}});
    if (taken)
        m_console.line(QStringLiteral("The cancellation of order %1 (%2) waits in the queue with %3 pending "
                                      "message(s); \"kestro-pos deliver\" sends it.")
                           .arg(orderId, AmountParser::toText(amount))
                           .arg(pending));
    else
        m_console.error(QStringLiteral("the queue did not take the cancellation of order %1").arg(orderId));
    return taken;
}

int Till::exitStatus(const PaymentProcessingAnswer &answer)
{
    if (answer.isSuccess())
        return ExitSuccess;
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError
        || answer.getMessage().key().startsWith(QLatin1String("restClient")))
        return ExitNetworkFailure;
    return ExitRefused;
}

PaymentProcessingRequest Till::makeRequest(PaymentProcessingRequest::Type type, int amount)
{
    PaymentProcessingRequest request;
    request.setRequestType(type);
    request.setAmount(amount);
    request.setDocumentId(QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_documents));
    request.setDateTime(QDateTime::currentDateTime());
    return request;
}

void Till::showQrCode(const QString &payload, const QString &pngPath)
{
    const QrRenderer code(payload);
    if (!code.isValid()) {
        m_console.error(QStringLiteral("the QR payload cannot be drawn: \"%1\"").arg(payload));
        return;
    }
    m_console.lines(code.terminalLines(m_console.isTerminal()));
    m_console.line(payload);
    QString reason;
    if (pngPath.isEmpty())
        return;
    if (code.savePng(pngPath, &reason))
        m_console.line(QStringLiteral("QR code written to %1").arg(pngPath));
    else
        m_console.error(reason);
}

void Till::showPayment(const PaymentProcessingAnswer &answer, int amount)
{
    if (!answer.isSuccess())
        return;
    m_console.line(QStringLiteral("Paid %1. Authorization code: %2").arg(AmountParser::toText(amount), answer.getAuthorizationCode()));
    m_console.line(QStringLiteral("Payment reference (for refund and cancel): %1").arg(answer.getRRN()));
}

PaymentProcessingAnswer Till::refusal(const QString &reason) const
{
    m_console.error(reason);
    PaymentProcessingAnswer answer;
    answer.setSuccess(false);
    return answer;
}
