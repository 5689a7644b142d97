#ifndef REGISTRYPERIOD_H
#define REGISTRYPERIOD_H

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/*
 * A period of order creation times for the bank's registry, whole seconds,
 * both ends included. The bank reads its ends as Moscow time and refuses a
 * period longer than three days, so a longer one is asked for in pieces that
 * follow each other without a gap or an overlap; a piece the bank may have
 * cut is asked for again in halves.
 */
class RegistryPeriod
{
public:
    // The longest period the bank accepts.
    static constexpr qint64 longestSeconds = 3 * 24 * 3600;

    RegistryPeriod(const QDateTime &start, const QDateTime &end);

    // The cashier's FROM and TO in local time: "yyyy-MM-dd" (a whole day) or "yyyy-MM-ddThh:mm[:ss]".
    static std::optional<RegistryPeriod> parse(const QString &from, const QString &to, QString *errorString);

    QDateTime start() const { return m_start; }
    QDateTime end() const { return m_end; }

    QList<RegistryPeriod> split(qint64 longest = longestSeconds) const;
    bool canHalve() const { return m_start < m_end; }
    // Its length, both ends included.
    qint64 seconds() const { return m_start.secsTo(m_end) + 1; }
    QList<RegistryPeriod> halves() const;

    // "yyyy-MM-ddThh:mm:ssZ" in Moscow time, as the bank's startPeriod and endPeriod.
    QString bankStart() const { return bankText(m_start); }
    QString bankEnd() const { return bankText(m_end); }
    // For people: local time, "yyyy-MM-dd hh:mm:ss – yyyy-MM-dd hh:mm:ss".
    QString toText() const;

    static QString bankText(const QDateTime &moment);
    // A time the registry writes the same way (its order and operation times); invalid for any other text.
    static QDateTime fromBankText(const QString &text);

private:
    QDateTime m_start;
    QDateTime m_end;
};

#endif // REGISTRYPERIOD_H
