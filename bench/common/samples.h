#ifndef SAMPLES_H
#define SAMPLES_H

#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

/*
 * The figures of one measure over interleaved rounds: the machine's load
 * comes and goes while the rounds run, so each side is given as its minimum
 * and its median over the same rounds, and ratios are of medians.
 */
class Samples
{
public:
    void add(double value) { m_values.push_back(value); }
    bool isEmpty() const { return m_values.empty(); }

    double minimum() const { return m_values.empty() ? 0 : *std::min_element(m_values.begin(), m_values.end()); }

    double median() const
    {
        if (m_values.empty())
            return 0;
        std::vector<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

private:
    std::vector<double> m_values;
};

// "met" or "NOT met" for a figure that must stay at or below its target.
inline QString verdict(double figure, double target)
{
    return figure <= target ? QStringLiteral("met") : QStringLiteral("NOT met");
}

// One line of a comparison: both sides' median and minimum, the ratio of medians and the target, if any.
inline QString comparisonLine(const QString &name, const Samples &ours, const Samples &theirs, double target,
                              const QString &unit = QStringLiteral("ms"))
{
    const double ratio = ours.median() / theirs.median();
    const QString judged = std::isinf(target)
        ? QStringLiteral("no target")
        : QStringLiteral("target <= %1: %2").arg(QString::number(target), verdict(ratio, target));
    return QStringLiteral("  %1 %2 %3 (min %4 / %5)  ratio %6, %7\n")
        .arg(name.leftJustified(46), QString::number(ours.median(), 'f', 3).rightJustified(9),
             QString::number(theirs.median(), 'f', 3).rightJustified(9) + QLatin1Char(' ') + unit,
             QString::number(ours.minimum(), 'f', 3), QString::number(theirs.minimum(), 'f', 3),
             QString::number(ratio, 'f', 3), judged);
}

#endif // SAMPLES_H
