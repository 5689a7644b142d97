#include "bank/registryperiod.h"

#include "interface/bankapi.h"

#include <QLocale>
#include <QTime>

#include <algorithm>

namespace {

// Moscow keeps UTC+3 all year.
constexpr int moscowOffsetSeconds = 3 * 3600;

const QString dateFormat = QStringLiteral("yyyy-MM-dd");
const QStringList dateTimeFormats = {QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"), QStringLiteral("yyyy-MM-dd'T'HH:mm"),
                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm")};

// A date alone stands for its first second as FROM and its last as TO.
std::optional<QDateTime> localTime(const QString &text, bool endOfDay)
{
    const QDate date = QDate::fromString(text, dateFormat);
    if (date.isValid()) {
        const QDateTime moment(date, endOfDay ? QTime(23, 59, 59) : QTime(0, 0), Qt::LocalTime);
        return moment.isValid() ? std::optional<QDateTime>(moment) : std::nullopt;
    }
    for (const QString &format : dateTimeFormats) {
        // A local time that the clock skips at a daylight saving change is not valid either.
        const QDateTime moment = QDateTime::fromString(text, format);
        if (moment.isValid())
            return moment;
    }
    return std::nullopt;
}

} // namespace

RegistryPeriod::RegistryPeriod(const QDateTime &start, const QDateTime &end)
    : m_start(start.toUTC()), m_end(end.toUTC())
{
}

std::optional<RegistryPeriod> RegistryPeriod::parse(const QString &from, const QString &to, QString *errorString)
{
    const std::optional<QDateTime> start = localTime(from, false);
    const std::optional<QDateTime> end = localTime(to, true);
    const QString expected = QStringLiteral("a local date (yyyy-MM-dd) or date and time (yyyy-MM-ddThh:mm[:ss])");
    if (!start) {
        *errorString = QStringLiteral("FROM must be %1").arg(expected);
        return std::nullopt;
    }
    if (!end) {
        *errorString = QStringLiteral("TO must be %1").arg(expected);
        return std::nullopt;
    }
    if (*end < *start) {
        *errorString = QStringLiteral("TO is before FROM");
        return std::nullopt;
    }
    return RegistryPeriod(*start, *end);
}

QList<RegistryPeriod> RegistryPeriod::split(qint64 longest) const
{
    QList<RegistryPeriod> pieces;
    QDateTime start = m_start;
    for (;;) {
        const QDateTime end = std::min(start.addSecs(longest), m_end);
        pieces.append(RegistryPeriod(start, end));
        if (end >= m_end)
            return pieces;
        start = end.addSecs(1);
    }
}

QList<RegistryPeriod> RegistryPeriod::halves() const
{
    const QDateTime middle = m_start.addSecs(m_start.secsTo(m_end) / 2);
    return {RegistryPeriod(m_start, middle), RegistryPeriod(middle.addSecs(1), m_end)};
}

QString RegistryPeriod::toText() const
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // As the operator writes a period on the command line, in Latin digits.
    const QLocale c = QLocale::c();
    return QStringLiteral("%1 – %2").arg(c.toString(m_start.toLocalTime(), format), c.toString(m_end.toLocalTime(), format));
}

QString RegistryPeriod::bankText(const QDateTime &moment)
{
    // The bank reads Latin digits whatever the till's locale writes.
    return QLocale::c().toString(moment.toOffsetFromUtc(moscowOffsetSeconds), BankApi::timeFormat);
}

QDateTime RegistryPeriod::fromBankText(const QString &text)
{
    QDateTime moment = QLocale::c().toDateTime(text, BankApi::timeFormat);
    // The "Z" notwithstanding, the clock on the wall in Moscow.
    moment.setOffsetFromUtc(moscowOffsetSeconds);
    return moment;
}
