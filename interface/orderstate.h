#ifndef ORDERSTATE_H
#define ORDERSTATE_H

// The states of a bank order or operation, as the bank spells them in its replies.
enum class OrderState {
    Undefined = 0,
    Paid = 1,
    Created = 2,
    Reversed = 3,
    Refunded = 4,
    Revoked = 5,
    Declined = 6,
    Expired = 7,
    Authorized = 8,
    Confirmed = 9,
    OnPayment = 10,
};

#endif // ORDERSTATE_H
