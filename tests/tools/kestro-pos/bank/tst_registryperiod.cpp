#include "bank/registryperiod.h"
#include "scopedenvironment.h"

#include <QtTest>

#include <time.h>

/*
 * Periods of the registry: the cashier's local dates and times, the bank's
 * Moscow-time texts, and the pieces of at most three days that cover a
 * longer period second by second.
 */
class tst_RegistryPeriod : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void split_data();
    void split();
    void halves_data();
    void halves();

private:
    QScopedPointer<ScopedEnvironment> m_zone;
};

namespace {

constexpr qint64 day = 24 * 3600;

// Local time of these tests: Central Europe, UTC+1 in winter and UTC+2 in summer.
const QByteArray zone = QByteArrayLiteral("CET-1CEST,M3.5.0,M10.5.0/3");

QDateTime utc(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

} // namespace

void tst_RegistryPeriod::initTestCase()
{
    m_zone.reset(new ScopedEnvironment("TZ", zone));
    tzset();
}

void tst_RegistryPeriod::cleanupTestCase()
{
    m_zone.reset();
    tzset();
}

void tst_RegistryPeriod::parse_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("bankStart");
    QTest::addColumn<QString>("bankEnd");

    QTest::newRow("one winter day") << "2026-01-15" << "2026-01-15" << "2026-01-15T02:00:00Z" << "2026-01-16T01:59:59Z";
    QTest::newRow("one summer day") << "2026-07-15" << "2026-07-15" << "2026-07-15T01:00:00Z" << "2026-07-16T00:59:59Z";
    QTest::newRow("minutes") << "2026-01-15T10:30" << "2026-01-15T11:00" << "2026-01-15T12:30:00Z"
                             << "2026-01-15T13:00:00Z";
    QTest::newRow("seconds") << "2026-01-15T10:30:15" << "2026-01-15T10:30:16" << "2026-01-15T12:30:15Z"
                             << "2026-01-15T12:30:16Z";
    QTest::newRow("space instead of T") << "2026-01-15 10:30" << "2026-01-15 10:30:59" << "2026-01-15T12:30:00Z"
                                        << "2026-01-15T12:30:59Z";
    QTest::newRow("one second") << "2026-01-15T10:30:15" << "2026-01-15T10:30:15" << "2026-01-15T12:30:15Z"
                                << "2026-01-15T12:30:15Z";
    QTest::newRow("across the year") << "2025-12-31" << "2026-01-01" << "2025-12-31T02:00:00Z"
                                     << "2026-01-02T01:59:59Z";
    QTest::newRow("across the clock change") << "2026-03-28" << "2026-03-29" << "2026-03-28T02:00:00Z"
                                             << "2026-03-30T00:59:59Z";
}

void tst_RegistryPeriod::parse()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, bankStart);
    QFETCH(QString, bankEnd);

    QString reason;
    const std::optional<RegistryPeriod> period = RegistryPeriod::parse(from, to, &reason);
    QVERIFY2(period, qPrintable(reason));
    QCOMPARE(period->bankStart(), bankStart);
    QCOMPARE(period->bankEnd(), bankEnd);
}

void tst_RegistryPeriod::refused_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason");

    const QString fromExpected =
        QStringLiteral("FROM must be a local date (yyyy-MM-dd) or date and time (yyyy-MM-ddThh:mm[:ss])");
    const QString toExpected =
        QStringLiteral("TO must be a local date (yyyy-MM-dd) or date and time (yyyy-MM-ddThh:mm[:ss])");
    QTest::newRow("TO before FROM") << "2026-01-16" << "2026-01-15" << "TO is before FROM";
    QTest::newRow("TO a second before FROM") << "2026-01-15T10:00:01" << "2026-01-15T10:00" << "TO is before FROM";
    QTest::newRow("no such month") << "2026-13-01" << "2026-01-15" << fromExpected;
    QTest::newRow("no such day") << "2026-01-15" << "2026-02-30" << toExpected;
    QTest::newRow("day first") << "15.01.2026" << "2026-01-15" << fromExpected;
    QTest::newRow("with a zone") << "2026-01-15T10:00:00Z" << "2026-01-15" << fromExpected;
    QTest::newRow("hour alone") << "2026-01-15T10" << "2026-01-15" << fromExpected;
    QTest::newRow("trailing text") << "2026-01-15" << "2026-01-15; rm -rf /" << toExpected;
    QTest::newRow("skipped by the clock change") << "2026-03-29T02:30" << "2026-03-29T04:00" << fromExpected;
}

void tst_RegistryPeriod::refused()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, reason);

    QString errorString;
    QVERIFY(!RegistryPeriod::parse(from, to, &errorString));
    QCOMPARE(errorString, reason);
}

void tst_RegistryPeriod::split_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QList<qint64>>("pieceStarts");

    const QDateTime start = utc(QStringLiteral("2026-01-15T00:00:00"));
    QTest::newRow("one second") << start << qint64(0) << QList<qint64>{0};
    QTest::newRow("a day") << start << day - 1 << QList<qint64>{0};
    QTest::newRow("exactly three days") << start << 3 * day << QList<qint64>{0};
    QTest::newRow("three days and a second") << start << 3 * day + 1 << QList<qint64>{0, 3 * day + 1};
    QTest::newRow("a week of days") << start << 7 * day - 1 << QList<qint64>{0, 3 * day + 1, 6 * day + 2};
    QTest::newRow("a month") << start << 31 * day - 1
                             << QList<qint64>{0,          3 * day + 1,  6 * day + 2,  9 * day + 3,
                                              12 * day + 4, 15 * day + 5, 18 * day + 6, 21 * day + 7,
                                              24 * day + 8, 27 * day + 9, 30 * day + 10};
}

void tst_RegistryPeriod::split()
{
    QFETCH(QDateTime, start);
    QFETCH(qint64, seconds);
    QFETCH(QList<qint64>, pieceStarts);

    const RegistryPeriod period(start, start.addSecs(seconds));
    const QList<RegistryPeriod> pieces = period.split();
    QList<qint64> starts;
    for (int i = 0; i < pieces.size(); ++i) {
        starts.append(start.secsTo(pieces.at(i).start()));
        QVERIFY(pieces.at(i).start().secsTo(pieces.at(i).end()) <= RegistryPeriod::longestSeconds);
        const QDateTime next = i + 1 < pieces.size() ? pieces.at(i + 1).start() : period.end().addSecs(1);
        QCOMPARE(pieces.at(i).end().addSecs(1), next);
    }
    QCOMPARE(starts, pieceStarts);
}

void tst_RegistryPeriod::halves_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("firstEnd");

    QTest::newRow("two seconds") << qint64(1) << qint64(0);
    QTest::newRow("three seconds") << qint64(2) << qint64(1);
    QTest::newRow("an hour") << qint64(3599) << qint64(1799);
    QTest::newRow("three days") << 3 * day << qint64(3 * day / 2);
}

void tst_RegistryPeriod::halves()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, firstEnd);

    const QDateTime start = utc(QStringLiteral("2026-01-15T00:00:00"));
    const RegistryPeriod period(start, start.addSecs(seconds));
    QVERIFY(period.canHalve());
    const QList<RegistryPeriod> halves = period.halves();
    QCOMPARE(halves.size(), 2);
    QCOMPARE(halves.at(0).start(), period.start());
    QCOMPARE(start.secsTo(halves.at(0).end()), firstEnd);
    QCOMPARE(halves.at(1).start(), halves.at(0).end().addSecs(1));
    QCOMPARE(halves.at(1).end(), period.end());
    QVERIFY(!RegistryPeriod(start, start).canHalve());
}

QTEST_APPLESS_MAIN(tst_RegistryPeriod)

#include "tst_registryperiod.moc"
