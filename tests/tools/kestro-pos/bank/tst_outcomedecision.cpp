#include "bank/outcomedecision.h"
#include "bank/registryreply.h"

#include <QtTest>

/*
 * What the bank's answers show about a payment or a return whose reply was
 * lost: bank answers in, outcome out, on fixed times. The till sent the
 * request at 09:30:00.700 UTC (12:30:00 in Moscow, whose wall clock the
 * registry writes); "ahead" is how far the bank's clock was measured to run
 * ahead of the till's, "unmeasured" that no answer carried a Date.
 */
Q_DECLARE_METATYPE(OutcomeDecision::Outcome)
Q_DECLARE_METATYPE(OutcomeDecision::Moment)

namespace {

using Outcome = OutcomeDecision::Outcome;

const QString document = QStringLiteral("4242-k3x9q1-1");
constexpr qint64 amount = 1000;
const QDateTime sent(QDate(2026, 1, 15), QTime(9, 30, 0, 700), Qt::UTC);
constexpr qint64 unmeasured = 1 << 30;

QString numberOf(const QString &documentId)
{
    return (documentId + QStringLiteral("_1768469400700")).rightJustified(36, QLatin1Char('0'));
}

// One order of the registry, paid with kopecks at a Moscow time; no number when number is empty.
QJsonObject entry(const QString &id, const QString &number, qint64 kopecks, const QString &paidAt)
{
    QJsonObject order{{QStringLiteral("orderId"), id},
                      {QStringLiteral("orderState"), QStringLiteral("PAID")},
                      {QStringLiteral("amount"), double(kopecks)}};
    if (!number.isEmpty())
        order.insert(QStringLiteral("partnerOrderNumber"), number);
    if (!paidAt.isEmpty())
        order.insert(QStringLiteral("orderOperationParams"),
                     QJsonObject{{QStringLiteral("orderOperationParam"),
                                  QJsonArray{QJsonObject{{QStringLiteral("operationId"), id + QStringLiteral("-pay")},
                                                         {QStringLiteral("operationType"), QStringLiteral("PAY")},
                                                         {QStringLiteral("operationDateTime"), paidAt},
                                                         {QStringLiteral("operationSum"), double(kopecks)}}}}});
    return order;
}

QJsonObject registry(const QJsonArray &orders, const QString &code = QStringLiteral("000000"))
{
    return QJsonObject{{QStringLiteral("errorCode"), code},
                       {QStringLiteral("registryData"),
                        QJsonObject{{QStringLiteral("orderParams"), QJsonObject{{QStringLiteral("orderParam"), orders}}}}}};
}

// The registry of one piece as RegistryQuery hands it on; an empty reply is a bank that did not answer.
RegistryQuery::Result resultOf(const QJsonObject &reply, qint64 ahead)
{
    RegistryQuery::Result result;
    const RegistryReply registry(reply);
    const RegistryPeriod piece(sent.addSecs(-120), sent.addSecs(120));
    if (reply.isEmpty()) {
        result.networkFailure = true;
        result.errorString = QStringLiteral("scripted silence");
        return result;
    }
    if (!registry.refusal().isEmpty() && !registry.isTruncated()) {
        result.errorString = registry.refusal();
        return result;
    }
    result.ok = true;
    result.orders = registry.orders();
    if (registry.isTruncated())
        result.truncated.append(piece);
    if (!registry.hasRegistry())
        result.unreadable.append(piece);
    if (ahead != unmeasured)
        result.bankAheadSeconds = ahead;
    return result;
}

QJsonObject operation(const QString &type, qint64 kopecks, const QString &time)
{
    return QJsonObject{{QStringLiteral("operation_id"), type.toLower() + QString::number(kopecks) + time},
                       {QStringLiteral("operation_type"), type},
                       {QStringLiteral("operation_sum"), double(kopecks)},
                       {QStringLiteral("operation_date_time"), time},
                       {QStringLiteral("response_code"), QStringLiteral("00")}};
}

// The status of order o1, paid with 70.00 at nine, with the given returns.
QJsonObject status(const QJsonArray &returns, const QString &orderId = QStringLiteral("o1"))
{
    QJsonArray operations{operation(QStringLiteral("PAY"), 7000, QStringLiteral("2026-01-15T09:00:00Z"))};
    for (const QJsonValue &refund : returns)
        operations.append(refund);
    return QJsonObject{{QStringLiteral("error_code"), QStringLiteral("000000")},
                       {QStringLiteral("order_id"), orderId},
                       {QStringLiteral("order_state"), QStringLiteral("REFUNDED")},
                       {QStringLiteral("order_operation_params"), operations}};
}

QJsonObject refund(qint64 kopecks, const QString &time)
{
    return operation(QStringLiteral("REFUND"), kopecks, time);
}

} // namespace

class tst_OutcomeDecision : public QObject
{
    Q_OBJECT

private slots:
    void payment_data();
    void payment();
    void lostReturn_data();
    void lostReturn();
    void namesDocument_data();
    void namesDocument();
    void momentOf_data();
    void momentOf();
};

void tst_OutcomeDecision::payment_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<qint64>("ahead");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("askAgain");
    QTest::addColumn<QStringList>("orders");

    const QString mine = numberOf(document);
    const QString justAfter = QStringLiteral("2026-01-15T12:30:01Z");
    QTest::newRow("nothing paid") << registry({}) << qint64(0) << Outcome::NotMade << false << QStringList();
    QTest::newRow("paid once") << registry({entry("o1", mine, amount, justAfter)}) << qint64(0) << Outcome::Made << false
                               << QStringList{"o1"};
    QTest::newRow("paid once, beside a payment of the amount under another number")
        << registry({entry("o0", "c0ffee", amount, "2026-01-15T12:29:40Z"), entry("o1", mine, amount, justAfter)})
        << qint64(0) << Outcome::Made << false << QStringList{"o1"};
    QTest::newRow("paid once, the bank's clock 200 s behind")
        << registry({entry("o1", mine, amount, "2026-01-15T12:26:41Z")}) << qint64(-200) << Outcome::Made << false
        << QStringList{"o1"};
    QTest::newRow("paid once, clocks not compared, a minute early by the bank's")
        << registry({entry("o1", mine, amount, "2026-01-15T12:29:00Z")}) << unmeasured << Outcome::Made << false
        << QStringList{"o1"};
    QTest::newRow("only a payment of the amount under another number")
        << registry({entry("o0", "c0ffee", amount, justAfter)}) << qint64(0) << Outcome::NotMade << false << QStringList();
    QTest::newRow("only the same document number of a run in another PID namespace")
        << registry({entry("o0", numberOf("4242-zz01ab-1"), 3000, justAfter)}) << qint64(0) << Outcome::NotMade << false
        << QStringList();
    QTest::newRow("this payment's number with another amount")
        << registry({entry("o1", mine, 3000, justAfter)}) << qint64(0) << Outcome::Ambiguous << false << QStringList{"o1"};
    QTest::newRow("this payment's number paid a minute before the request")
        << registry({entry("o1", mine, amount, "2026-01-15T12:29:00Z")}) << qint64(0) << Outcome::Ambiguous << false
        << QStringList{"o1"};
    QTest::newRow("this payment's number paid at a time that is none")
        << registry({entry("o1", mine, amount, "soon")}) << qint64(0) << Outcome::Ambiguous << false << QStringList{"o1"};
    QTest::newRow("two paid orders of this payment")
        << registry({entry("o1", mine, amount, justAfter), entry("o2", mine, amount, "2026-01-15T12:30:02Z")})
        << qint64(0) << Outcome::Ambiguous << false << QStringList{"o1", "o2"};
    QTest::newRow("this payment's order without a payment operation")
        << registry({entry("o1", mine, amount, QString())}) << qint64(0) << Outcome::Unknown << false << QStringList();
    QTest::newRow("an order whose number is not read")
        << registry({entry("o1", QString(), amount, justAfter)}) << qint64(0) << Outcome::Unknown << false
        << QStringList();
    QTest::newRow("registry cut by the bank")
        << registry({entry("o0", "c0ffee", amount, justAfter)}, "180000") << qint64(0) << Outcome::Unknown << false
        << QStringList();
    QTest::newRow("success without a registry") << QJsonObject{{"errorCode", "000000"}} << qint64(0) << Outcome::Unknown
                                                << false << QStringList();
    QTest::newRow("registry without the bank's code")
        << QJsonObject{{"registryData", QJsonObject{{"orderParams", QJsonObject{{"orderParam", QJsonArray()}}}}}}
        << qint64(0) << Outcome::Unknown << false << QStringList();
    QTest::newRow("registry refused") << QJsonObject{{"errorCode", "170000"}, {"errorDescription", "too long"}}
                                      << qint64(0) << Outcome::Unknown << false << QStringList();
    QTest::newRow("bank silent") << QJsonObject() << qint64(0) << Outcome::Unknown << true << QStringList();
}

void tst_OutcomeDecision::payment()
{
    QFETCH(QJsonObject, reply);
    QFETCH(qint64, ahead);
    QFETCH(Outcome, outcome);
    QFETCH(bool, askAgain);
    QFETCH(QStringList, orders);

    OutcomeDecision::Request request;
    request.documentId = document;
    request.amount = amount;
    request.sent = sent;
    const OutcomeDecision decision = OutcomeDecision::ofPayment(request, resultOf(reply, ahead));
    QCOMPARE(decision.outcome, outcome);
    QCOMPARE(decision.askAgain, askAgain);
    QStringList ids;
    for (const BankOrder &order : decision.orders)
        ids.append(order.orderId);
    QCOMPARE(ids, orders);
    QVERIFY(!decision.reason.isEmpty());
}

void tst_OutcomeDecision::lostReturn_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("ahead");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("askAgain");

    const QString justAfter = QStringLiteral("2026-01-15T09:30:01Z");
    const QJsonObject returned = status({refund(amount, justAfter)});
    QTest::newRow("nothing returned yet") << status({}) << true << qint64(0) << Outcome::Unknown << true;
    QTest::newRow("returned after the request") << returned << true << qint64(0) << Outcome::Made << false;
    QTest::newRow("returned after the request, Moscow offset")
        << status({refund(amount, "2026-01-15T12:30:01+03:00")}) << true << qint64(0) << Outcome::Made << false;
    QTest::newRow("reversed after the request")
        << status({operation("REVERSE", amount, justAfter)}) << true << qint64(0) << Outcome::Made << false;
    QTest::newRow("returned after the request beside an earlier return of the amount")
        << status({refund(amount, "2026-01-15T09:20:00Z"), refund(amount, justAfter)}) << true << qint64(0)
        << Outcome::Made << false;
    QTest::newRow("only a return of another amount after the request")
        << status({refund(500, justAfter)}) << true << qint64(0) << Outcome::Unknown << true;
    QTest::newRow("only an earlier return of the amount, the bank's clock 60 s ahead")
        << status({refund(amount, "2026-01-15T09:30:55Z")}) << true << qint64(60) << Outcome::Unknown << true;
    QTest::newRow("returned after the request, the bank's clock 200 s behind")
        << status({refund(amount, "2026-01-15T09:26:41Z")}) << true << qint64(-200) << Outcome::Made << false;
    QTest::newRow("a return of the amount without a zone")
        << status({refund(amount, "2026-01-15T09:30:01")}) << true << qint64(0) << Outcome::Ambiguous << false;
    QTest::newRow("a return of the amount within the margin of clocks not compared")
        << status({refund(amount, "2026-01-15T09:29:30Z")}) << true << unmeasured << Outcome::Ambiguous << false;
    QTest::newRow("a return without its amount after the request")
        << status({QJsonObject{{"operation_type", "REFUND"}, {"operation_date_time", justAfter}}}) << true << qint64(0)
        << Outcome::Ambiguous << false;
    QTest::newRow("two returns of the amount after the request")
        << status({refund(amount, justAfter), refund(amount, "2026-01-15T09:30:02Z")}) << true << qint64(0)
        << Outcome::Ambiguous << false;
    QTest::newRow("refusal that echoes the order with the return") << returned << false << qint64(0) << Outcome::Unknown
                                                                   << false;
    QTest::newRow("status of another order") << status({refund(amount, justAfter)}, "o2") << true << qint64(0)
                                             << Outcome::Unknown << false;
    QTest::newRow("status without a payment")
        << QJsonObject{{"error_code", "000000"}, {"order_id", "o1"}, {"order_state", "REFUNDED"},
                       {"order_operation_params", QJsonArray{refund(amount, justAfter)}}}
        << true << qint64(0) << Outcome::Unknown << false;
    QTest::newRow("bank silent") << QJsonObject() << false << qint64(0) << Outcome::Unknown << true;
}

void tst_OutcomeDecision::lostReturn()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, ok);
    QFETCH(qint64, ahead);
    QFETCH(Outcome, outcome);
    QFETCH(bool, askAgain);

    QueuedExchange::Reply answer;
    answer.ok = ok;
    answer.networkFailure = reply.isEmpty();
    answer.errorString = ok ? QString() : QStringLiteral("scripted failure");
    answer.body = reply;
    answer.received = sent.addSecs(3);
    if (ahead != unmeasured)
        answer.date = answer.received.addSecs(ahead).toString(Qt::RFC2822Date).toLatin1();
    OutcomeDecision::Request request;
    request.orderId = QStringLiteral("o1");
    request.amount = amount;
    request.sent = sent;
    const OutcomeDecision decision = OutcomeDecision::ofReturn(request, answer);
    QCOMPARE(decision.outcome, outcome);
    QCOMPARE(decision.askAgain, askAgain);
    QVERIFY(!decision.reason.isEmpty());
}

void tst_OutcomeDecision::namesDocument_data()
{
    QTest::addColumn<QString>("orderNumber");
    QTest::addColumn<QString>("documentId");
    QTest::addColumn<bool>("names");

    QTest::newRow("padded") << "00000000000004242-7_1766088000123" << "4242-7" << true;
    QTest::newRow("unpadded") << "4242-7_1766088000123" << "4242-7" << true;
    QTest::newRow("another document of the process") << "0000000000004242-17_1766088000123" << "4242-7" << false;
    QTest::newRow("another process") << "00000000000014242-7_1766088000123" << "4242-7" << false;
    QTest::newRow("another run of the process id") << numberOf("4242-zz01ab-1") << document << false;
    QTest::newRow("no milliseconds") << "00000000000004242-7_" << "4242-7" << false;
    QTest::newRow("pattern characters in the document") << "0000000000000042.7_1766088000123" << "42+7" << false;
    QTest::newRow("no document") << "0000000000000000_1766088000123" << "" << false;
}

void tst_OutcomeDecision::namesDocument()
{
    QFETCH(QString, orderNumber);
    QFETCH(QString, documentId);
    QFETCH(bool, names);

    QCOMPARE(OutcomeDecision::namesDocument(orderNumber, documentId), names);
}

void tst_OutcomeDecision::momentOf_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<qint64>("ahead");
    QTest::addColumn<OutcomeDecision::Moment>("moment");

    using Moment = OutcomeDecision::Moment;
    QTest::newRow("same second") << "2026-01-15T09:30:00Z" << qint64(0) << Moment::After;
    QTest::newRow("later, Moscow offset") << "2026-01-15T12:30:05+03:00" << qint64(0) << Moment::After;
    QTest::newRow("within the reading's tolerance") << "2026-01-15T09:29:58Z" << qint64(0) << Moment::After;
    QTest::newRow("beyond the reading's tolerance") << "2026-01-15T09:29:57Z" << qint64(0) << Moment::Before;
    QTest::newRow("later by the till's clock, earlier by the bank's ahead")
        << "2026-01-15T09:30:30Z" << qint64(60) << Moment::Before;
    QTest::newRow("earlier by the till's clock, later by the bank's behind")
        << "2026-01-15T09:27:00Z" << qint64(-200) << Moment::After;
    QTest::newRow("unmeasured, beyond the margin after") << "2026-01-15T09:32:00Z" << unmeasured << Moment::After;
    QTest::newRow("unmeasured, a second before") << "2026-01-15T09:29:59Z" << unmeasured << Moment::Around;
    QTest::newRow("unmeasured, a minute after") << "2026-01-15T09:31:00Z" << unmeasured << Moment::Around;
    QTest::newRow("unmeasured, two minutes before") << "2026-01-15T09:28:00Z" << unmeasured << Moment::Around;
    QTest::newRow("unmeasured, earlier") << "2026-01-15T09:27:59Z" << unmeasured << Moment::Before;
    QTest::newRow("not a time") << "вчера" << qint64(0) << Moment::Unknown;
    QTest::newRow("missing") << "" << qint64(0) << Moment::Unknown;
}

void tst_OutcomeDecision::momentOf()
{
    QFETCH(QString, time);
    QFETCH(qint64, ahead);
    QFETCH(OutcomeDecision::Moment, moment);

    const std::optional<qint64> measured = ahead == unmeasured ? std::nullopt : std::optional<qint64>(ahead);
    QCOMPARE(OutcomeDecision::momentOf(QDateTime::fromString(time, Qt::ISODate), sent, measured), moment);
}

QTEST_APPLESS_MAIN(tst_OutcomeDecision)

#include "tst_outcomedecision.moc"
