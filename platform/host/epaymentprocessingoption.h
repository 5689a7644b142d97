#ifndef EPAYMENTPROCESSINGOPTION_H
#define EPAYMENTPROCESSINGOPTION_H

#include <QFlags>

/*
 * Capability bits that a payment system announces to the host after init.
 * One value passed to setOption may hold several bits.
 */
class EPaymentProcessingOption
{
public:
    enum Option {
        NoOption = 0x0000,
        PrintSlip = 0x0001,
        PrintSlipCopy = 0x0002,
        HashedCardNumber = 0x0004,
        ConfirmByCashier = 0x0008,
        ScanCustomerQrCode = 0x0010,
        ManualCardEntry = 0x0020,
        PartialReturn = 0x0040,
        ReturnWithoutPayment = 0x0080,
        ShowMerchantQrCode = 0x0100,
        PinPadQrCode = 0x0200,
        PollPaymentStatus = 0x0400,
        InterruptPayment = 0x0800,
        CancelInQueue = 0x1000,
        TestConnection = 0x2000,
        QrCodePayment = 0x4000,
    };
    Q_DECLARE_FLAGS(Options, Option)
};

Q_DECLARE_OPERATORS_FOR_FLAGS(EPaymentProcessingOption::Options)

#endif // EPAYMENTPROCESSINGOPTION_H
