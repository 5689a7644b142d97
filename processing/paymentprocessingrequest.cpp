/*
 * Defines how a request starts out and when two requests count as equal, field by field.
 */
#include "processing/paymentprocessingrequest.h"

PaymentProcessingRequest::PaymentProcessingRequest() = default;

// A field added to the class must be added here too, or requests that differ only in it compare
// equal. An unset text equals an empty one, since QString treats null and empty as equal.
bool PaymentProcessingRequest::operator==(const PaymentProcessingRequest &other) const
{
    // documentId is left out on purpose: it takes no part in a request's identity.
    return requestType == other.requestType
        && amount == other.amount
        && sourceAmount == other.sourceAmount
        && isPartOfPayment == other.isPartOfPayment
        && shiftNumber == other.shiftNumber
        && checkNumber == other.checkNumber
        && printWidth == other.printWidth
        && paymentMethod == other.paymentMethod
        && valutCode == other.valutCode
        && merchantId == other.merchantId
        && authorizationCode == other.authorizationCode
        && rrn == other.rrn
        && cardNumber == other.cardNumber
        && hash == other.hash
        && cashCode == other.cashCode
        && dateTime == other.dateTime
        && additionalData == other.additionalData;
}
