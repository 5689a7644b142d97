/*
 * Carries out the cashier's operations: payment by a merchant's or a buyer's QR code, refund,
 * cancellation and queued cancellation. Before a new operation calls the plugin, it collects any
 * call given up on earlier, checks that the plugin supports the operation and makes sure no
 * interruption is pending. When a payment, refund or cancellation fails, the HTTP exchanges
 * recorded during the call decide whether the bank can have acted; if that stays open, the bank is
 * asked. What comes of this is kept in the interruption flag, the queue flag and the bank outcome,
 * from which exitStatus() picks the exit code.
 */
#include "host/till.h"

#include "bank/bankreport.h"
#include "bank/outcomelookup.h"
#include "currenttime.h"
#include "dbqueuebroker.h"
#include "queue/queuesender.h"
#include "queuedmessage.h"
#include "singleton.h"
#include "exitstatus.h"
#include "host/exchangewatch.h"
#include "host/paymentwait.h"
#include "interface/bankapi.h"
#include "mockfactory.h"
#include "processing/abstractpaymentprocessing.h"
#include "terminal/amountparser.h"
#include "terminal/console.h"
#include "terminal/interruption.h"
#include "terminal/qrrenderer.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// The broker the payment system hands its queued work to: the process's one instance, made here when it has none.
DBQueueBroker &queueBroker()
{
    // Later calls get the same object, which enqueueCancellation() relies on when it compares the
    // broker's last id before and after a plugin call.
    if (!Singleton<DBQueueBroker>::instance)
        Singleton<DBQueueBroker>::instance = new DBQueueBroker;
    return *Singleton<DBQueueBroker>::instance;
}

// Goes through MockFactory so that a test can put its own clock behind the start times handed to
// the outcome lookup.
QDateTime now()
{
    return MockFactory<CurrentTime>::creator()->getCurrentDateTime();
}

// Builds a command line for the cashier to run again. The argument passes through shellWord()
// because it may be a scanned payload with characters that mean something to a shell.
QString command(const QString &name, const QString &argument, int amount)
{
    return QStringLiteral("kestro-pos %1 %2 %3").arg(name, BankReport::shellWord(argument), AmountParser::toText(amount));
}

// The payment system's answer to a reply it could not read: one cut short, not JSON, or about another order.
const QString unreadableReplyKey = QStringLiteral("requestIncorrectAnswer");

// Whether the request may have reached the bank, and been carried out, although the till got no readable answer.
bool outcomeIsOpen(const PaymentProcessingAnswer &answer)
{
    // A failure the till itself must mend does not count as a network failure here, because
    // exitStatusOf() sorts those out first.
    return Till::exitStatusOf(answer) == ExitNetworkFailure || answer.getMessage().key() == unreadableReplyKey;
}

// A partner order number names the till's document: this part keeps it apart from any other run's, on any machine.
QString runId()
{
    // Drawn once per process, so the documents of one run share it; 32 random bits in base 36 take
    // at most seven characters.
    static const QString id = QString::number(QRandomGenerator::system()->generate(), 36);
    return id;
}

// Why a PNG could not be written there, before anything is sent; empty when it can.
QString pngPathProblem(const QString &path)
{
    // Says only how things stand now; savePng() can still fail later, and showQrCode() reports
    // that separately.
    const QFileInfo file(path);
    if (file.isDir())
        return QStringLiteral("cannot write the QR code to %1: it is a folder").arg(path);
    if (file.exists() && !file.isWritable())
        return QStringLiteral("cannot write the QR code to %1: the file is not writable").arg(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("cannot write the QR code to %1: there is no folder %2").arg(path, folder.filePath());
    // Only a new file needs a writable folder; one that exists and is writable can be overwritten
    // without it.
    if (!file.exists() && !folder.isWritable())
        return QStringLiteral("cannot write the QR code to %1: the folder is not writable").arg(path);
    return QString();
}

// The id of a pending cancellation of the same amount for the order, 0 when there is none.
qint64 waitingCancellation(const DBQueueBroker &broker, const QString &orderId, int amount)
{
    // The amount has to match as well, so a cancellation of the same order for another amount does
    // not count as this one.
    for (const QueuedMessage &message : broker.pendingForOrder(QueueSender::processingName(), orderId)) {
        if (QueueSender::queuedAmountOf(message.descriptor) == amount)
            return message.id;
    }
    return 0;
}

// Hands the cancellation of request's order to the queue; the message's id, 0 when the queue did not take it.
// Storing the message is quick and local; stopping half-way through it would gain nothing.
qint64 enqueueCancellation(AbstractPaymentProcessing *processing, DBQueueBroker &broker,
                           const PaymentProcessingRequest &request)
{
    // Tells whether a message was stored by whether the last id moved: 7 before and 8 after
    // returns 8, while 7 both times returns 0. The broker must be the one the plugin enqueues to.
    const qint64 before = broker.lastEnqueuedId();
    processing->cancelPaymentByQRCodeInQueue(request);
    return broker.lastEnqueuedId() == before ? 0 : broker.lastEnqueuedId();
}

// The answer of a demand that the till gave up on: an order it created must not stay open unseen.
void withdrawLateOrder(AbstractPaymentProcessing *processing, PaymentProcessingRequest demand,
                       const PaymentProcessingAnswer &late)
{
    // Without success and an order number there is nothing to withdraw. This runs from
    // PluginCalls::finish() after the call's thread has been joined, so the plugin is free to be
    // called directly below.
    if (!late.isSuccess() || late.getRRN().isEmpty())
        return;
    const QString orderId = late.getRRN();
    const QString amount = AmountParser::toText(demand.getAmount());
    const QString created = QStringLiteral("Order %1 for %2 was created at the bank after the cashier had stopped;")
                                .arg(orderId, amount);
    Log4Qt::Logger *const log = Log4Qt::LogManager::logger(QStringLiteral("kestro-pos"));
    // Prepared up front because both ways of failing below end in the same advice.
    const QString byHand = QStringLiteral("\"%1\" withdraws it.")
                               .arg(command(QStringLiteral("queue-cancel"), orderId, demand.getAmount()));
    if (!processing->checkOption(EPaymentProcessingOption::CancelInQueue)) {
        log->warn(QStringLiteral("%1 the payment system hands no cancellations to the queue; %2").arg(created, byHand));
        return;
    }
    // demand is this function's own copy, so the order number can be added without touching the
    // request that was sent.
    demand.setRrn(orderId);
    const qint64 id = enqueueCancellation(processing, queueBroker(), demand);
    if (id == 0) {
        log->warn(QStringLiteral("%1 the queue did not take its withdrawal; %2").arg(created, byHand));
        return;
    }
    log->warn(QStringLiteral("%1 its withdrawal waits in the queue as message %2 for \"kestro-pos deliver\".")
                  .arg(created)
                  .arg(id));
}

} // namespace

Till::Till(AbstractPaymentProcessing *processing, PluginCalls &calls, Console &console)
    : m_processing(processing), m_console(console), m_calls(calls)
{
}

// waitForPayment() polls the order number that demandQrCode() leaves in m_lastOrderId, so the two
// must run in this order. A code that could not be shown also comes back as a failure, and then
// nobody waits for it.
PaymentProcessingAnswer Till::payByMerchantQr(int amount, const QString &pngPath)
{
    const PaymentProcessingAnswer demand = demandQrCode(amount, pngPath);
    return demand.isSuccess() ? waitForPayment(amount) : demand;
}

PaymentProcessingAnswer Till::demandQrCode(int amount, const QString &pngPath)
{
    // An earlier call may still be inside the plugin, so even the option check has to wait for it.
    // This can block, and it can also queue the withdrawal of a late order.
    m_calls.finish();
    if (!m_processing->checkOption(EPaymentProcessingOption::ShowMerchantQrCode))
        return refusal(QStringLiteral("the payment system does not show a merchant QR code"));
    // Checked before the order is created, so that a mistyped path leaves no open order at the
    // bank.
    if (!pngPath.isEmpty() && !pngPathProblem(pngPath).isEmpty())
        return refusal(pngPathProblem(pngPath));
    if (!mayStart())
        return interruption();

    const PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    // Both lambdas hold the pointer and a copy of the request, not this object: after an
    // interruption they may run once this function has returned.
    const PaymentProcessingAnswer demand =
        call([processing = m_processing, request] { return processing->demandQRCode(request); },
             [processing = m_processing, request](const PaymentProcessingAnswer &late) {
                 withdrawLateOrder(processing, request, late);
             });
    // call() has already reported the interruption. Should the bank still create the order, the
    // handler above withdraws it.
    if (m_interrupted)
        return demand;
    m_console.answer(QStringLiteral("demandQRCode"), QStringLiteral("QR order"), demand);
    if (!demand.isSuccess())
        return demand;

    // For a merchant's QR code the reference field of the answer carries the order number.
    m_lastOrderId = demand.getRRN();
    m_console.line(QStringLiteral("Order %1 for %2; the buyer scans:").arg(m_lastOrderId, AmountParser::toText(amount)));
    if (showQrCode(demand.getQrCode(), pngPath))
        return demand;
    showOpenOrder(QStringLiteral("The QR code cannot be shown."), amount);
    // The order exists, but nobody can scan it. Clearing success keeps payByMerchantQr() from
    // waiting for it, while the rest of the bank's answer is kept.
    PaymentProcessingAnswer unusable = demand;
    unusable.setSuccess(false);
    return unusable;
}

PaymentProcessingAnswer Till::waitForPayment(int amount)
{
    PaymentWait wait(m_processing, m_console, m_calls);
    const PaymentProcessingAnswer status = wait.run(m_lastOrderId);
    if (wait.interrupted()) {
        // Set before endOpenOrder(), which reads the flag to choose between an error and an
        // ordinary line.
        m_interrupted = true;
        endOpenOrder(QStringLiteral("Interrupted while waiting for the buyer."), amount);
        return status;
    }
    if (wait.timedOut()) {
        // The processor may still be busy with a status call; the wait knows its own duration.
        endOpenOrder(QStringLiteral("The buyer did not pay within %1 s.").arg(wait.durationMilliseconds() / 1000), amount);
        return status;
    }
    // In JSON mode PaymentWait has already written each status as it arrived, this one included.
    if (!m_console.isJson())
        m_console.answer(QStringLiteral("getPaymentByQRCodeStatus"), QStringLiteral("payment status"), status);
    // The buyer may have paid, so no cancellation is queued here; the cashier only gets the hint
    // with the command that withdraws the order.
    if (status.getStatus() == PaymentProcessingAnswer::NetworkError)
        showOpenOrder(QStringLiteral("The bank could not be asked whether the buyer paid."), amount);
    showPayment(status, amount);
    return status;
}

PaymentProcessingAnswer Till::payByBuyerQr(const QString &payload, int amount)
{
    m_calls.finish();
    if (!m_processing->isPaymentEnable(PaymentProcessingRequest::Payment))
        return refusal(QStringLiteral("the payment system takes no payments"));

    const QMap<EPaymentProcessingInfo::MessageType, tr::Tr> texts = m_processing->getMessageInfo();
    m_console.line(QStringLiteral("%1: %2").arg(texts.value(EPaymentProcessingInfo::Title).ru(),
                                                texts.value(EPaymentProcessingInfo::Message).ru()));
    // Anchored so that the whole payload must match: a mask of four digits would otherwise accept
    // 12345, because it finds four digits inside it.
    const QRegularExpression mask(QRegularExpression::anchoredPattern(m_processing->getDialogScanMask()));
    if (!mask.match(payload).hasMatch())
        return refusal(texts.value(EPaymentProcessingInfo::Error).ru());
    if (!mayStart())
        return interruption();

    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    // The scanned payload travels in the card number field of an ordinary payment request.
    request.setCardNumber(payload);
    // The start time and the exchange mark are both taken just before the call, so that a later
    // lookup knows when the operation began and since() returns the exchanges made from here on.
    const QDateTime started = now();
    const int exchanges = ExchangeWatch::count();
    const PaymentProcessingAnswer answer = call([processing = m_processing, request] { return processing->payment(request); });
    if (m_interrupted)
        return answer;
    m_console.answer(QStringLiteral("payment"), QStringLiteral("payment"), answer);
    showPayment(answer, amount);
    if (answer.isSuccess())
        return answer;
    // The order of the tests matters. If the exchanges show that the bank cannot have acted, there
    // is nothing to look up. Otherwise, when the outcome is open, the bank is asked by the
    // document number, and the cashier gets the command to repeat the payment. Only a plain
    // refusal is explained from the answer itself.
    if (const auto nothing = ExchangeWatch::nothingDone(ExchangeWatch::since(exchanges), BankApi::payPath))
        m_bankOutcome = nothingSent(*nothing);
    else if (outcomeIsOpen(answer))
        m_bankOutcome = OutcomeLookup(m_console).payment(request.getDocumentId(), amount, started,
                                                         command(QStringLiteral("scan"), payload, amount));
    else if (exitStatusOf(answer) == ExitRefused)
        m_console.line(QStringLiteral("The payment of %1 was not made: %2.")
                           .arg(AmountParser::toText(amount),
                                answer.getMessage().ru().isEmpty() ? QStringLiteral("the bank gave no reason")
                                                                   : answer.getMessage().ru()));
    return answer;
}

PaymentProcessingAnswer Till::refund(const QString &reference, int amount)
{
    m_calls.finish();
    if (!m_processing->isPaymentEnable(PaymentProcessingRequest::Return))
        return refusal(QStringLiteral("the payment system takes no returns"));
    if (!mayStart())
        return interruption();

    // A refund goes through the plugin's payment() like a sale; the request type and the reference
    // of the original payment make it a return.
    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Return, amount);
    request.setRrn(reference);
    const QDateTime started = now();
    const int exchanges = ExchangeWatch::count();
    const PaymentProcessingAnswer answer = call([processing = m_processing, request] { return processing->payment(request); });
    if (m_interrupted)
        return answer;
    m_console.answer(QStringLiteral("payment"), QStringLiteral("return"), answer);
    if (answer.isSuccess())
        m_console.line(QStringLiteral("Returned %1 to the buyer.").arg(AmountParser::toText(amount)));
    // Called after a success too, where it returns at once.
    lookUpReturn(QStringLiteral("refund"), reference, amount, started, exchanges, answer);
    return answer;
}

PaymentProcessingAnswer Till::cancel(const QString &reference, int amount)
{
    m_calls.finish();
    if (!m_processing->isCancelEnable(PaymentProcessingRequest::Payment))
        return refusal(QStringLiteral("the payment system cancels no payments"));
    if (!mayStart())
        return interruption();

    // The type names what is being cancelled, a payment, and matches the isCancelEnable() check
    // above.
    PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
    request.setRrn(reference);
    const QDateTime started = now();
    const int exchanges = ExchangeWatch::count();
    const PaymentProcessingAnswer answer = call([processing = m_processing, request] { return processing->cancel(request); });
    if (m_interrupted)
        return answer;
    m_console.answer(QStringLiteral("cancel"), QStringLiteral("cancellation"), answer);
    if (answer.isSuccess())
        m_console.line(QStringLiteral("Cancelled the payment of %1.").arg(AmountParser::toText(amount)));
    lookUpReturn(QStringLiteral("cancel"), reference, amount, started, exchanges, answer);
    return answer;
}

bool Till::queueCancel(const QString &orderId, int amount)
{
    m_calls.finish();
    if (!m_processing->checkOption(EPaymentProcessingOption::CancelInQueue)) {
        m_console.error(QStringLiteral("the payment system hands no cancellations to the queue"));
        return false;
    }
    if (!mayStart()) {
        // Called for its message and its flag; the answer it returns is of no use to a method that
        // returns a bool.
        interruption();
        return false;
    }

    DBQueueBroker &broker = queueBroker();
    QString failure;
    if (!broker.checkDatabase(failure)) {
        m_console.error(QStringLiteral("the queue database %1 cannot be used: %2").arg(broker.getDatabasePath(), failure));
        // Lets exitStatus(bool) report a fault in the local setup instead of a refusal.
        m_queueUnusable = true;
        return false;
    }
    // A cashier whose earlier queue-cancel was cut short asks again; the message it may have stored is that one.
    qint64 id = waitingCancellation(broker, orderId, amount);
    const bool alreadyQueued = id != 0;
    if (!alreadyQueued) {
        PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
        request.setRrn(orderId);
        // The plugin stores the message here without this method waiting for the bank; "kestro-pos
        // deliver" does the sending.
        id = enqueueCancellation(m_processing, broker, request);
    }
    const bool taken = id != 0;
    // Counted after the message was handed over, so that one stored just now is part of the
    // number.
    const int pending = broker.countPending();

    m_console.json({{QStringLiteral("operation"), QStringLiteral("cancelPaymentByQRCodeInQueue")},
                    {QStringLiteral("action"), QStringLiteral("queued cancellation")},
                    {QStringLiteral("orderId"), orderId},
                    {QStringLiteral("amount"), amount},
                    {QStringLiteral("queued"), taken},
                    {QStringLiteral("alreadyQueued"), alreadyQueued},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("pending"), pending}});
    if (alreadyQueued)
        m_console.line(QStringLiteral("The cancellation of order %1 (%2) already waits in the queue as message %3; "
                                      "\"kestro-pos deliver\" sends it.")
                           .arg(orderId, AmountParser::toText(amount))
                           .arg(id));
    else if (taken)
        m_console.line(QStringLiteral("The cancellation of order %1 (%2) waits in the queue with %3 pending "
                                      "message(s); \"kestro-pos deliver\" sends it.")
                           .arg(orderId, AmountParser::toText(amount))
                           .arg(pending));
    else
        m_console.error(QStringLiteral("the queue did not take the cancellation of order %1").arg(orderId));
    return taken;
}

// An interruption outranks everything else. After that comes the bank outcome, which is set when a
// failed call was looked into and replaces what the answer alone would suggest; without it the
// answer decides.
int Till::exitStatus(const PaymentProcessingAnswer &answer) const
{
    if (m_interrupted)
        return ExitInterrupted;
    return m_bankOutcome.value_or(exitStatusOf(answer));
}

// For queueCancel(), which has no answer to judge: an unusable database is told apart from a queue
// that did not take the message.
int Till::exitStatus(bool done) const
{
    if (m_interrupted)
        return ExitInterrupted;
    if (m_queueUnusable)
        return ExitLocalSetup;
    return done ? ExitSuccess : ExitRefused;
}

int Till::exitStatusOf(const PaymentProcessingAnswer &answer)
{
    if (answer.isSuccess())
        return ExitSuccess;
    const QString key = answer.getMessage().key();
    // Local failures are tested first, because one whose key starts with "restClient" or whose
    // status is NetworkError would otherwise pass for a network failure.
    if (ExchangeWatch::isLocalFailure(key))
        return ExitLocalSetup;
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError || key.startsWith(QLatin1String("restClient")))
        return ExitNetworkFailure;
    return ExitRefused;
}

// Keeps an interruption once seen: the flag is not reset, so this till starts no further operation
// after it.
bool Till::mayStart()
{
    if (Interruption::isRequested())
        m_interrupted = true;
    return !m_interrupted;
}

// The till sets no time limit of its own, so a call that did not return can only have been
// interrupted. The late answer, if it comes, goes to onLateAnswer.
PaymentProcessingAnswer Till::call(const std::function<PaymentProcessingAnswer()> &operation,
                                   const PluginCalls::LateAnswer &onLateAnswer)
{
    PaymentProcessingAnswer answer;
    if (m_calls.run(operation, &answer, PluginCalls::noDeadline, onLateAnswer) == PluginCalls::Returned)
        return answer;
    return interruption();
}

PaymentProcessingRequest Till::makeRequest(PaymentProcessingRequest::Type type, int amount)
{
    PaymentProcessingRequest request;
    request.setRequestType(type);
    request.setAmount(amount);
    // Process id, run id and a counter that starts at 1, for example 4312-1k9x2f-1. Each request
    // gets a new number, so two requests of one run never share a document.
    request.setDocumentId(
        QStringLiteral("%1-%2-%3").arg(QCoreApplication::applicationPid()).arg(runId()).arg(++m_documents));
    request.setDateTime(QDateTime::currentDateTime());
    return request;
}

bool Till::showQrCode(const QString &payload, const QString &pngPath)
{
    // The limit is in bytes, not characters, so the payload is measured in UTF-8, where a letter
    // such as é takes two.
    const QByteArray bytes = payload.toUtf8();
    if (bytes.size() > QrRenderer::maximumPayloadBytes) {
        m_console.error(QStringLiteral("the bank's QR payload is %1 bytes long, more than a QR code holds (%2)")
                            .arg(bytes.size())
                            .arg(QrRenderer::maximumPayloadBytes));
        return false;
    }
    QrRenderer code(payload, QrRenderer::Medium);
    // Low error correction leaves more room for data, so a payload too long for Medium may still
    // fit.
    if (!code.isValid())
        code = QrRenderer(payload, QrRenderer::Low);
    if (!code.isValid()) {
        m_console.error(QStringLiteral("the QR payload cannot be drawn: \"%1\"").arg(payload));
        return false;
    }
    m_console.line(payload);
    drawQrCode(payload);
    // The payload has been printed by now, so a picture that cannot be written is reported but
    // does not fail the order.
    if (pngPath.isEmpty())
        return true;
    QString reason;
    if (code.savePng(pngPath, &reason))
        m_console.line(QStringLiteral("QR code written to %1").arg(pngPath));
    else
        m_console.error(reason);
    return true;
}

void Till::drawQrCode(const QString &payload)
{
    if (!m_console.isTerminal()) {
        m_console.drawing(QrRenderer(payload, QrRenderer::Medium).terminalLines(false));
        return;
    }
    // The code and the progress line below it must stay on the screen together, or its top scrolls away.
    const QSize screen = m_console.terminalSize();
    // Medium is preferred for its better error correction; Low can need fewer modules for the same
    // payload and is tried when Medium does not fit.
    for (const QrRenderer::Level level : {QrRenderer::Medium, QrRenderer::Low}) {
        const QrRenderer code(payload, level);
        const QStringList lines = code.terminalLines(true);
        // The extra row is for the progress line: a code of 23 lines fits a screen of 24 rows, one
        // of 24 lines does not.
        if (lines.size() + 1 <= screen.height() && code.terminalColumns() <= screen.width()) {
            m_console.drawing(lines);
            return;
        }
    }
    // Low is the least demanding level tried above, so its size, progress line included, is the
    // smallest the terminal would have to offer.
    const QrRenderer smallest(payload, QrRenderer::Low);
    m_console.error(QStringLiteral("the terminal (%1x%2) is too small for the QR code (%3x%4 needed): "
                                   "run qr with --png FILE and show the picture")
                        .arg(screen.width())
                        .arg(screen.height())
                        .arg(smallest.terminalColumns())
                        .arg(smallest.terminalLines(false).size() + 1));
}

void Till::showPayment(const PaymentProcessingAnswer &answer, int amount)
{
    // Lets callers pass any answer without testing it first; a failure is explained elsewhere.
    if (!answer.isSuccess())
        return;
    m_console.line(QStringLiteral("Paid %1. Authorization code: %2").arg(AmountParser::toText(amount), answer.getAuthorizationCode()));
    m_console.line(QStringLiteral("Payment reference (for refund and cancel): %1").arg(answer.getRRN()));
}

// Changes nothing at the bank or in the queue; it only names the order and the command that
// withdraws it.
void Till::showOpenOrder(const QString &why, int amount)
{
    const QString hint = QStringLiteral("%1 Order %2 may stay open at the bank; \"kestro-pos queue-cancel %2 %3\" withdraws it.")
                             .arg(why, m_lastOrderId, AmountParser::toText(amount));
    m_console.json({{QStringLiteral("operation"), QStringLiteral("hint")},
                    {QStringLiteral("orderId"), m_lastOrderId},
                    {QStringLiteral("message"), hint}});
    if (m_console.isJson())
        return;
    // After an interruption the hint goes out as an error, otherwise as an ordinary line;
    // endOpenOrder() makes the same choice.
    if (m_interrupted)
        m_console.error(hint);
    else
        m_console.line(hint);
}

void Till::endOpenOrder(const QString &why, int amount)
{
    // The processing takes one call at a time: one given up on still holds it.
    if (m_keepOpen || m_calls.isBusy() || !m_processing->checkOption(EPaymentProcessingOption::CancelInQueue)) {
        // The busy check stands before the option check on purpose: evaluation stops there, so
        // checkOption() is not called while another thread is still inside the plugin. In all
        // three cases the cashier gets the hint instead of a queued cancellation.
        showOpenOrder(why, amount);
        return;
    }
    DBQueueBroker &broker = queueBroker();
    // Looks for a cancellation already waiting for this order and amount, so that the same one is
    // not queued twice.
    qint64 id = waitingCancellation(broker, m_lastOrderId, amount);
    if (id == 0) {
        PaymentProcessingRequest request = makeRequest(PaymentProcessingRequest::Payment, amount);
        request.setRrn(m_lastOrderId);
        id = enqueueCancellation(m_processing, broker, request);
    }
    if (id == 0) {
        // Nothing was stored, so the cashier is told why and still gets the command to withdraw
        // the order by hand.
        showOpenOrder(why + QStringLiteral(" The queue did not take its cancellation."), amount);
        return;
    }
    const QString text = QStringLiteral("%1 The cancellation of order %2 (%3) waits in the queue as message %4: "
                                        "\"kestro-pos deliver\" revokes the order, or returns the money should the "
                                        "buyer pay late.")
                             .arg(why, m_lastOrderId, AmountParser::toText(amount))
                             .arg(id);
    m_console.json({{QStringLiteral("operation"), QStringLiteral("cancelPaymentByQRCodeInQueue")},
                    {QStringLiteral("action"), QStringLiteral("queued cancellation")},
                    {QStringLiteral("orderId"), m_lastOrderId},
                    {QStringLiteral("amount"), amount},
                    {QStringLiteral("queued"), true},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("message"), text}});
    if (m_console.isJson())
        return;
    if (m_interrupted)
        m_console.error(text);
    else
        m_console.line(text);
}

// For operations turned down by the till before the plugin is asked to carry them out. The reason
// goes to the console only; the answer carries no message of its own.
PaymentProcessingAnswer Till::refusal(const QString &reason) const
{
    m_console.error(reason);
    PaymentProcessingAnswer answer;
    answer.setSuccess(false);
    return answer;
}

// Marks the whole till as interrupted, which decides the exit status whatever the returned answer
// says.
PaymentProcessingAnswer Till::interruption()
{
    m_interrupted = true;
    PaymentProcessingAnswer answer;
    answer.setSuccess(false);
    answer.setStatus(PaymentProcessingAnswer::Cancelled);
    m_console.error(QStringLiteral("interrupted"));
    return answer;
}

void Till::lookUpReturn(const QString &command, const QString &reference, int amount, const QDateTime &started,
                        int exchanges, const PaymentProcessingAnswer &answer)
{
    // Shared by refund() and cancel(): both look for an exchange with the bank's cancel path, and
    // the command name passed in only serves the line suggested for a retry.
    if (answer.isSuccess())
        return;
    // The same order of tests as in payByBuyerQr(), but the lookup goes by the payment's
    // reference, since a return refers to an earlier payment. The global ::command is spelled out
    // because the parameter hides it. Explaining a refusal leaves the bank outcome alone, so the
    // exit status still follows from the answer.
    if (const auto nothing = ExchangeWatch::nothingDone(ExchangeWatch::since(exchanges), BankApi::cancelPath))
        m_bankOutcome = nothingSent(*nothing);
    else if (outcomeIsOpen(answer))
        m_bankOutcome = OutcomeLookup(m_console).refund(reference, amount, started, ::command(command, reference, amount));
    else if (exitStatusOf(answer) == ExitRefused)
        OutcomeLookup(m_console).explainRefusal(reference, amount);
}

// Reports that the bank cannot have carried the operation out and returns the exit code the caller
// stores as the bank outcome.
int Till::nothingSent(const ExchangeWatch::NothingDone &nothing)
{
    m_console.json(QJsonObject{{QStringLiteral("operation"), QStringLiteral("lookup")},
                               {QStringLiteral("outcome"), QStringLiteral("nothing sent")},
                               {QStringLiteral("reason"), nothing.cause},
                               {QStringLiteral("retry"), QString()}});
    m_console.error(QStringLiteral("nothing was sent: %1").arg(nothing.cause));
    m_console.line(QStringLiteral("The bank did not receive the operation; \"kestro-pos check\" finds what to mend."));
    // A cause the till itself must mend counts as local setup; the others count as a network
    // failure.
    return nothing.local ? ExitLocalSetup : ExitNetworkFailure;
}
