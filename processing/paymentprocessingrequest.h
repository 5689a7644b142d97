/*
 * Carries one request as plain values, written through setters and read through getters that
 * return by value. A setter checks nothing and touches only its own field, so the order of calls
 * is free and a senseless combination goes unnoticed here. Inequality is the negation of ==, so
 * the two cannot disagree.
 */
#ifndef PAYMENTPROCESSINGREQUEST_H
#define PAYMENTPROCESSINGREQUEST_H

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>

/*
 * What the host asks a payment system to do: the kind of operation, the
 * amount in kopecks and the document it belongs to. The host builds it; a
 * payment system only reads it.
 */
class PaymentProcessingRequest
{
public:
    enum Type {
        Undefined = 0,
        Payment = 1,
        Cancel = 2,
        Return = 3,
        Change = 4,
        Balance = 5,
    };

    PaymentProcessingRequest();

    int getRequestType() const { return requestType; }
    // Takes an int, not a Type, so a number outside the enum is stored as it is and readers must
    // expect one.
    void setRequestType(int type) { requestType = type; }
    int getAmount() const { return amount; }
    void setAmount(int value) { amount = value; }
    int getSourceAmount() const { return sourceAmount; }
    void setSourceAmount(int value) { sourceAmount = value; }
    QString getMerchantId() const { return merchantId; }
    void setMerchantId(const QString &value) { merchantId = value; }
    QString getAuthorizationCode() const { return authorizationCode; }
    void setAuthorizationCode(const QString &value) { authorizationCode = value; }
    QString getRrn() const { return rrn; }
    void setRrn(const QString &value) { rrn = value; }
    QString getCardNumber() const { return cardNumber; }
    // The kill trials put a buyer's QR payload here before calling payment, so the text need not
    // be a card number.
    void setCardNumber(const QString &value) { cardNumber = value; }
    QString getHash() const { return hash; }
    void setHash(const QString &value) { hash = value; }
    bool getIsPartOfPayment() const { return isPartOfPayment; }
    void setIsPartOfPayment(bool value) { isPartOfPayment = value; }
    QString getCashCode() const { return cashCode; }
    void setCashCode(const QString &value) { cashCode = value; }
    int getShiftNumber() const { return shiftNumber; }
    void setShiftNumber(int value) { shiftNumber = value; }
    int getCheckNumber() const { return checkNumber; }
    void setCheckNumber(int value) { checkNumber = value; }
    QDateTime getDateTime() const { return dateTime; }
    void setDateTime(const QDateTime &value) { dateTime = value; }
    // Returns a copy: inserting into it leaves the request unchanged until the map goes back
    // through setAdditionalData.
    QMap<QString, QVariant> getAdditionalData() const { return additionalData; }
    void setAdditionalData(const QMap<QString, QVariant> &value) { additionalData = value; }
    int getPrintWidth() const { return printWidth; }
    void setPrintWidth(int value) { printWidth = value; }
    int getPaymentMethod() const { return paymentMethod; }
    void setPaymentMethod(int value) { paymentMethod = value; }
    int getValutCode() const { return valutCode; }
    void setValutCode(int value) { valutCode = value; }
    QString getDocumentId() const { return documentId; }
    void setDocumentId(const QString &value) { documentId = value; }

    bool operator==(const PaymentProcessingRequest &other) const;
    bool operator!=(const PaymentProcessingRequest &other) const { return !(*this == other); }

private:
    // Without the initialisers the numbers and the flag would start out indeterminate; 0 here
    // equals Undefined.
    int requestType = 0;
    // A sum of 12.50 is held as 1250; a 32-bit int ends at 2147483647, which is 21474836.47.
    int amount = 0;
    int sourceAmount = 0;
    QString merchantId;
    QString authorizationCode;
    QString rrn;
    QString cardNumber;
    QString hash;
    bool isPartOfPayment = false;
    QString cashCode;
    int shiftNumber = 0;
    int checkNumber = 0;
    // Invalid until set, and compared by ==, so the same payment stamped at two moments gives
    // unequal requests.
    QDateTime dateTime;
    QMap<QString, QVariant> additionalData;
    int printWidth = 0;
    int paymentMethod = 0;
    int valutCode = 0;
    // Code that must tell two documents apart has to compare this itself.
    QString documentId;
};

#endif // PAYMENTPROCESSINGREQUEST_H
