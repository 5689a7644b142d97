#ifndef HOSTREQUEST_H
#define HOSTREQUEST_H

#include "processing/paymentprocessingrequest.h"

#include <QDateTime>
#include <QString>

// A request as the host builds it for one cashier action, each under a document number of its own.
inline PaymentProcessingRequest hostRequest(int type, int amount, const QString &rrn, const QString &payload)
{
    static int documents = 0;
    PaymentProcessingRequest request;
    request.setRequestType(type);
    request.setAmount(amount);
    request.setRrn(rrn);
    request.setCardNumber(payload);
    request.setDocumentId(QString::number(++documents));
    request.setDateTime(QDateTime::currentDateTime());
    return request;
}

#endif // HOSTREQUEST_H
