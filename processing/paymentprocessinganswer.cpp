#include "processing/paymentprocessinganswer.h"

PaymentProcessingAnswer::PaymentProcessingAnswer() = default;

PaymentProcessingAnswer::~PaymentProcessingAnswer() = default;

bool PaymentProcessingAnswer::operator==(const PaymentProcessingAnswer &other) const
{
    // qrCode and terminalId are left out on purpose. The amounts compare
    // exactly, so an answer whose amount is not a number matches nothing.
    return code == other.code
        && message == other.message
        && status == other.status
        && printImages == other.printImages
        && terminalNumber == other.terminalNumber
        && cardType == other.cardType
        && cardNumber == other.cardNumber
        && authorizationCode == other.authorizationCode
        && rrn == other.rrn
        && sum == other.sum
        && posName == other.posName
        && balance == other.balance
        && discCardNumber == other.discCardNumber
        && loyaltyCards == other.loyaltyCards
        && hashedCardNumber == other.hashedCardNumber
        && cardMark == other.cardMark
        && paymentMethod == other.paymentMethod
        && additionalInfo == other.additionalInfo
        && additionalData == other.additionalData;
}
