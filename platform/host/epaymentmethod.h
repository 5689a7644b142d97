#ifndef EPAYMENTMETHOD_H
#define EPAYMENTMETHOD_H

// How a payment was made, as the host records it on the receipt.
enum EPaymentMethod {
    NoPaymentMethod = 0,
    CardPayment = 1,
    QrPayment = 2,
    CertificatePayment = 3,
};

#endif // EPAYMENTMETHOD_H
