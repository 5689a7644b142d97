#ifndef EPAYMENTPROCESSINGINFO_H
#define EPAYMENTPROCESSINGINFO_H

// The texts of the host's scan dialog that a payment system supplies.
class EPaymentProcessingInfo
{
public:
    enum MessageType {
        Title = 0,
        Message = 1,
        Error = 2,
    };
};

#endif // EPAYMENTPROCESSINGINFO_H
