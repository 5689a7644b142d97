/*
 * Turns typed text into kopecks and back with integer arithmetic alone, refusing malformed, zero
 * and oversized amounts before the caller's value is touched.
 */
#include "terminal/amountparser.h"

#include <QRegularExpression>

#include <limits>

bool AmountParser::parse(const QString &text, int *kopecks, QString *errorString)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        *errorString = QStringLiteral("bad amount \"%1\": write it in currency units with at most two decimals, "
                                      "for example 123.45")
                           .arg(text);
        return false;
    }

    const QString units = match.captured(1);
    // Padding on the right makes a lone decimal count as tens: "1.5" gives "1" and "50", so 150,
    // and "7" gives 700.
    const QString cents = match.captured(2).leftJustified(2, QLatin1Char('0'));
    const qint64 limit = std::numeric_limits<int>::max();
    qint64 value = 0;
    for (const QChar digit : units + cents) {
        value = value * 10 + digit.digitValue();
        // Checking after each digit stops a very long number before the 64-bit value could
        // overflow.
        if (value > limit) {
            *errorString = QStringLiteral("amount \"%1\" is too large: at most %2").arg(text, toText(limit));
            return false;
        }
    }
    if (value == 0) {
        *errorString = QStringLiteral("amount \"%1\" is zero: a payment needs a positive amount").arg(text);
        return false;
    }
    *kopecks = static_cast<int>(value);
    return true;
}

QString AmountParser::toText(qint64 kopecks)
{
    // The sign is written separately because -50 / 100 is 0 and would lose it; -50 gives "-0.50".
    const qint64 magnitude = kopecks < 0 ? -kopecks : kopecks;
    return QStringLiteral("%1%2.%3")
        .arg(kopecks < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}
