#ifndef PROCESSINGOPTION_H
#define PROCESSINGOPTION_H

namespace processing {

// Options of the second kind: plain values that a payment system keeps in a set.
enum Option {
    UseOwnSlip = 1,
    OfflineCancel = 2,
    RoundAmounts = 3,
    SkipTotalsOnShiftClose = 4,
};

} // namespace processing

#endif // PROCESSINGOPTION_H
