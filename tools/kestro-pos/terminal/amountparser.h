#ifndef AMOUNTPARSER_H
#define AMOUNTPARSER_H

#include <QString>

/*
 * Amounts as the cashier types them, in currency units with at most two
 * decimals ("123.45"), and back. The conversion to kopecks works on the digits
 * alone, so no amount is ever rounded through a floating-point number.
 */
class AmountParser
{
public:
    // Kopecks of a positive amount that fits the host's int; false with a reason otherwise.
    static bool parse(const QString &text, int *kopecks, QString *errorString);
    // "123.45" for 12345, "0.05" for 5, "-2.50" for -250.
    static QString toText(qint64 kopecks);
};

#endif // AMOUNTPARSER_H
