#ifndef DODAVAV3_H
#define DODAVAV3_H

#include "processing/basicpaymentprocessing.h"

#include <QSharedPointer>
#include <QString>

class Interface;
class RequestResult;

namespace Log4Qt {
class Logger;
}

/*
 * The payment processor of the bank's "Плати QR" service. Each host operation
 * becomes one or two calls of the bank API client, each client result becomes
 * the host's answer, and each operation leaves one line in the log. Operations
 * the service does not offer keep the base's unavailable answers.
 *
 * A payment's reference handed to the host is the composite identifier of
 * getRRN(); the host gives it back for a cancellation or a return.
 */
class DodavAV3 : public BasicPaymentProcessing
{
    Q_DISABLE_COPY(DodavAV3)

public:
    DodavAV3();
    ~DodavAV3() override;

    void init() override;
    PaymentProcessingAnswer payment(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer cancel(const PaymentProcessingRequest &request) override;
    QMap<EPaymentProcessingInfo::MessageType, tr::Tr> getMessageInfo() const override;
    QString getDialogImagePath() const override;
    PaymentProcessingAnswer demandQRCode(const PaymentProcessingRequest &request) override;
    PaymentProcessingAnswer getPaymentByQRCodeStatus(const QString &orderId) override;
    int getWaitPaymentByQRCodeDuration() const override;
    int getStatusRequestsInterval() const override;
    void cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) override;

    QString getRRN(const RequestResult &result) const;

protected:
    QSharedPointer<Interface> interface;
    QString processingName;
    QString terminalIdKey;
    bool sbpMode = false;
    Log4Qt::Logger *logger = nullptr;
};

#endif // DODAVAV3_H
