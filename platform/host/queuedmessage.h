#ifndef QUEUEDMESSAGE_H
#define QUEUEDMESSAGE_H

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>

// One message of the host's persistent queue, as the sender reads it back.
struct QueuedMessage
{
    enum State {
        Pending = 0,
        Delivered = 1,
    };

    qint64 id = 0;
    QString processing;
    QMap<QString, QVariant> descriptor;
    QString text;
    State state = Pending;
    int attempts = 0;
    QString lastError;
    QDateTime created;
};

#endif // QUEUEDMESSAGE_H
