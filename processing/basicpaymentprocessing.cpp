/*
 * Answers the whole host interface with neutral defaults, so that a payment system can override
 * just the part it offers. Operations return a failure built by makeResult() from a message key
 * and its Russian text, and the enable questions about types look into sets that derived classes
 * fill. Option bits and separate processing options live in two stores with their own overloads.
 * setLastOperationTime() and waitBeforeNextOperation() work as a pair, through a shared timestamp,
 * to keep a minimum gap between operations.
 */
#include "processing/basicpaymentprocessing.h"

#include "processing/monotonicclock.h"

// The option stores and type sets start empty, so a derived class that fills none of them offers
// no payment and no cancellation.
BasicPaymentProcessing::BasicPaymentProcessing()
    : paysystemsDirectory(QStringLiteral("/tillora/cash/paysystems/"))
{
}

BasicPaymentProcessing::~BasicPaymentProcessing() = default;

// There is nothing to prepare here, so an override need not call it.
void BasicPaymentProcessing::init()
{
}

// With the types Payment and Return in the set, both are accepted; a type missing from it is
// refused without an error.
bool BasicPaymentProcessing::isPaymentEnable(PaymentProcessingRequest::Type type) const
{
    return paymentTypes.count(type) > 0;
}

// The document is not examined; a system that decides by document must override this overload, as
// the type set plays no part in it.
bool BasicPaymentProcessing::isPaymentEnable(const QSharedPointer<AbstractDocument> &) const
{
    return false;
}

bool BasicPaymentProcessing::isCancelEnable(PaymentProcessingRequest::Type type) const
{
    return cancelTypes.count(type) > 0;
}

bool BasicPaymentProcessing::isCheckTotalsEnable() const
{
    return false;
}

bool BasicPaymentProcessing::isUsePaymentAsDiscount() const
{
    return false;
}

// As with the other refusals below, the status is Error and not NotSupported, since makeResult()
// leaves a new answer's status alone.
PaymentProcessingAnswer BasicPaymentProcessing::payment(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPayment"),
                             QStringLiteral("Операция оплаты недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::change(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingChange"),
                             QStringLiteral("Операция сдачи недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::cancel(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingCancel"),
                             QStringLiteral("Операция отмены недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::checkTotals(int)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingCheckTotals"),
                             QStringLiteral("Операция сверки итогов недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::checkTotalsByMerchantId(const QString &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingCheckTotalsByMerchant"),
                             QStringLiteral("Операция сверки итогов для юр. лица недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::printCopy(int)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPrintCopy"),
                             QStringLiteral("Операция печати копии недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::printReport()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPrintReport"),
                             QStringLiteral("Операция печати полного отчета недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::printReportByMerchantId(const QString &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPrintReportByMerchant"),
                             QStringLiteral("Операция печати полного отчета для юр. лица недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::printShortReport()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPrintShortReport"),
                             QStringLiteral("Операция печати короткого отчета недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::balance(const QString &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingBalance"),
                             QStringLiteral("Операция запроса баланса недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::discountCard()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingDiscountCard"),
                             QStringLiteral("Операция получения скидочной карты недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::loyaltyCards(const QString &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingLoyaltyCards"),
                             QStringLiteral("Операция получения списка карт лояльности недоступна")));
}

// For a value of several bits the answer is true only if all of them are set, which setOption()
// relies on when it clears.
bool BasicPaymentProcessing::checkOption(EPaymentProcessingOption::Option option) const
{
    // Asking about no option at all means asking whether none is set.
    if (option == 0)
        return options == 0;
    // With options 6, asking for 4 gives 6 & 4 = 4 and is true; asking for 12 also gives 4, which
    // is not 12, so it is false.
    return (options & option) == option;
}

// These options are members of a set and not bits, so they cannot be combined and zero has no
// special meaning.
bool BasicPaymentProcessing::checkOption(processing::Option option) const
{
    return processingOptions.count(option) > 0;
}

// With options 4, disabling 12 changes nothing because bit 8 is missing. Enabling 12 gives 12, and
// disabling 12 after that gives 0.
void BasicPaymentProcessing::setOption(EPaymentProcessingOption::Option option, bool enabled)
{
    // A value of several bits is cleared only as a whole: when just some of
    // them are set, they stay.
    if (enabled || checkOption(option))
        options.setFlag(option, enabled);
}

// Enabling an option twice or disabling an absent one leaves the set as it was.
void BasicPaymentProcessing::setOption(processing::Option option, bool enabled)
{
    if (enabled)
        processingOptions.insert(option);
    else
        processingOptions.erase(option);
}

void BasicPaymentProcessing::cancelCardRequest()
{
}

QMap<EPaymentProcessingInfo::MessageType, tr::Tr> BasicPaymentProcessing::getMessageInfo() const
{
    return {};
}

// Read as a regular expression, this accepts any text on one line, including an empty one.
QString BasicPaymentProcessing::getDialogScanMask() const
{
    return QStringLiteral(".*");
}

QString BasicPaymentProcessing::getDialogImagePath() const
{
    return dialogImagePath;
}

PaymentProcessingAnswer BasicPaymentProcessing::testConnection()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingTestConnection"),
                             QStringLiteral("Операция проверки связи недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::demandPinCode()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingDemandPinCode"),
                             QStringLiteral("Операция запроса пин-кода недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::demandQRCode(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingDemandQrCode"),
                             QStringLiteral("Операция запроса QR-кода недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::getPaymentByQRCodeStatus(const QString &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingGetPaymentByQRCodeStatus"),
                             QStringLiteral("Операция получения статуса оплаты по QR-коду недоступна")));
}

int BasicPaymentProcessing::getWaitPaymentByQRCodeDuration() const
{
    return waitPaymentByQRCodeDuration;
}

// Goes through the virtual getter and not the field, so a class that overrides the QR duration
// changes this one too.
int BasicPaymentProcessing::getWaitPaymentStatusDuration() const
{
    return getWaitPaymentByQRCodeDuration();
}

int BasicPaymentProcessing::getStatusRequestsInterval() const
{
    return statusRequestsInterval;
}

void BasicPaymentProcessing::cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &)
{
}

PaymentProcessingAnswer BasicPaymentProcessing::paymentByQRCodeOnPinPad(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingPaymentByQRCodeOnPinPad"),
                             QStringLiteral("Операция оплаты по QR-коду на PinPad недоступна")));
}

PaymentProcessingAnswer BasicPaymentProcessing::cancelByQRCodeOnPinPad(const PaymentProcessingRequest &)
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingCancelByQRCodeOnPinPad"),
                             QStringLiteral("Операция отмены оплаты по QR-коду на PinPad недоступна")));
}

// An empty path is ignored and the earlier directory stays, so this call cannot reset it.
void BasicPaymentProcessing::setProcessingDirectory(const QString &directory)
{
    if (!directory.isEmpty())
        processingDirectory = directory;
}

// False tells the caller that no payment was interrupted.
bool BasicPaymentProcessing::interruptPayment()
{
    return false;
}

int BasicPaymentProcessing::getValutCodeForGetHashedCardNumber() const
{
    return -1;
}

PaymentProcessingAnswer BasicPaymentProcessing::getHashedCardNumber()
{
    return makeResult(tr::Tr(QStringLiteral("basicPaymentProcessingGetHashedCardNumber"),
                             QStringLiteral("Операция получения хэшированного номера карты недоступна")));
}

bool BasicPaymentProcessing::sendEnqueuedMessage(const QMap<QString, QVariant> &)
{
    return false;
}

// A new answer already has the status Error, so the message is all that is needed to make it a
// refusal.
PaymentProcessingAnswer BasicPaymentProcessing::makeResult(const tr::Tr &message) const
{
    PaymentProcessingAnswer answer;
    answer.setMessage(message);
    return answer;
}

// Call this when an operation ends; the gap is counted from here. The time is monotonic, so
// changes to the wall clock do not stretch or shorten the wait.
void BasicPaymentProcessing::setLastOperationTime()
{
    lastOperationTime = MonotonicClock::instance().now();
}

// Blocks the calling thread until the given number of seconds has passed since the recorded time.
// With a record of 10.9 s, a gap of 2 and a present time of 11.4 s, d is 1 and the nanosecond
// difference is 500000000, so it sleeps 1500000 microseconds, up to 12.9 s.
void BasicPaymentProcessing::waitBeforeNextOperation(int seconds) const
{
    // The timestamp starts at zero, which means that no operation was recorded, so the first one
    // is not delayed.
    if (seconds <= 0 || lastOperationTime.tv_sec <= 0)
        return;

    const struct timespec now = MonotonicClock::instance().now();
    // The cast makes the sum 64 bits wide even where time_t is narrower.
    const qint64 d = qint64(lastOperationTime.tv_sec) + seconds - now.tv_sec;
    // This may be negative and is then taken off the whole seconds: a record of 10.1 s, a gap of 2
    // and a present time of 11.9 s give 1000000 - 800000 = 200000 microseconds.
    const qint64 nanosecondsLeft = qint64(lastOperationTime.tv_nsec) - now.tv_nsec;

    // With d at zero only the nanoseconds decide, and a deadline already reached returns at once.
    qint64 wait = 0;
    if (d > 0)
        wait = d * 1000000 + nanosecondsLeft / 1000;
    else if (d == 0 && nanosecondsLeft > 0)
        wait = nanosecondsLeft / 1000;
    else
        return;

    // Zero is possible when less than 1000 nanoseconds remain, as the division drops them.
    if (wait != 0)
        MonotonicClock::instance().sleepMicroseconds(wait);
}
