/*
 * Joins name, parameters in their order, then options in square brackets, into the one-line usage
 * that the help texts print.
 */
#include "command.h"

QString Command::synopsis() const
{
    QStringList words{name()};
    words += parameters();
    for (const Option &option : options())
        words.append(option.valueName.isEmpty() ? QStringLiteral("[%1]").arg(option.name)
                                                : QStringLiteral("[%1 %2]").arg(option.name, option.valueName));
    return words.join(QLatin1Char(' '));
}
