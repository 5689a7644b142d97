/*
 * Carries the outcome of one operation from a payment system back to the host as a plain value. A
 * payment system creates it, sets the status and fills in the fields that its operation yields;
 * those it leaves alone keep their defaults. The status alone decides between success and failure,
 * and the other fields do not influence one another. Getters return copies, so changing what a
 * getter returned does not alter the answer.
 */
#ifndef PAYMENTPROCESSINGANSWER_H
#define PAYMENTPROCESSINGANSWER_H

#include "cardmark.h"
#include "epaymentmethod.h"
#include "tr.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

/*
 * What a payment system answers to one host operation: success or the kind of
 * failure, a message for the cashier, and the payment's data (authorization
 * code, reference, QR payload). A new answer is a failure with no message.
 */
class PaymentProcessingAnswer
{
public:
    // The numbers are written out, so a name added later does not renumber the existing ones.
    enum Status {
        Success = 0,
        Error = 1,
        Cancelled = 2,
        Timeout = 3,
        NotSupported = 4,
        InProgress = 5,
        Declined = 6,
        // Distinguishes a failed transport from a refusal: DodavAV3 sets it while polling, so that
        // the host goes on asking.
        NetworkError = 7,
    };

    PaymentProcessingAnswer();
    ~PaymentProcessingAnswer();

    int getCode() const { return code; }
    // Leaves the status as it is, so a code other than zero does not by itself make the answer a
    // failure.
    void setCode(int value) { code = value; }
    tr::Tr getMessage() const { return message; }
    void setMessage(const tr::Tr &value) { message = value; }
    Status getStatus() const { return status; }
    void setStatus(Status value) { status = value; }
    // Compares with Success only, so InProgress counts as not successful, just like the real
    // failures.
    bool isSuccess() const { return status == Success; }
    // Knows two outcomes and overwrites whatever was set before; a finer status such as Timeout
    // has to be set after this call.
    void setSuccess(bool ok) { status = ok ? Success : Error; }
    QStringList getPrintImages() const { return printImages; }
    void setPrintImages(const QStringList &value) { printImages = value; }
    int getTerminalNumber() const { return terminalNumber; }
    void setTerminalNumber(int value) { terminalNumber = value; }
    QString getCardType() const { return cardType; }
    void setCardType(const QString &value) { cardType = value; }
    QString getCardNumber() const { return cardNumber; }
    void setCardNumber(const QString &value) { cardNumber = value; }
    QString getAuthorizationCode() const { return authorizationCode; }
    void setAuthorizationCode(const QString &value) { authorizationCode = value; }
    QString getRRN() const { return rrn; }
    void setRRN(const QString &value) { rrn = value; }
    double getSum() const { return sum; }
    void setSum(double value) { sum = value; }
    QString getPosName() const { return posName; }
    void setPosName(const QString &value) { posName = value; }
    double getBalance() const { return balance; }
    void setBalance(double value) { balance = value; }
    QString getDiscCardNumber() const { return discCardNumber; }
    void setDiscCardNumber(const QString &value) { discCardNumber = value; }
    QStringList getLoyaltyCards() const { return loyaltyCards; }
    void setLoyaltyCards(const QStringList &value) { loyaltyCards = value; }
    QString getHashedCardNumber() const { return hashedCardNumber; }
    void setHashedCardNumber(const QString &value) { hashedCardNumber = value; }
    CardMark getCardMark() const { return cardMark; }
    void setCardMark(const CardMark &value) { cardMark = value; }
    QString getQrCode() const { return qrCode; }
    void setQrCode(const QString &value) { qrCode = value; }
    EPaymentMethod getPaymentMethod() const { return paymentMethod; }
    void setPaymentMethod(EPaymentMethod value) { paymentMethod = value; }
    QMap<QString, QVariant> getAdditionalInfo() const { return additionalInfo; }
    void setAdditionalInfo(const QMap<QString, QVariant> &value) { additionalInfo = value; }
    QString getTerminalId() const { return terminalId; }
    void setTerminalId(const QString &value) { terminalId = value; }
    QString getAdditionalData() const { return additionalData; }
    void setAdditionalData(const QString &value) { additionalData = value; }

    // A new field takes part in comparison only once it is added to this operator's definition.
    bool operator==(const PaymentProcessingAnswer &other) const;
    // Defined as the negation, so the two operators cannot disagree.
    bool operator!=(const PaymentProcessingAnswer &other) const { return !(*this == other); }

private:
    // Answers pass to the host by value, so the order and types of these fields are part of the
    // binary layout and must match on both sides.
    int code = 0;
    tr::Tr message;
    // Starts as Error, so an answer returned before anyone sets a status is never taken for a
    // success.
    Status status = Error;
    QStringList printImages;
    int terminalNumber = 0;
    QString cardType;
    QString cardNumber;
    QString authorizationCode;
    // The content depends on the operation: DodavAV3 stores a bare order id when a QR code is
    // demanded and a composite JSON text for a payment.
    QString rrn;
    double sum = 0.0;
    QString posName;
    double balance = 0.0;
    QString discCardNumber;
    QStringList loyaltyCards;
    QString hashedCardNumber;
    CardMark cardMark;
    // The payload of the code to be paid; DodavAV3 fills it only in demandQRCode().
    QString qrCode;
    // Stays at this value in refusals from makeResult(), while DodavAV3 sets QrPayment even on its
    // failures.
    EPaymentMethod paymentMethod = NoPaymentMethod;
    QMap<QString, QVariant> additionalInfo;
    // A text separate from the numeric terminalNumber; setting one does not change the other.
    QString terminalId;
    QString additionalData;
};

#endif // PAYMENTPROCESSINGANSWER_H
