/*
 * Translates between the host and the bank client: a request goes to the shared Interface object,
 * and the RequestResult that comes back is turned into a PaymentProcessingAnswer by answerFrom(),
 * to which the calling method then adds references and codes. init() has to come before the
 * operations, because it passes the client its name and SBP mode and derives the option bits from
 * the client's QR mode. payment() and cancel() share one cancellation path, while demandQRCode()
 * and getPaymentByQRCodeStatus() serve the flow in which the host shows a code and polls for the
 * outcome.
 */
#include "platiqr/dodavav3.h"

#include "interface/compactjsonwriter.h"
#include "interface/interface.h"
#include "interface/requestresult.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>


namespace {

// Amounts travel in kopecks; only the log shows them in currency units.
QString amountText(const PaymentProcessingRequest &request)
{
    // The format keeps two decimals, so 12345 is logged as 123.45 and 5000 as 50.00.
    return QString::number(request.getAmount() * 0.01, 'f', 2);
}

// Joining two options with | yields a QFlags value, which setOption() does not accept; the cast
// through int makes it a single Option value holding both bits.
EPaymentProcessingOption::Option combined(EPaymentProcessingOption::Options options)
{
    return EPaymentProcessingOption::Option(int(options));
}

// Only a cancellation the bank accepted is confirmed; one it refused has no final state worth asking
// for, and a reply that did neither is settled by the order's status.
RequestResult cancelAndConfirm(const Interface &client, const PaymentProcessingRequest &request)
{
    // The unsettled test comes first, so the success flag and error code of such a reply are not
    // consulted at all.
    const RequestResult result = client.orderCancelQr(request);
    if (result.unsettled)
        return client.settleCancelResult(request, result);
    if (!result.success || result.errorCode != 0)
        return result;
    return client.getCancelResult(result);
}

// Sets only what the operations have in common. The status becomes plain Success or Error here, so
// a caller that needs a finer status must set it afterwards.
PaymentProcessingAnswer answerFrom(const RequestResult &result)
{
    PaymentProcessingAnswer answer;
    answer.setSuccess(result.success);
    answer.setMessage(result.message);
    answer.setPaymentMethod(QrPayment);
    return answer;
}

} // namespace

// The members are initialised in their declaration order, so processingName is ready when the
// logger is looked up by it. Interface is only forward-declared in the header, and QSharedPointer
// needs the complete type where it takes over the new object.
DodavAV3::DodavAV3()
    : interface(new Interface),
      processingName(QStringLiteral("dodavav3")),
      terminalIdKey(QStringLiteral("idQr")),
      logger(Log4Qt::LogManager::logger(processingName))
{
    // These sets feed the base's isPaymentEnable() and isCancelEnable(). A return is listed as a
    // payment type because it arrives through payment(), not through cancel().
    paymentTypes = {PaymentProcessingRequest::Payment, PaymentProcessingRequest::Return};
    cancelTypes = {PaymentProcessingRequest::Payment};
}

DodavAV3::~DodavAV3() = default;

// Runs after the constructors of derived classes, so the name and sbpMode they assign are the ones
// used here.
void DodavAV3::init()
{
    // A derived processor may have renamed itself since construction.
    logger = Log4Qt::LogManager::logger(processingName);
    // The client is initialised before it is asked for its QR mode, and that answer decides which
    // options the host sees: showing a code and polling, or scanning the customer's code.
    interface->init(processingName, sbpMode);
    if (interface->isMerchantQr()) {
        setOption(EPaymentProcessingOption::ShowMerchantQrCode, true);
        setOption(combined(EPaymentProcessingOption::QrCodePayment | EPaymentProcessingOption::PollPaymentStatus),
                  true);
        setOption(EPaymentProcessingOption::CancelInQueue, true);
    } else {
        setOption(combined(EPaymentProcessingOption::QrCodePayment | EPaymentProcessingOption::ScanCustomerQrCode),
                  true);
    }
}

// Handles both types offered in paymentTypes. Any type other than Payment takes the cancellation
// path, so a new type needs its own branch.
PaymentProcessingAnswer DodavAV3::payment(const PaymentProcessingRequest &request)
{
    RequestResult result;
    if (request.getRequestType() == PaymentProcessingRequest::Payment) {
        logger->info(QStringLiteral("Оплата на сумму %1"), amountText(request));
        result = interface->payQR(request);
    } else {
        logger->info(QStringLiteral("Возврат(отмена операции) на сумму %1"), amountText(request));
        result = cancelAndConfirm(*interface, request);
    }

    // The composite reference is attached only on success, so a failed payment leaves the host's
    // reference empty, while the authorization code is copied either way.
    PaymentProcessingAnswer answer = answerFrom(result);
    if (result.success)
        answer.setRRN(getRRN(result));
    answer.setAuthorizationCode(result.getAuthCode());
    return answer;
}

// Does the same as the return branch of payment(), but the answer carries neither a reference nor
// an authorization code.
PaymentProcessingAnswer DodavAV3::cancel(const PaymentProcessingRequest &request)
{
    logger->info(QStringLiteral("Отмена оплаты на сумму %1"), amountText(request));
    return answerFrom(cancelAndConfirm(*interface, request));
}

QMap<EPaymentProcessingInfo::MessageType, tr::Tr> DodavAV3::getMessageInfo() const
{
    return {
        {EPaymentProcessingInfo::Title,
         tr::Tr(QStringLiteral("platiQrScanTitle"), QStringLiteral("Ввод QR-кода Плати QR"))},
        {EPaymentProcessingInfo::Message,
         tr::Tr(QStringLiteral("platiQrScanMessage"), QStringLiteral("Отсканируйте QR-код Плати QR"))},
        {EPaymentProcessingInfo::Error,
         tr::Tr(QStringLiteral("platiQrScanError"),
                QStringLiteral("Ошибка считывания QR-кода Плати QR,\nповторите сканирование"))},
    };
}

QString DodavAV3::getDialogImagePath() const
{
    return QStringLiteral(":/platiqr/platiqr.png");
}

// The reference in this answer is the bare order id, the kind of value getPaymentByQRCodeStatus()
// takes, and not the composite of getRRN().
PaymentProcessingAnswer DodavAV3::demandQRCode(const PaymentProcessingRequest &request)
{
    logger->info(QStringLiteral("Запрос генерации QR-кода для оплаты на сумму %1"), amountText(request));
    const RequestResult result = interface->orderCreateQr(request);

    PaymentProcessingAnswer answer = answerFrom(result);
    answer.setQrCode(result.getQrCode());
    answer.setRRN(result.getOrderId());
    return answer;
}

// Unlike payment(), this fills in the composite reference whatever the outcome of the poll.
PaymentProcessingAnswer DodavAV3::getPaymentByQRCodeStatus(const QString &orderId)
{
    logger->info(QStringLiteral("Запрос статуса оплаты по QR-коду"));
    const RequestResult result = interface->orderPaymentStatusRequestQr(orderId);

    // answerFrom() writes the same status field as setStatus() below, so it must come first or
    // NetworkError would be overwritten by Error.
    PaymentProcessingAnswer answer = answerFrom(result);
    answer.setAuthorizationCode(result.getAuthCode());
    // The host keeps polling after a transport failure, but gives up on a refusal.
    if (result.networkError)
        answer.setStatus(PaymentProcessingAnswer::NetworkError);
    answer.setRRN(getRRN(result));
    return answer;
}

// The base's getWaitPaymentStatusDuration() calls this method, so both durations come from the
// client.
int DodavAV3::getWaitPaymentByQRCodeDuration() const
{
    return interface->getWaitPaymentByQRCodeDuration();
}

int DodavAV3::getStatusRequestsInterval() const
{
    return interface->getIntervalBetweenStatusRequests();
}

// Nothing is returned, so the host learns no outcome from this call. init() announces the ability
// only in merchant QR mode.
void DodavAV3::cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request)
{
    interface->cancelPaymentByQRCodeInQueue(request);
}

// Packs four identifiers into one JSON text so that they fit the answer's single reference string.
// Renaming a key changes the format of references the host may still hold for a later
// cancellation.
QString DodavAV3::getRRN(const RequestResult &result) const
{
    return QString::fromUtf8(CompactJsonWriter()
                                 .add(QLatin1String("auth_code"), result.getAuthCode())
                                 .add(QLatin1String("operation_id"), result.getOperationId())
                                 .add(QLatin1String("order_id"), result.getOrderId())
                                 .add(QLatin1String("rrn"), result.getRrn())
                                 .bytes());
}
