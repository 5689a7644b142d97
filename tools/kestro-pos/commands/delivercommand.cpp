#include "delivercommand.h"

#include "dbqueuebroker.h"
#include "queue/queuesender.h"

QString DeliverCommand::summary() const
{
    return QStringLiteral("send the queued cancellations");
}

int DeliverCommand::run(const CommandLine &commandLine, Console &console) const
{
    Q_UNUSED(commandLine)
    DBQueueBroker broker;
    const QList<QueueSender::Delivery> deliveries = QueueSender(broker).deliverPending();
    QueueSender::print(deliveries, console);
    return QueueSender::exitStatus(deliveries);
}
