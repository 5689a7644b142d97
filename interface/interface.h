#ifndef INTERFACE_H
#define INTERFACE_H

#include "interface/orderstate.h"
#include "interface/requestresult.h"
#include "processing/paymentprocessingrequest.h"
#include "tr.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

class RestClient;

namespace Log4Qt {
class Logger;
}

/*
 * The client of the bank's Plati QR REST API: configuration and client
 * certificate, access tokens, order creation and payment, status polling,
 * cancellation and the cancellation handed to the host's queue.
 *
 * Every operation that other code may replace is virtual, and the operations
 * call each other through the virtual table, so that a subclass can stand in
 * for any one exchange.
 */
class Interface : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Interface)

public:
    Interface();
    ~Interface() override;

    virtual void init(const QString &name, bool sbpMode);
    virtual RequestResult payQR(const PaymentProcessingRequest &request) const;
    virtual RequestResult orderCreateQr(const PaymentProcessingRequest &request);
    virtual RequestResult orderCancelQr(const PaymentProcessingRequest &request) const;
    virtual RequestResult getOrderStatus(const QString &orderId) const;
    virtual RequestResult orderPaymentStatusRequestQr(const QString &orderId) const;
    virtual RequestResult getCancelStatus(const QString &orderId, const QString &operationId) const;
    virtual RequestResult getCancelResult(const RequestResult &cancelResult) const;
    // Settles an unsettled cancellation by the order's status: done when it shows the reply's return
    // operation carried out, or the whole payment back for a return of all of it, within the polling
    // time; otherwise the refusal stands.
    virtual RequestResult settleCancelResult(const PaymentProcessingRequest &request,
                                             const RequestResult &cancelResult) const;
    virtual bool isMerchantQr() const;
    virtual int getWaitPaymentByQRCodeDuration() const;
    virtual void cancelPaymentByQRCodeInQueue(const PaymentProcessingRequest &request) const;
    virtual OrderState processOrderParams(const RequestResult &result, const QString &operationId) const;
    virtual RequestResult sendPostRequest(const QString &path, const QString &scope, QJsonObject &body) const;
    virtual RequestResult sendPostRequest(const QString &path, const QByteArray &data,
                                          QHash<QString, QString> &headers) const;
    virtual RequestResult getRequestResult(const QSharedPointer<RestClient> &client) const;
    virtual RequestResult getPaymentDataFromResponse(RequestResult &result) const;
    virtual RequestResult getCancelDataFromResponse(const RequestResult &result) const;
    virtual QString createRqUid() const;
    virtual RequestResult getToken(const QString &scope) const;

    QString getPartnerOrderNumber(const PaymentProcessingRequest &request) const;
    int getIntervalBetweenStatusRequests() const;
    void setIntervalBetweenStatusRequests(int interval);
    QJsonObject getActualPaymentData(const QJsonArray &operations) const;
    int errorCodeFromResponse(const QJsonObject &reply) const;
    tr::Tr getErrorFromResponse(const QJsonObject &reply) const;
    QUrl formUrl(const QString &path) const;
    void formRequestHeaders(QHash<QString, QString> &headers) const;
    void formRequestHeaders(const QString &token, const QString &rqUid, QHash<QString, QString> &headers) const;
    void formRequestData(const QString &rqUid, const QString &rqTm, QJsonObject &body) const;
    void formRequestHeadersAndData(const QString &token, QHash<QString, QString> &headers, QJsonObject &body,
                                   bool withTime) const;
    void formTokenHeaders(QHash<QString, QString> &headers) const;
    QByteArray formTokenData(const QString &scope) const;
    void formTokenRequestForQueue(const QString &scope, QMap<QString, QVariant> &request) const;
    void formRequestForQueue(const QString &path, const QString &orderId, QJsonObject &body,
                             QMap<QString, QVariant> &request) const;

protected:
    bool merchantQr = true;
    QUrl url;
    int timeout = 10;
    QString clientId;
    QString clientSecret;
    QString idQr;
    QString memberId;
    QString tid;
    QString terminalId;
    QString currency;
    int waitPaymentByQRCodeDuration = 60000;
    int getInfoDuration = 60000;
    int getInfoFrequency = 10000;
    int intervalBetweenStatusRequests = 5;
    QString certificatePath;
    QString certificatePassword;
    QString preparedCertificatePath;
    QString preparedCertificatePassword;
    bool sbpMode = false;
    QString partnerOrderNumber;
    Log4Qt::Logger *logger = nullptr;

private:
    void readConfiguration(const QString &name);
    void prepareCertificate();
    void answerAboutOtherOrder(RequestResult &result) const;
    void checkPaidAmount(RequestResult &result, qint64 amount) const;

    // The order that this client created last and its sum, which the payment its status shows must match.
    QString createdOrderId;
    qint64 createdOrderSum = 0;
    // The PEM file that this client made; it holds the merchant's key, so it goes with the client.
    QString ownCertificatePath;
};

#endif // INTERFACE_H
