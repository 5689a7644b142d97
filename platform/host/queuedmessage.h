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
    // When it was marked delivered; invalid while pending and for messages stored before the time was kept.
    QDateTime delivered;
    // What the sender wrote down just before it sent the request that changes money, and when.
    QByteArray sendingNote;
    QDateTime sendingSince;
    // The stored descriptor cannot be read back; the other fields are still the stored ones.
    bool damaged = false;
};

#endif // QUEUEDMESSAGE_H
