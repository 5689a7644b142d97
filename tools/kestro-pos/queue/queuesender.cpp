/*
 * Delivers queued cancellations to the bank one message at a time. run() goes through the pending
 * messages in batches and retry() takes one by its id; both hold the sender lock, hand the message
 * to deliver() and report(), and end in finish(), which turns the counted outcomes into an exit
 * status. For a message, send() asks for the order's status and decides from it whether to revoke,
 * refund or do nothing. A refund is noted in the queue before it goes out, and a later run looks
 * for it at the bank first.
 */
#include "queue/queuesender.h"

#include "bank/certificateconverter.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "interface/queuedrequest.h"
#include "queue/certificatecache.h"
#include "queue/orderreply.h"
#include "queue/queuedexchange.h"
#include "queue/senderlock.h"
#include "queuedmessage.h"
#include "terminal/amountparser.h"
#include "terminal/console.h"
#include "terminal/interruption.h"

#include "log4qt/logger.h"

#include <QJsonDocument>

namespace {

// Messages read from the queue at a time: memory stays the same however many are pending.
constexpr int batchSize = 64;

// States that leave a cancellation nothing to do. REFUNDED is not among them, as part of the
// payment may still be there to return; isRefundedInFull() looks at the amounts too.
const QStringList settledStates = {QStringLiteral("REVOKED"), QStringLiteral("REVERSED"), QStringLiteral("EXPIRED")};
const QStringList refundedStates = {QStringLiteral("REFUNDED"), QStringLiteral("REVERSED")};

// These are keys of the descriptor. requestOf() finds the matching token request under the same
// key with "Token" added, such as "orderStatusToken".
const QString statusRequest = QStringLiteral("orderStatus");
const QString revocationRequest = QStringLiteral("orderRevoke");
const QString cancelRequest = QStringLiteral("orderCancel");

QString orderIdIn(const QueuedExchange::Request &status)
{
    return status.body.object().value(QStringLiteral("order_id")).toString();
}

qint64 amountIn(const QueuedExchange::Request &cancel)
{
    const QJsonValue sum = cancel.body.object().value(QStringLiteral("cancel_operation_sum"));
    // A sum that is missing or no number gives 0, which refund() turns down before anything is
    // sent.
    return sum.isDouble() ? qint64(sum.toDouble()) : 0;
}

QString amountText(qint64 kopecks)
{
    return AmountParser::toText(kopecks);
}

QueueSender::Delivery outcome(QueueSender::Outcome kind, const QString &detail)
{
    QueueSender::Delivery delivery;
    delivery.outcome = kind;
    delivery.detail = detail;
    return delivery;
}

QueueSender::Delivery done(const QString &detail)
{
    return outcome(QueueSender::Outcome::Done, detail);
}

QueueSender::Delivery refused(const QString &detail)
{
    return outcome(QueueSender::Outcome::Refused, detail);
}

QueueSender::Outcome failureOf(const QueuedExchange::Reply &reply)
{
    if (reply.interrupted)
        return QueueSender::Outcome::Interrupted;
    // Whatever is neither an interruption nor a network failure counts as a refusal, an incomplete
    // queued request and a token reply without a token included.
    return reply.networkFailure ? QueueSender::Outcome::NetworkFailure : QueueSender::Outcome::Refused;
}

QueueSender::Delivery failedExchange(const QString &step, const QueuedExchange::Reply &reply)
{
    return outcome(failureOf(reply), step + QStringLiteral(": ") + reply.errorString);
}

QString resultText(QueueSender::Outcome kind)
{
    switch (kind) {
    case QueueSender::Outcome::Done:
        return QStringLiteral("done");
    case QueueSender::Outcome::Damaged:
        return QStringLiteral("damaged");
    case QueueSender::Outcome::Waiting:
        return QStringLiteral("waiting");
    case QueueSender::Outcome::Uncertain:
        return QStringLiteral("uncertain");
    // Refused, NetworkFailure, LocalSetup and Interrupted share this word; the detail text tells
    // them apart.
    default:
        return QStringLiteral("pending");
    }
}

// What the sender notes before it asks for a refund: the amount and the refunds the order showed then.
QByteArray sendingNote(qint64 amount, const OrderReply &status)
{
    // The identifiers tell the new refund from an older one of the same amount. If the order
    // already shows R1 over 500 and another 500 is sent, the note holds 500 and R1, and a return
    // of 500 under any other identifier proves that the new one went through.
    return QJsonDocument(QJsonObject{{QStringLiteral("amount"), amount},
                                     {QStringLiteral("refunds"), QJsonArray::fromStringList(status.refundIds())}})
        .toJson(QJsonDocument::Compact);
}

qint64 notedAmountOf(const QByteArray &note)
{
    return qint64(QJsonDocument::fromJson(note).object().value(QStringLiteral("amount")).toDouble());
}

// True when the refund that an earlier run noted shows among the order's operations.
bool notedRefundWentThrough(const QByteArray &note, const OrderReply &status)
{
    if (note.isEmpty())
        return false;
    QStringList known;
    for (const QJsonValue &id : QJsonDocument::fromJson(note).object().value(QStringLiteral("refunds")).toArray())
        known.append(id.toString());
    const qint64 amount = notedAmountOf(note);
    // A note that cannot be read gives the amount 0. Without the first test it could match a
    // return whose sum counts as nothing.
    return amount > 0 && status.showsNewRefund(amount, known);
}

bool isRefundedInFull(const OrderReply &status)
{
    // The state alone is not enough: with 1000 paid and 400 returned, 600 is left, so a REFUNDED
    // order goes on to refund().
    return status.state() == QLatin1String("REFUNDED") && status.leftToReturn() <= 0;
}

/*
 * A refusal that the bank answered whole, about this order, with a code of its
 * own: the request was declined and moved no money. A reply that is not read
 * whole, names another order, carries no code or "130000" (still being
 * carried out) may stand for a refund that the bank holds.
 */
bool declinedByTheBank(const QueuedExchange::Reply &reply, const QString &orderId)
{
    const OrderReply answer(reply.body);
    const QString code = answer.codeText();
    // OrderReply gives Other for an empty code and for a JSON null as well, so the text is tested
    // too: such a code does not prove that the bank declined.
    return reply.answered && answer.code() == OrderReply::Code::Other && !code.isEmpty()
        && code != QLatin1String("130000") && !answer.namesOtherOrder(orderId);
}

} // namespace

QueueSender::QueueSender(DBQueueBroker &broker, Console &console)
    : m_broker(broker), m_console(console), m_certificates(std::make_unique<CertificateCache>())
{
}

QueueSender::~QueueSender() = default;

QString QueueSender::processingName()
{
    // The queue name under which the payment system hands its cancellations over.
    return QueuedRequest::processing;
}

// ExitSuccess once the lock is held; otherwise the failure is printed and its exit status given.
int QueueSender::takeQueue(SenderLock &lock)
{
    QString failure;
    // The database is checked before the lock is tried, and the two failures differ in their exit
    // status. The caller owns the lock, which therefore lives on after this method, through the
    // delivery and the summary.
    if (!m_broker.checkDatabase(failure))
        return fail(QStringLiteral("the queue database %1 cannot be used: %2").arg(m_broker.getDatabasePath(), failure),
                    ExitLocalSetup);
    if (!lock.tryLock())
        return fail(lock.errorString() + QStringLiteral("; nothing was sent"), ExitRefused);
    return ExitSuccess;
}

int QueueSender::run()
{
    SenderLock lock(m_broker.getDatabasePath());
    const int taken = takeQueue(lock);
    if (taken != ExitSuccess)
        return taken;
    // Zero removed messages is a normal result; a negative number is a failure and ends the run
    // before anything is sent.
    const int removed = m_broker.removeDeliveredBefore(QDateTime::currentDateTimeUtc().addDays(-m_retentionDays));
    if (removed < 0)
        return fail(QStringLiteral("cannot remove the old delivered messages of %1").arg(m_broker.getDatabasePath()),
                    ExitLocalSetup);
    // finish() runs after a read failure too, so that the messages handled before it still reach
    // the summary.
    if (!deliverAll())
        return finish(ExitLocalSetup);
    return finish(ExitSuccess);
}

// False when the queue itself could not be read to its end.
bool QueueSender::deliverAll()
{
    // The id of the last message looked at, from which the next batch goes on. A message that
    // stays pending is thus not taken up again in the same run, and the loop ends at the first
    // empty batch.
    qint64 after = 0;
    for (;;) {
        QList<QueuedMessage> batch;
        QString failure;
        if (!m_broker.readPending(after, batchSize, batch, failure)) {
            fail(QStringLiteral("cannot read the pending messages of %1: %2").arg(m_broker.getDatabasePath(), failure),
                 ExitLocalSetup);
            return false;
        }
        if (batch.isEmpty())
            return true;
        for (const QueuedMessage &message : qAsConst(batch)) {
            if (Interruption::isRequested()) {
                // The result is still true, as the queue was readable; m_interrupted tells
                // finish() why the run stopped early.
                m_interrupted = true;
                return true;
            }
            // This stands before the test of the queue name, because a skipped message must move
            // the position on as well. Otherwise a batch made up of skipped messages would be read
            // again and again.
            after = message.id;
            if (message.processing != processingName())
                continue;
            const Delivery delivery = deliver(message);
            report(delivery);
            if (delivery.outcome == Outcome::Interrupted) {
                m_interrupted = true;
                return true;
            }
        }
    }
}

int QueueSender::retry(qint64 id)
{
    m_operation = QStringLiteral("queue retry");
    SenderLock lock(m_broker.getDatabasePath());
    const int taken = takeQueue(lock);
    if (taken != ExitSuccess)
        return taken;
    QueuedMessage message;
    const bool readable = m_broker.getMessage(id, message);
    // A damaged message may pass although getMessage() failed, so that deliver() can report it as
    // damaged. Its state, id and queue name must fit all the same.
    if ((!readable && !message.damaged) || message.state != QueuedMessage::Pending || message.id != id
        || message.processing != processingName())
        return fail(QStringLiteral("no message %1 waits in the queue").arg(id), ExitRefused);
    // From here on send() prints what the bank holds and no longer lets an earlier note hold the
    // refund back. An order that is already settled, or a noted refund that shows at the bank,
    // still ends the retry without sending.
    m_knowingly = true;
    const Delivery delivery = deliver(message);
    report(delivery);
    m_interrupted = delivery.outcome == Outcome::Interrupted;
    return finish(ExitSuccess);
}

QueueSender::Delivery QueueSender::deliver(const QueuedMessage &message)
{
    Delivery delivery;
    if (message.damaged) {
        // Such a message does not reach record(), so no attempt is counted for it in the queue.
        delivery = outcome(Outcome::Damaged, QStringLiteral("the stored message cannot be read; it stays in the queue"));
    } else {
        // Each request's body is read once, however often the steps below need it.
        const QueuedExchange::Request status = QueuedExchange::requestOf(message.descriptor, statusRequest);
        const QString orderId = orderIdIn(status);
        delivery = send(message, status, orderId);
        delivery.orderId = orderId;
        // Cut short, the message stays as a crash would leave it: its note, if any, tells the next run what to ask.
        if (delivery.outcome == Outcome::Interrupted)
            delivery.attempts = message.attempts;
        else
            record(message, &delivery);
    }
    delivery.id = message.id;
    return delivery;
}

QueueSender::Delivery QueueSender::send(const QueuedMessage &message, const QueuedExchange::Request &query,
                                        const QString &orderId)
{
    const QMap<QString, QVariant> &descriptor = message.descriptor;
    // An empty id would match a reply that names no order, since OrderReply reads a missing
    // order_id as empty too. The comparison after the status query would then prove nothing.
    if (orderId.isEmpty())
        return refused(QStringLiteral("the queued requests name no order"));
    QString failure;
    const CertificateConverter *certificate =
        m_certificates->get(descriptor.value(QStringLiteral("certificatePath")).toString(),
                            descriptor.value(QStringLiteral("certificatePassword")).toString(), &failure);
    if (!certificate)
        return outcome(Outcome::LocalSetup, failure);
    const QueuedExchange bank = exchangeFor(descriptor, *certificate);

    const QueuedExchange::Reply reply = bank.send(query);
    if (!reply.ok)
        return failedExchange(QStringLiteral("status"), reply);
    const OrderReply status(reply.body);
    // This is stricter than the check of a cancel reply in refund(): a status without any order_id
    // is turned down as well, because all that follows rests on it.
    if (!status.namesOrder(orderId))
        return refused(QStringLiteral("status: the reply names the order \"%1\"").arg(status.orderId()));
    if (m_knowingly)
        showHoldings(orderId, status);

    // The order of these checks matters. The noted refund comes first, since it may have returned
    // only a part: with 1000 paid and a noted 400 that now shows, the order still has 600 left,
    // and a retry that went on to refund() would return another 400. The settled states come
    // before the waiting, so that a note does not hold up a message whose order needs nothing
    // more.
    const QString state = status.state();
    if (notedRefundWentThrough(message.sendingNote, status))
        return done(QStringLiteral("the refund sent before an interruption went through"));
    if (settledStates.contains(state))
        return done(QStringLiteral("nothing to do: the order is already %1").arg(state));
    if (isRefundedInFull(status))
        return done(QStringLiteral("nothing to do: the order is already refunded in full"));
    // Until the noted refund shows, an ordinary run neither revokes nor refunds; only a retry goes
    // past this point with a note.
    if (!message.sendingNote.isEmpty() && !m_knowingly)
        return awaitNotedRefund(message, orderId);
    if (state == QLatin1String("CREATED"))
        return revoke(bank, message, orderId);
    // REFUNDED gets here when money is left. With 1000 paid and 300 returned, a queued 700 can
    // still go out; refund() compares the amounts.
    if (state == QLatin1String("PAID") || state == QLatin1String("REFUNDED"))
        return refund(bank, message, orderId, status);
    return refused(QStringLiteral("the order is %1; left for a later attempt")
                       .arg(state.isEmpty() ? QStringLiteral("in no known state") : state));
}

QueuedExchange QueueSender::exchangeFor(const QMap<QString, QVariant> &descriptor,
                                        const CertificateConverter &certificate)
{
    // The exchange takes the path of the PEM file, while the file itself goes away with the
    // certificate cache, so the exchange must not be used after the cache is gone. The
    // interruption check lets a request under way end early.
    return QueuedExchange(certificate.pemPath(), certificate.passPhrase(),
                          descriptor.value(QStringLiteral("timeout")).toInt(), &Interruption::isRequested);
}

QueueSender::Delivery QueueSender::revoke(const QueuedExchange &bank, const QueuedMessage &message,
                                          const QString &orderId) const
{
    // No note is made for a revocation. If the answer is lost after the bank acted, the next run
    // reads REVOKED from the status and ends there.
    const QueuedExchange::Reply reply = bank.send(QueuedExchange::requestOf(message.descriptor, revocationRequest));
    if (!reply.ok)
        return failedExchange(QStringLiteral("revocation"), reply);
    const OrderReply revocation(reply.body);
    if (!revocation.namesOrder(orderId))
        return refused(QStringLiteral("revocation: the reply names the order \"%1\"").arg(revocation.orderId()));
    // The exchange lets "130000" through as a success, but here it is a failure. A missing code
    // passes, and the state below decides.
    if (revocation.code() == OrderReply::Code::Other)
        return refused(QStringLiteral("revocation: the bank answered code %1: %2")
                           .arg(revocation.codeText(), revocation.description()));
    if (revocation.state() != QLatin1String("REVOKED"))
        return refused(QStringLiteral("revocation: the bank left the order %1")
                           .arg(revocation.state().isEmpty() ? QStringLiteral("in no stated state") : revocation.state()));
    return done(QStringLiteral("revoked the unpaid order"));
}

QueueSender::Delivery QueueSender::refund(const QueuedExchange &bank, const QueuedMessage &message,
                                          const QString &orderId, const OrderReply &status)
{
    const QueuedExchange::Request cancelling = QueuedExchange::requestOf(message.descriptor, cancelRequest);
    const qint64 amount = amountIn(cancelling);
    const qint64 left = status.leftToReturn();
    if (amount <= 0)
        return refused(QStringLiteral("the queued cancel names no amount"));
    // The amount is not cut down to fit: with 1000 paid and 300 returned, a queued 700 passes and
    // a queued 800 is refused whole. A negative rest is shown as 0.
    if (amount > left)
        return refused(QStringLiteral("%1 is left to return of the payment of %2; the queued %3 cannot be returned")
                           .arg(amountText(qMax<qint64>(left, 0)), amountText(status.paid()), amountText(amount)));

    // The queued body cannot know which payment to refund; the status just read names it.
    const QJsonObject payment = status.payment();
    const QString operationId = payment.value(QStringLiteral("operation_id")).toString();
    if (operationId.isEmpty())
        return refused(QStringLiteral("the paid order names no payment operation to cancel"));
    // These members go into the queued body beside its own and replace members of the same name. A
    // payment without an auth_code gives an undefined value, which QJsonObject does not store.
    const QJsonObject paymentMembers{{QStringLiteral("operation_id"), operationId},
                                     {QStringLiteral("auth_code"), payment.value(QStringLiteral("auth_code"))}};

    // The callback runs once the token is there, so a failed token request leaves no new note. The
    // note has to be stored before the request goes out: a crash between the two leaves a note
    // without a refund, which the next run asks about, whereas the other order could leave a
    // refund without a note, to be sent a second time. Two flags are needed because noted is also
    // false when the callback was not reached.
    bool noted = false;
    bool notingFailed = false;
    const QueuedExchange::Reply reply =
        bank.send(cancelling, paymentMembers, [&] {
                      noted = m_broker.markSending(message.id, sendingNote(amount, status));
                      notingFailed = !noted;
                      return noted;
                  });
    // This comes before the general failure below, which would report the held-back request as a
    // refusal by the bank.
    if (notingFailed)
        return outcome(Outcome::LocalSetup, QStringLiteral("cannot note the refund in the queue; nothing was sent"));
    if (!reply.ok) {
        Delivery failed = failedExchange(QStringLiteral("cancellation"), reply);
        // The note may be dropped when the request did not go out or the bank declined it. After a
        // lost answer it stays, as the refund may have been carried out. When a retry fails before
        // its own note is made, noted is false and the note of the earlier run is left alone.
        failed.noteVoid = noted && (!reply.sent || declinedByTheBank(reply, orderId));
        return failed;
    }

    const OrderReply cancel(reply.body);
    // A reply without an order_id is accepted here. This refusal and the ones below do not void
    // the note, so the next run looks for the refund at the bank before anything else.
    if (cancel.namesOtherOrder(orderId))
        return refused(QStringLiteral("cancellation: the reply names the order \"%1\"").arg(cancel.orderId()));
    if (cancel.code() == OrderReply::Code::Other)
        return refused(QStringLiteral("cancellation: the bank answered code %1: %2")
                           .arg(cancel.codeText(), cancel.description()));
    // A stated state outweighs the code: PAID with "000000" is not a return. Without a state
    // exactly "000000" is required, so a reply that holds neither does not count.
    const bool returned = refundedStates.contains(cancel.state())
        || (cancel.state().isEmpty() && cancel.code() == OrderReply::Code::Success);
    if (!returned)
        return refused(QStringLiteral("cancellation: the bank left the order %1")
                           .arg(cancel.state().isEmpty() ? QStringLiteral("in no stated state") : cancel.state()));
    return done(QStringLiteral("returned %1 of the payment %2").arg(amountText(amount), operationId));
}

QueueSender::Delivery QueueSender::awaitNotedRefund(const QueuedMessage &message, const QString &orderId) const
{
    const QString amount = amountText(notedAmountOf(message.sendingNote));
    const QString since = message.sendingSince.toUTC().toString(Qt::ISODate);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // If the limit were 2 hours, a refund noted at 10:00:00 would be waiting until 11:59:59 and
    // uncertain from 12:00:00 on. Without a valid time it is uncertain at once. In both cases
    // nothing is sent.
    if (message.sendingSince.isValid() && message.sendingSince.addSecs(qint64(m_uncertainAfterHours) * 3600) > now)
        return outcome(Outcome::Waiting,
                       QStringLiteral("waiting: the refund of %1 sent at %2 does not show at the bank yet; "
                                      "it is not sent again")
                           .arg(amount, since));
    return outcome(Outcome::Uncertain,
                   QStringLiteral("uncertain: the refund of %1 sent at %2 has not shown at the bank in %3 h; check "
                                  "with the bank (kestro-pos order %4): if it holds no such refund, kestro-pos queue "
                                  "retry %5 sends it, if it does, kestro-pos queue drop %5 --force drops the message")
                       .arg(amount, since, QString::number(m_uncertainAfterHours), orderId,
                            QString::number(message.id)));
}

void QueueSender::showHoldings(const QString &orderId, const OrderReply &status)
{
    const QString state = status.state().isEmpty() ? QStringLiteral("in no known state") : status.state();
    // Kept for finish(), which adds it to the JSON summary under "bank". The state goes in as the
    // bank gave it, while the printed line puts words in place of an empty one.
    m_holdings = QJsonObject{{QStringLiteral("orderId"), orderId},
                             {QStringLiteral("state"), status.state()},
                             {QStringLiteral("paid"), status.paid()},
                             {QStringLiteral("refunded"), status.returned()},
                             {QStringLiteral("refunds"), status.refundIds().size()}};
    m_console.line(QStringLiteral("The bank holds order %1 %2: paid %3, returned %4 in %5 refund(s).")
                       .arg(orderId, state, amountText(status.paid()), amountText(status.returned()))
                       .arg(status.refundIds().size()));
}

void QueueSender::record(const QueuedMessage &message, Delivery *delivery)
{
    // The delivery is changed in place, because a failed write to the queue alters what report()
    // shows and which exit status finish() gives.
    if (delivery->outcome == Outcome::Done) {
        if (!m_broker.markDelivered(message.id)) {
            // The bank's side is finished, but the queue does not say so; LocalSetup makes the run
            // end with ExitLocalSetup instead of success.
            delivery->outcome = Outcome::LocalSetup;
            delivery->detail += QStringLiteral(" (not marked done in the queue; the next run finds it settled)");
        }
        return;
    }
    delivery->attempts = message.attempts + 1;
    // The choice rests on noteVoid from refund(): markNotSent() is for a refund known not to have
    // been carried out, markFailed() for every other failure, where an existing note still
    // matters.
    const bool noted = delivery->noteVoid ? m_broker.markNotSent(message.id, delivery->detail)
                                          : m_broker.markFailed(message.id, delivery->detail);
    if (!noted) {
        delivery->outcome = Outcome::LocalSetup;
        // The new attempt was not stored, so the number goes back to the one the queue holds.
        delivery->attempts = message.attempts;
        delivery->detail += QStringLiteral(" (the attempt could not be noted in the queue)");
    }
}

void QueueSender::report(const Delivery &delivery)
{
    // Counted after record() has had its say, so the exit status reflects a failed write to the
    // queue as well.
    ++m_counts[delivery.outcome];
    if (m_observer)
        m_observer(delivery);
    const QString &orderId = delivery.orderId;
    const QString &detail = delivery.detail;
    // The three texts are filled in by one arg() call, so a percent sign in the bank's wording is
    // not taken for a place to fill.
    const QString line = QStringLiteral("message %1, order %2: %3, %4").arg(delivery.id).arg(orderId,
                                                                                           resultText(delivery.outcome),
                                                                                           detail);
    if (delivery.outcome == Outcome::Done)
        QueuedExchange::logger()->info(line);
    else
        QueuedExchange::logger()->warn(line);

    if (m_console.isJson()) {
        // The entries are gathered here and printed by finish() as one JSON document.
        m_reported.append(QJsonObject{{QStringLiteral("id"), delivery.id},
                                      {QStringLiteral("orderId"), delivery.orderId},
                                      {QStringLiteral("delivered"), delivery.outcome == Outcome::Done},
                                      {QStringLiteral("result"), resultText(delivery.outcome)},
                                      {QStringLiteral("networkFailure"), delivery.outcome == Outcome::NetworkFailure},
                                      {QStringLiteral("attempts"), delivery.attempts},
                                      {QStringLiteral("detail"), delivery.detail}});
        return;
    }
    // The heading waits for the first message, so that an empty queue prints no table.
    if (!m_headerShown) {
        m_console.line(QStringLiteral("%1  %2  %3  %4  %5")
                           .arg(QStringLiteral("Message"), -7)
                           .arg(QStringLiteral("Order"), -32)
                           .arg(QStringLiteral("Result"), -9)
                           .arg(QStringLiteral("Attempts"), 8)
                           .arg(QStringLiteral("Detail")));
        m_headerShown = true;
    }
    // The widths match the heading; a negative one pads on the right. The detail comes last, so
    // that no later arg() replaces a percent sign inside it.
    m_console.line(QStringLiteral("%1  %2  %3  %4  %5")
                       .arg(delivery.id, -7)
                       .arg(orderId, -32)
                       .arg(resultText(delivery.outcome), -9)
                       .arg(delivery.outcome == Outcome::Done ? QStringLiteral("-") : QString::number(delivery.attempts), 8)
                       .arg(detail));
}

int QueueSender::finish(int status)
{
    QJsonObject summary{{QStringLiteral("operation"), m_operation},
                        {QStringLiteral("messages"), m_reported},
                        {QStringLiteral("interrupted"), m_interrupted}};
    if (!m_holdings.isEmpty())
        summary.insert(QStringLiteral("bank"), m_holdings);
    m_console.json(summary);
    // The counts are empty when no message was reported, also when the queue held only messages
    // under other queue names.
    if (m_counts.isEmpty() && status == ExitSuccess && !m_interrupted)
        m_console.line(QStringLiteral("No queued cancellation is pending."));
    // The result of fail() is not used here: an interruption below still takes precedence in the
    // exit status.
    if (m_counts.value(Outcome::Damaged) > 0)
        fail(QStringLiteral("%1 message(s) of the queue %2 are damaged; they stay in the queue")
                 .arg(m_counts.value(Outcome::Damaged))
                 .arg(m_broker.getDatabasePath()),
             ExitLocalSetup);
    // The exit status follows a fixed rank: interruption, local trouble or damage, network
    // failure, refusal. One network failure among three refusals therefore gives
    // ExitNetworkFailure.
    if (m_interrupted) {
        m_console.error(QStringLiteral("interrupted; the messages not delivered yet stay pending"));
        return ExitInterrupted;
    }
    if (status != ExitSuccess || m_counts.value(Outcome::Damaged) > 0 || m_counts.value(Outcome::LocalSetup) > 0)
        return ExitLocalSetup;
    if (m_counts.value(Outcome::NetworkFailure) > 0)
        return ExitNetworkFailure;
    if (m_counts.value(Outcome::Refused) > 0 || m_counts.value(Outcome::Waiting) > 0
        || m_counts.value(Outcome::Uncertain) > 0)
        return ExitRefused;
    return ExitSuccess;
}

// Asks the bank for the status alone and writes nothing to the queue. When the result is false,
// reason says why, and networkFailure is true only if the exchange itself failed on the network.
bool QueueSender::isSettled(const QueuedMessage &message, QString *reason, bool *networkFailure)
{
    *networkFailure = false;
    if (message.damaged) {
        *reason = QStringLiteral("the stored message cannot be read, so its order cannot be asked about");
        return false;
    }
    const QMap<QString, QVariant> &descriptor = message.descriptor;
    const CertificateConverter *certificate =
        m_certificates->get(descriptor.value(QStringLiteral("certificatePath")).toString(),
                            descriptor.value(QStringLiteral("certificatePassword")).toString(), reason);
    if (!certificate)
        return false;
    const QueuedExchange bank = exchangeFor(descriptor, *certificate);
    const QueuedExchange::Request query = QueuedExchange::requestOf(descriptor, statusRequest);
    const QueuedExchange::Reply reply = bank.send(query);
    if (!reply.ok) {
        *networkFailure = reply.networkFailure;
        *reason = QStringLiteral("status: ") + reply.errorString;
        return false;
    }
    const OrderReply status(reply.body);
    const QString state = status.state();
    // The same tests as in send() decide here, so both agree on what is settled; a partly refunded
    // order is not.
    if (status.namesOrder(orderIdIn(query)) && (settledStates.contains(state) || isRefundedInFull(status)))
        return true;
    *reason = QStringLiteral("the bank shows the order %1").arg(state.isEmpty() ? QStringLiteral("in no known state") : state);
    return false;
}

// Puts the line on the console and into the log, and gives the status back so that a caller can
// return it in the same statement.
int QueueSender::fail(const QString &line, int status)
{
    m_console.error(line);
    QueuedExchange::logger()->error(line);
    return status;
}

QString QueueSender::orderIdOf(const QMap<QString, QVariant> &descriptor)
{
    // Empty when the status request cannot be read or names no order.
    return orderIdIn(QueuedExchange::requestOf(descriptor, statusRequest));
}

qint64 QueueSender::queuedAmountOf(const QMap<QString, QVariant> &descriptor)
{
    // In kopecks; 0 when the cancel request holds no numeric amount.
    return amountIn(QueuedExchange::requestOf(descriptor, cancelRequest));
}
