#include "queue/queuesender.h"

#include "bank/bankreply.h"
#include "bank/certificateconverter.h"
#include "terminal/console.h"
#include "dbqueuebroker.h"
#include "exitstatus.h"
#include "queue/queuedexchange.h"
#include "queuedmessage.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The queue name under which the payment system hands its cancellations over.
const QString processing = QStringLiteral("dodavav3");

const QStringList settledStates = {QStringLiteral("REVOKED"), QStringLiteral("REFUNDED"), QStringLiteral("REVERSED"),
                                   QStringLiteral("EXPIRED")};
const QStringList cancelledStates = {QStringLiteral("REVERSED"), QStringLiteral("REFUNDED")};

QMap<QString, QVariant> entry(const QMap<QString, QVariant> &descriptor, const char *name)
{
    return descriptor.value(QLatin1String(name)).toMap();
}

bool names(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull() && !(value.isString() && value.toString().isEmpty());
}

} // namespace

QueueSender::QueueSender(DBQueueBroker &broker) : m_broker(broker)
{
}

QList<QueueSender::Delivery> QueueSender::deliverPending()
{
    QList<Delivery> deliveries;
    for (const QueuedMessage &message : m_broker.getPendingMessages()) {
        if (message.processing == processing)
            deliveries.append(deliver(message));
    }
    return deliveries;
}

QueueSender::Delivery QueueSender::deliver(const QueuedMessage &message)
{
    Delivery delivery = send(message.descriptor);
    delivery.id = message.id;
    delivery.orderId = orderIdOf(message.descriptor);
    delivery.attempts = message.attempts;
    record(&delivery);
    return delivery;
}

QueueSender::Delivery QueueSender::send(const QMap<QString, QVariant> &descriptor) const
{
    CertificateConverter certificate;
    if (!certificate.convert(descriptor.value(QStringLiteral("certificatePath")).toString(),
                             descriptor.value(QStringLiteral("certificatePassword")).toString()))
        return failed(certificate.errorString());
    const QueuedExchange bank(certificate.pemPath(), certificate.passPhrase(),
                              descriptor.value(QStringLiteral("timeout")).toInt());

    const QueuedExchange::Reply status = bank.send(entry(descriptor, "orderStatusToken"), entry(descriptor, "orderStatus"));
    if (!status.ok)
        return failed(QStringLiteral("status: ") + status.errorString, status.networkFailure);

    const BankReply order(status.body);
    const QString state = order.orderState();
    if (settledStates.contains(state))
        return done(QStringLiteral("nothing to do: the order is already %1").arg(state));
    if (state == QLatin1String("CREATED"))
        return revoke(bank, descriptor);
    if (state == QLatin1String("PAID"))
        return cancelPayment(bank, descriptor, order);
    return failed(QStringLiteral("the order is %1; left for a later attempt")
                      .arg(state.isEmpty() ? QStringLiteral("in no known state") : state));
}

QueueSender::Delivery QueueSender::revoke(const QueuedExchange &bank, const QMap<QString, QVariant> &descriptor) const
{
    const QueuedExchange::Reply reply = bank.send(entry(descriptor, "orderRevokeToken"), entry(descriptor, "orderRevoke"));
    if (!reply.ok)
        return failed(QStringLiteral("revocation: ") + reply.errorString, reply.networkFailure);
    return done(QStringLiteral("revoked the unpaid order"));
}

QueueSender::Delivery QueueSender::cancelPayment(const QueuedExchange &bank, const QMap<QString, QVariant> &descriptor,
                                                 const BankReply &status) const
{
    // The queued body cannot know which payment to refund; the status just read names it.
    const QJsonObject payment = status.paymentOperation();
    const QJsonValue operationId = payment.value(QStringLiteral("operation_id"));
    if (!names(operationId))
        return failed(QStringLiteral("the paid order names no payment operation to cancel"));
    const QJsonObject paymentMembers{{QStringLiteral("operation_id"), operationId},
                                     {QStringLiteral("auth_code"), payment.value(QStringLiteral("auth_code"))}};

    const QueuedExchange::Reply reply =
        bank.send(entry(descriptor, "orderCancelToken"), entry(descriptor, "orderCancel"), paymentMembers);
    if (!reply.ok)
        return failed(QStringLiteral("cancellation: ") + reply.errorString, reply.networkFailure);

    const BankReply cancel(reply.body);
    const QString state = cancel.orderState();
    if (cancelledStates.contains(state) || (state.isEmpty() && cancel.errorCode() == 0))
        return done(QStringLiteral("cancelled the payment %1").arg(operationId.toVariant().toString()));
    return failed(QStringLiteral("cancellation: the bank left the order %1").arg(state));
}

void QueueSender::record(Delivery *delivery)
{
    if (delivery->delivered) {
        if (!m_broker.markDelivered(delivery->id))
            delivery->detail += QStringLiteral(" (not marked done in the queue; the next run finds it settled)");
        return;
    }
    m_broker.markFailed(delivery->id, delivery->detail);
    QueuedMessage stored;
    delivery->attempts = m_broker.getMessage(delivery->id, stored) ? stored.attempts : delivery->attempts + 1;
}

QString QueueSender::orderIdOf(const QMap<QString, QVariant> &descriptor)
{
    const QByteArray body = entry(descriptor, "orderStatus").value(QStringLiteral("data")).toByteArray();
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("order_id")).toString();
}

QueueSender::Delivery QueueSender::done(const QString &detail)
{
    Delivery delivery;
    delivery.delivered = true;
    delivery.detail = detail;
    return delivery;
}

QueueSender::Delivery QueueSender::failed(const QString &detail, bool networkFailure)
{
    Delivery delivery;
    delivery.networkFailure = networkFailure;
    delivery.detail = detail;
    return delivery;
}

void QueueSender::print(const QList<Delivery> &deliveries, Console &console)
{
    QJsonArray messages;
    for (const Delivery &delivery : deliveries) {
        messages.append(QJsonObject{{QStringLiteral("id"), delivery.id},
                                    {QStringLiteral("orderId"), delivery.orderId},
                                    {QStringLiteral("delivered"), delivery.delivered},
                                    {QStringLiteral("networkFailure"), delivery.networkFailure},
                                    {QStringLiteral("attempts"), delivery.attempts},
                                    {QStringLiteral("detail"), delivery.detail}});
    }
    console.json({{QStringLiteral("operation"), QStringLiteral("deliver")}, {QStringLiteral("messages"), messages}});

    if (deliveries.isEmpty()) {
        console.line(QStringLiteral("No queued cancellation is pending."));
        return;
    }
    console.line(QStringLiteral("%1  %2  %3  %4  %5")
                     .arg(QStringLiteral("Message"), -7)
                     .arg(QStringLiteral("Order"), -32)
                     .arg(QStringLiteral("Result"), -9)
                     .arg(QStringLiteral("Attempts"), 8)
                     .arg(QStringLiteral("Detail")));
    for (const Delivery &delivery : deliveries) {
        console.line(QStringLiteral("%1  %2  %3  %4  %5")
                         .arg(delivery.id, -7)
                         .arg(delivery.orderId, -32)
                         .arg(delivery.delivered ? QStringLiteral("done") : QStringLiteral("pending"), -9)
                         .arg(delivery.delivered ? QStringLiteral("-") : QString::number(delivery.attempts), 8)
                         .arg(delivery.detail));
    }
}

int QueueSender::exitStatus(const QList<Delivery> &deliveries)
{
    int status = ExitSuccess;
    for (const Delivery &delivery : deliveries) {
        if (delivery.networkFailure)
            return ExitNetworkFailure;
        if (!delivery.delivered)
            status = ExitRefused;
    }
    return status;
}
