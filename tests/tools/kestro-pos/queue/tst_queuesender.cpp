#include "banksandbox.h"
#include "configroot.h"

#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <signal.h>
#include <unistd.h>

/*
 * kestro-pos deliver as the host's queue sender, against the bank sandbox:
 * the operation each order state calls for, the judgement of odd and hostile
 * replies, a refund whose reply was lost, two senders at once, a broken queue
 * and a stop signal. Payments and queued cancellations are made through the
 * built kestro-pos and plugin, as a till makes them.
 */

namespace {

constexpr int processTimeout = 60000;
// Seconds a queued exchange may take, as the tills are configured.
constexpr int standardTimeout = 5;

const QString binary = QStringLiteral(KESTRO_POS_BINARY);
const QString orderPlaceholder = QStringLiteral("ORDER");

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> json;
};

// Prepares the queue database file before a run; the path it is given.
using QueueDamage = std::function<bool(const QString &)>;
// Makes another name of the queue database and gives it; empty when it cannot.
using QueueName = std::function<QString(const QString &)>;

QJsonObject parsed(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

bool overwrite(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool executeOn(const QString &path, const QString &statement)
{
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        database.setDatabaseName(path);
        done = database.open() && QSqlQuery(database).exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));
    return done;
}

// The one JSON line of a run that is not an error object.
QJsonObject printed(const Run &run)
{
    for (const QJsonObject &line : run.json) {
        if (!line.contains(QLatin1String("error")))
            return line;
    }
    return QJsonObject();
}

int countOf(const QString &path, const QString &statement)
{
    int count = -1;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        database.setDatabaseName(path);
        QSqlQuery query(database);
        if (database.open() && query.exec(statement) && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

} // namespace

Q_DECLARE_METATYPE(QueueDamage)
Q_DECLARE_METATYPE(QueueName)

class tst_QueueSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void operationForEachOrderState_data();
    void operationForEachOrderState();
    void judgesEveryReply_data();
    void judgesEveryReply();
    void reversalLeavesNothingToReturn();
    void refundWhoseReplyWasLostIsSentOnce_data();
    void refundWhoseReplyWasLostIsSentOnce();
    void paymentTheStatusShowsLateIsReturnedOnce();
    void endsWithWhatTheBankHolds_data();
    void endsWithWhatTheBankHolds();
    void twoSendersRefundOnce();
    void everyNameOfTheQueueMeetsTheOneSender_data();
    void everyNameOfTheQueueMeetsTheOneSender();
    void brokenQueueIsAnError_data();
    void brokenQueueIsAnError();
    void sharesOneCertificateAndConnection();
    void removesOldDeliveredMessages();
    void stopsAfterTheCurrentMessage();
    void stopEndsTheExchangeInFlight_data();
    void stopEndsTheExchangeInFlight();
    void logsEachFailedExchangeAndOutcome();
    void listsWaitingMessages();
    void dropsOnlyWhatIsSettled_data();
    void dropsOnlyWhatIsSettled();

private:
    QStringList leftBehind() const;
    bool writeConfiguration(int timeout) const;
    QProcessEnvironment environment() const;
    QProcessEnvironment environmentOn(const QString &queue) const;
    Run run(const QStringList &arguments) const;
    Run runOn(const QString &queue, const QStringList &arguments) const;
    QString paidOrder(int kopecks, QString *reference = nullptr) const;
    QString unpaidOrder() const;
    bool queueCancel(const QString &orderId, int kopecks) const;
    QJsonObject order(const QString &orderId) const;
    int refundsOf(const QString &orderId, qint64 *sum = nullptr) const;
    int requestsTo(const QString &path) const;

    static void finish(QProcess &process, Run *run);
    static QString units(int kopecks);

    QScopedPointer<BankSandbox> m_bank;
    ConfigRoot m_root;
    QTemporaryDir m_temporary;
    QString m_queue;
};

void tst_QueueSender::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_temporary.isValid());
    m_bank.reset(new BankSandbox);
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    QVERIFY(writeConfiguration(standardTimeout));
}

// The processing configuration of the tills; the timeout goes into every request queued after it.
bool tst_QueueSender::writeConfiguration(int timeout) const
{
    return m_root.writeProcessingConfig(QStringLiteral("dedurur"),
                                         {{QStringLiteral("url"), m_bank->url()},
                                          {QStringLiteral("timeout"), QString::number(timeout)},
                                          {QStringLiteral("clientId"), m_bank->clientId()},
                                          {QStringLiteral("clientSecret"), m_bank->clientSecret()},
                                          {QStringLiteral("memberId"), QStringLiteral("member-1")},
                                          {QStringLiteral("tid"), QStringLiteral("24601001")},
                                          {QStringLiteral("idQr"), QStringLiteral("24601002")},
                                          {QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("1")},
                                          {QStringLiteral("getInfoDuration"), QStringLiteral("1")},
                                          {QStringLiteral("getInfoFrequency"), QStringLiteral("1")},
                                          {QStringLiteral("intervalBetweenStatusRequests"), QStringLiteral("1")},
                                          {QStringLiteral("certificatePath"), m_bank->clientP12()},
                                          {QStringLiteral("certificatePassword"), m_bank->p12Password()}});
}

void tst_QueueSender::init()
{
    QVERIFY(m_bank->reset());
    m_queue = m_root.filePath(QStringLiteral("/queue-%1-%2.db")
                                  .arg(QLatin1String(QTest::currentTestFunction()))
                                  .arg(QRandomGenerator::global()->generate()));
    QDir(m_temporary.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_temporary.path()));
}

QProcessEnvironment tst_QueueSender::environment() const
{
    return environmentOn(m_queue);
}

QProcessEnvironment tst_QueueSender::environmentOn(const QString &queue) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRO_CONFIG_ROOT"), m_root.path());
    environment.insert(QStringLiteral("KESTRO_CA_BUNDLE"), m_bank->caBundle());
    environment.insert(QStringLiteral("KESTRO_QUEUE_DB"), queue);
    environment.insert(QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("error"));
    environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
    environment.remove(QStringLiteral("KESTRO_LOG_FILE"));
    return environment;
}

Run tst_QueueSender::run(const QStringList &arguments) const
{
    return runOn(m_queue, arguments);
}

Run tst_QueueSender::runOn(const QString &queue, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environmentOn(queue));
    process.start(binary, arguments);
    Run result;
    finish(process, &result);
    return result;
}

void tst_QueueSender::finish(QProcess &process, Run *run)
{
    if (!process.waitForFinished(processTimeout)) {
        process.kill();
        process.waitForFinished();
    }
    run->exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run->out += process.readAllStandardOutput();
    run->err = process.readAllStandardError();
    for (const QByteArray &line : run->out.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            run->json.append(document.object());
    }
}

QString tst_QueueSender::units(int kopecks)
{
    return QString::asprintf("%d.%02d", kopecks / 100, kopecks % 100);
}

// The order of a payment by the buyer's QR code; reference gets the payment reference for a return.
QString tst_QueueSender::paidOrder(int kopecks, QString *reference) const
{
    const Run scan = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code"), units(kopecks)});
    if (scan.exitCode != 0 || scan.json.isEmpty())
        return QString();
    const QString rrn = scan.json.last().value(QStringLiteral("rrn")).toString();
    if (reference)
        *reference = rrn;
    return parsed(rrn).value(QStringLiteral("order_id")).toString();
}

QString tst_QueueSender::unpaidOrder() const
{
    const Run shown = run({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("3.00"), QStringLiteral("--keep-open")});
    return shown.json.isEmpty() ? QString() : shown.json.first().value(QStringLiteral("rrn")).toString();
}

bool tst_QueueSender::queueCancel(const QString &orderId, int kopecks) const
{
    return run({QStringLiteral("queue-cancel"), orderId, units(kopecks)}).exitCode == 0;
}

// What the runs left in the temporary folder, at any depth, but for kestro-pos's own private folder that stays.
QStringList tst_QueueSender::leftBehind() const
{
    const QString privateFolder = m_temporary.filePath(QStringLiteral("kestro-pos-%1").arg(getuid()));
    QStringList left;
    QDirIterator it(m_temporary.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.next() != privateFolder)
            left.append(it.filePath());
    }
    return left;
}

QJsonObject tst_QueueSender::order(const QString &orderId) const
{
    for (const QJsonValue &order : m_bank->orders()) {
        if (order.toObject().value(QStringLiteral("order_id")) == orderId)
            return order.toObject();
    }
    return QJsonObject();
}

int tst_QueueSender::refundsOf(const QString &orderId, qint64 *sum) const
{
    int count = 0;
    for (const QJsonValue &operation : order(orderId).value(QStringLiteral("order_operation_params")).toArray()) {
        if (operation.toObject().value(QStringLiteral("operation_type")) != QLatin1String("REFUND"))
            continue;
        ++count;
        if (sum)
            *sum += operation.toObject().value(QStringLiteral("operation_sum")).toInt();
    }
    return count;
}

int tst_QueueSender::requestsTo(const QString &path) const
{
    return m_bank->requestCount(path);
}

void tst_QueueSender::operationForEachOrderState_data()
{
    QTest::addColumn<int>("paid");
    QTest::addColumn<int>("returnedBefore");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("refunded");

    QTest::newRow("unpaid: revoked") << 0 << 0 << 300 << 0 << QStringLiteral("revoked the unpaid order")
                                     << QStringLiteral("REVOKED") << 0;
    QTest::newRow("paid: whole returned") << 500 << 0 << 500 << 0 << QStringLiteral("returned 5.00 of the payment")
                                          << QStringLiteral("REVERSED") << 500;
    QTest::newRow("paid: part returned") << 500 << 0 << 200 << 0 << QStringLiteral("returned 2.00 of the payment")
                                         << QStringLiteral("REFUNDED") << 200;
    QTest::newRow("partly refunded: the rest returned")
        << 500 << 200 << 300 << 0 << QStringLiteral("returned 3.00 of the payment") << QStringLiteral("REVERSED") << 500;
    QTest::newRow("partly refunded: another part returned")
        << 500 << 200 << 200 << 0 << QStringLiteral("returned 2.00 of the payment") << QStringLiteral("REFUNDED") << 400;
    QTest::newRow("partly refunded: too little left")
        << 500 << 200 << 400 << 1
        << QStringLiteral("3.00 is left to return of the payment of 5.00; the queued 4.00 cannot be returned")
        << QStringLiteral("REFUNDED") << 200;
    QTest::newRow("fully refunded: nothing to do")
        << 500 << 500 << 100 << 0 << QStringLiteral("nothing to do: the order is already REVERSED")
        << QStringLiteral("REVERSED") << 500;
}

void tst_QueueSender::operationForEachOrderState()
{
    QFETCH(int, paid);
    QFETCH(int, returnedBefore);
    QFETCH(int, queued);
    QFETCH(int, exitCode);
    QFETCH(QString, detail);
    QFETCH(QString, state);
    QFETCH(int, refunded);

    QString reference;
    const QString orderId = paid > 0 ? paidOrder(paid, &reference) : unpaidOrder();
    QVERIFY(!orderId.isEmpty());
    if (returnedBefore > 0)
        QCOMPARE(run({QStringLiteral("refund"), reference, units(returnedBefore)}).exitCode, 0);
    QVERIFY(queueCancel(orderId, queued));

    const Run delivered = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QVERIFY2(delivered.exitCode == exitCode, delivered.out + delivered.err);
    const QJsonArray messages = printed(delivered).value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().toObject().value(QStringLiteral("detail")).toString().startsWith(detail),
             qPrintable(messages.first().toObject().value(QStringLiteral("detail")).toString()));
    QCOMPARE(messages.first().toObject().value(QStringLiteral("delivered")).toBool(), exitCode == 0);
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), state);
    qint64 sum = 0;
    refundsOf(orderId, &sum);
    QCOMPARE(sum, qint64(refunded));
}

void tst_QueueSender::judgesEveryReply_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("detail");
    // The reply leaves open whether the bank holds the refund, so no later run sends it again.
    QTest::addColumn<bool>("heldBack");

    const auto reply = [](const char *endpoint, int status, const char *body) {
        return QStringLiteral(R"({"endpoint":"%1","kind":"reply","status":%2,"reply":%3})")
            .arg(QLatin1String(endpoint))
            .arg(status)
            .arg(QString::fromUtf8(body));
    };
    const char *revocation = "/qr/order/v3/revocation";
    const char *cancel = "/qr/order/v3/cancel";
    const char *status = "/qr/order/v3/status";

    QTest::newRow("revocation leaves the order created")
        << false << reply(revocation, 200, R"({"order_id":"ORDER","order_state":"CREATED","error_code":"000000"})")
        << QStringLiteral("revocation: the bank left the order CREATED") << false;
    QTest::newRow("revocation refused with a number")
        << false << reply(revocation, 200, R"({"error_code":"40000","error_description":"Отказ"})")
        << QStringLiteral("revocation: the bank refused (40000): Отказ") << false;
    QTest::newRow("revocation refused with a letter code")
        << false << reply(revocation, 200, R"({"order_id":"ORDER","error_code":"E40000","error_description":"Запрет"})")
        << QStringLiteral("revocation: the bank refused (E40000): Запрет") << false;
    QTest::newRow("revocation not carried out")
        << false << reply(revocation, 200, R"({"order_id":"ORDER","order_state":"REVOKED","error_code":"130000"})")
        << QStringLiteral("revocation: the bank answered code 130000") << false;
    QTest::newRow("revocation of another order")
        << false << reply(revocation, 200, R"({"order_id":"other","order_state":"REVOKED","error_code":"000000"})")
        << QStringLiteral("revocation: the reply names the order \"other\"") << false;
    QTest::newRow("revocation naming no order")
        << false << reply(revocation, 200, R"({"order_state":"REVOKED","error_code":"000000"})")
        << QStringLiteral("revocation: the reply names the order \"\"") << false;
    QTest::newRow("status redirected")
        << false << reply(status, 302, R"({"order_id":"ORDER","order_state":"REVOKED","error_code":"000000"})")
        << QStringLiteral("status: the bank answered with HTTP status 302") << false;
    QTest::newRow("status of another order")
        << false << reply(status, 200, R"({"order_id":"other","order_state":"REVOKED","error_code":"000000"})")
        << QStringLiteral("status: the reply names the order \"other\"") << false;
    QTest::newRow("cancel refused with a letter code")
        << true << reply(cancel, 200, R"({"error_code":"E40000","error_description":"Операция запрещена"})")
        << QStringLiteral("cancellation: the bank refused (E40000): Операция запрещена") << false;
    QTest::newRow("cancel not carried out")
        << true << reply(cancel, 200, R"({"order_id":"ORDER","error_code":"130000"})")
        << QStringLiteral("cancellation: the bank answered code 130000") << true;
    QTest::newRow("cancel with an empty code")
        << true << reply(cancel, 200, R"({"order_id":"ORDER","error_code":""})")
        << QStringLiteral("cancellation: the bank refused ()") << true;
    QTest::newRow("cancel leaves the order paid")
        << true << reply(cancel, 200, R"({"order_id":"ORDER","order_status":"PAID","error_code":"000000"})")
        << QStringLiteral("cancellation: the bank left the order PAID") << true;
    QTest::newRow("cancel of another order")
        << true << reply(cancel, 200, R"({"order_id":"other","order_status":"REVERSED","error_code":"000000"})")
        << QStringLiteral("cancellation: the reply names the order \"other\"") << true;
    QTest::newRow("cancel answered with neither code nor state")
        << true << reply(cancel, 200, R"({"order_id":"ORDER"})")
        << QStringLiteral("cancellation: the bank left the order in no stated state") << true;
    QTest::newRow("status answered with an empty body")
        << false << QStringLiteral(R"({"endpoint":"/qr/order/v3/status","kind":"empty"})")
        << QStringLiteral("status: the bank's reply holds no data") << false;
    QTest::newRow("cancel answered with an empty body")
        << true << QStringLiteral(R"({"endpoint":"/qr/order/v3/cancel","kind":"empty"})")
        << QStringLiteral("cancellation: the bank's reply holds no data") << true;
    QTest::newRow("cancel redirected")
        << true << reply(cancel, 302, R"({"order_id":"ORDER","order_status":"REVERSED","error_code":"000000"})")
        << QStringLiteral("cancellation: the bank answered with HTTP status 302") << true;
}

void tst_QueueSender::judgesEveryReply()
{
    QFETCH(bool, paid);
    QFETCH(QString, fault);
    QFETCH(QString, detail);
    QFETCH(bool, heldBack);

    const QString orderId = paid ? paidOrder(400) : unpaidOrder();
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, 400));
    QVERIFY(m_bank->addFault(parsed(QString(fault).replace(orderPlaceholder, orderId))));

    const Run failed = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(failed.exitCode, 1);
    const QJsonObject message = printed(failed).value(QStringLiteral("messages")).toArray().first().toObject();
    QVERIFY(!message.value(QStringLiteral("delivered")).toBool());
    QCOMPARE(message.value(QStringLiteral("attempts")).toInt(), 1);
    QVERIFY2(message.value(QStringLiteral("detail")).toString().startsWith(detail),
             qPrintable(message.value(QStringLiteral("detail")).toString()));
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(),
             paid ? QStringLiteral("PAID") : QStringLiteral("CREATED"));

    // The message stayed pending; with the bank answering plainly it is delivered once, unless it is held back.
    const Run again = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    const QJsonObject second = printed(again).value(QStringLiteral("messages")).toArray().first().toObject();
    QCOMPARE(again.exitCode, heldBack ? 1 : 0);
    QCOMPARE(second.value(QStringLiteral("result")).toString(),
             heldBack ? QStringLiteral("waiting") : QStringLiteral("done"));
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(),
             heldBack ? QStringLiteral("PAID") : paid ? QStringLiteral("REVERSED") : QStringLiteral("REVOKED"));
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")), !paid ? 0 : heldBack ? 1 : 2);
}

// A payment reversed elsewhere (the status still reads PAID) has nothing left to return: no cancel is sent.
void tst_QueueSender::reversalLeavesNothingToReturn()
{
    const QString orderId = paidOrder(400);
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, 400));
    QVERIFY(m_bank->addFault(parsed(QStringLiteral(R"({"endpoint":"/qr/order/v3/status","kind":"reply","status":200,"reply":
        {"order_id":"%1","order_state":"PAID","error_code":"000000","order_operation_params":[
         {"operation_id":"p","operation_type":"PAY","operation_sum":400,"auth_code":"123456","response_code":"00"},
         {"operation_id":"v","operation_type":"REVERSE","operation_sum":400,"auth_code":"000000","response_code":"00"}]}})")
                                        .arg(orderId))));

    const Run refused = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(refused.exitCode, 1);
    const QJsonObject message = printed(refused).value(QStringLiteral("messages")).toArray().first().toObject();
    QVERIFY2(message.value(QStringLiteral("detail")).toString().startsWith(
                 QStringLiteral("0.00 is left to return of the payment of 4.00")),
             qPrintable(message.value(QStringLiteral("detail")).toString()));
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")), 0);
}

void tst_QueueSender::refundWhoseReplyWasLostIsSentOnce_data()
{
    QTest::addColumn<int>("lagQueries");
    // What settles the message once the status shows the refund.
    QTest::addColumn<QStringList>("settling");

    const QStringList deliver{QStringLiteral("--json"), QStringLiteral("deliver")};
    QTest::newRow("prompt status, deliver") << 0 << deliver;
    QTest::newRow("prompt status, an operator's retry")
        << 0 << QStringList{QStringLiteral("--json"), QStringLiteral("queue"), QStringLiteral("retry"), QStringLiteral("1")};
    QTest::newRow("status three queries behind") << 3 << deliver;
}

// The bank carries out the cancel, but its reply is lost; its status may show the refund only later.
void tst_QueueSender::refundWhoseReplyWasLostIsSentOnce()
{
    QFETCH(int, lagQueries);
    QFETCH(QStringList, settling);

    const QString orderId = paidOrder(500);
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, 200));
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/cancel"}, {"kind", "reply_reset"}}));
    if (lagQueries > 0)
        QVERIFY(m_bank->addFault(
            {{"endpoint", "/qr/order/v3/status"}, {"kind", "lag"}, {"queries", lagQueries}, {"count", -1}}));

    const Run lost = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(lost.exitCode, 3);
    QCOMPARE(refundsOf(orderId), 1);

    for (int query = 0; query < lagQueries; ++query) {
        const Run waiting = run({QStringLiteral("--json"), QStringLiteral("deliver")});
        QCOMPARE(waiting.exitCode, 1);
        const QJsonObject message = printed(waiting).value(QStringLiteral("messages")).toArray().first().toObject();
        QCOMPARE(message.value(QStringLiteral("result")).toString(), QStringLiteral("waiting"));
        const QString reason = printed(run({QStringLiteral("--json"), QStringLiteral("queue"), QStringLiteral("list")}))
                                   .value(QStringLiteral("messages")).toArray().first().toObject()
                                   .value(QStringLiteral("lastError")).toString();
        QVERIFY2(reason.startsWith(QStringLiteral("waiting: the refund of 2.00 sent at ")), qPrintable(reason));
    }
    const Run again = run(settling);
    QCOMPARE(again.exitCode, 0);
    const QJsonObject message = printed(again).value(QStringLiteral("messages")).toArray().first().toObject();
    QCOMPARE(message.value(QStringLiteral("detail")).toString(),
             QStringLiteral("the refund sent before an interruption went through"));
    qint64 sum = 0;
    QCOMPARE(refundsOf(orderId, &sum), 1);
    QCOMPARE(sum, qint64(200));
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")), 1);
}

// A status that still shows the order unpaid leads to a revocation that the bank refuses, never to a lost refund.
void tst_QueueSender::paymentTheStatusShowsLateIsReturnedOnce()
{
    const QString orderId = unpaidOrder();
    QVERIFY(!orderId.isEmpty());
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "lag"}, {"count", -1}}));
    QVERIFY(m_bank->pay(orderId));
    QVERIFY(queueCancel(orderId, 300));

    const Run stale = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(stale.exitCode, 1);
    QVERIFY2(printed(stale).value(QStringLiteral("messages")).toArray().first().toObject().value(QStringLiteral("detail"))
                 .toString().startsWith(QStringLiteral("revocation: the bank refused (200002)")),
             stale.out.constData());
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), QStringLiteral("PAID"));

    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    qint64 sum = 0;
    QCOMPARE(refundsOf(orderId, &sum), 1);
    QCOMPARE(sum, qint64(300));
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), QStringLiteral("REVERSED"));
}

void tst_QueueSender::endsWithWhatTheBankHolds_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("refunds");
    QTest::addColumn<QString>("repair");

    const auto reply = [](const char *endpoint, int skip, const char *body) {
        return QStringLiteral(R"({"endpoint":"%1","kind":"reply","status":200,"skip":%2,"reply":%3})")
            .arg(QLatin1String(endpoint))
            .arg(skip)
            .arg(QString::fromUtf8(body));
    };
    const char *cancel = "/qr/order/v3/cancel";
    const char *status = "/qr/order/v3/status";
    const QString unreadCancel = reply(cancel, 0, R"({"order_id":"ORDER"})");
    const auto statusWith = [&](int skip, const char *state, const QString &operations) {
        return reply(status, skip,
                     QStringLiteral(R"({"order_id":"ORDER","order_state":"%1","error_code":"000000",)"
                                    R"("order_operation_params":[%2]})")
                         .arg(QLatin1String(state), operations)
                         .toUtf8()
                         .constData());
    };
    // The order's real payment; the test puts in its operation id and authorisation code.
    const QString payment = QStringLiteral(R"({"operation_type":"PAY","operation_id":"PAY_ID","auth_code":"PAY_AUTH",)"
                                           R"("operation_sum":400,"response_code":"00"})");
    const auto refundWith = [](const char *responseCode) {
        return QStringLiteral(R"({"operation_type":"REFUND","operation_id":"r1","operation_sum":400,"response_code":"%1"})")
            .arg(QLatin1String(responseCode));
    };
    const QString otherPayment = QStringLiteral(R"({"operation_type":"PAY","operation_id":"0123456789abcdef0123456789abcdef",)"
                                                R"("auth_code":"111111","operation_sum":400,"response_code":"00"})");

    QTest::newRow("noted refund shown with a letter response code")
        << QStringList{unreadCancel, statusWith(1, "REFUNDED", payment + QLatin1Char(',') + refundWith("E1"))}
        << QString() << 2 << 1 << QStringLiteral("waiting") << 0 << QString();
    QTest::newRow("noted refund shown with an empty response code")
        << QStringList{unreadCancel, statusWith(1, "REFUNDED", payment + QLatin1Char(',') + refundWith(""))}
        << QString() << 2 << 1 << QStringLiteral("waiting") << 0 << QString();
    QTest::newRow("two payments in one order, the last one real")
        << QStringList{statusWith(0, "PAID", otherPayment + QLatin1Char(',') + payment)} << QString() << 1 << 0
        << QStringLiteral("done") << 1 << QString();
    QTest::newRow("order already refunded in full, shown REFUNDED")
        << QStringList{statusWith(0, "REFUNDED", payment + QLatin1Char(',') + refundWith("00"))} << QString() << 1 << 0
        << QStringLiteral("done") << 0 << QString();
    QTest::newRow("marking delivered fails")
        << QStringList()
        << QStringLiteral("CREATE TRIGGER keep_pending BEFORE UPDATE OF state ON messages "
                          "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
        << 1 << 4 << QStringLiteral("pending") << 1 << QStringLiteral("DROP TRIGGER keep_pending");
    QTest::newRow("only messages of another processing")
        << QStringList() << QStringLiteral("UPDATE messages SET processing = 'elsewhere'") << 1 << 0 << QString() << 0
        << QString();
}

// Each case against the sandbox: the run ends, and the bank holds what it should, however the replies read.
void tst_QueueSender::endsWithWhatTheBankHolds()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, damage);
    QFETCH(int, runs);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(int, refunds);
    QFETCH(QString, repair);

    const QString orderId = paidOrder(400);
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, 400));
    const QJsonObject payment =
        order(orderId).value(QStringLiteral("order_operation_params")).toArray().first().toObject();
    for (const QString &fault : qAsConst(faults)) {
        const QString filled = QString(fault)
                                   .replace(QStringLiteral("PAY_ID"), payment.value(QStringLiteral("operation_id")).toString())
                                   .replace(QStringLiteral("PAY_AUTH"), payment.value(QStringLiteral("auth_code")).toString())
                                   .replace(orderPlaceholder, orderId);
        QVERIFY(m_bank->addFault(parsed(filled)));
    }
    if (!damage.isEmpty())
        QVERIFY(executeOn(m_queue, damage));

    Run last;
    for (int i = 0; i < runs; ++i)
        last = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QVERIFY2(last.exitCode == exitCode, last.out + last.err);
    const QJsonArray messages = printed(last).value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.isEmpty() ? QString() : messages.first().toObject().value(QStringLiteral("result")).toString(),
             result);
    qint64 sum = 0;
    QCOMPARE(refundsOf(orderId, &sum), refunds);
    QCOMPARE(sum, qint64(400 * refunds));

    if (!repair.isEmpty()) {
        QVERIFY(executeOn(m_queue, repair));
        QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
        QCOMPARE(refundsOf(orderId), refunds);
        QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages WHERE state = 0")), 0);
    }
}

void tst_QueueSender::twoSendersRefundOnce()
{
    for (int trial = 0; trial < 3; ++trial) {
        const QString orderId = paidOrder(500);
        QVERIFY(!orderId.isEmpty());
        QVERIFY(queueCancel(orderId, 200));

        QProcess first;
        QProcess second;
        for (QProcess *sender : {&first, &second}) {
            sender->setProcessEnvironment(environment());
            sender->start(binary, {QStringLiteral("--json"), QStringLiteral("deliver")});
        }
        Run firstRun;
        Run secondRun;
        finish(first, &firstRun);
        finish(second, &secondRun);

        qint64 sum = 0;
        QCOMPARE(refundsOf(orderId, &sum), 1);
        QCOMPARE(sum, qint64(200));
        const QList<int> exits = {firstRun.exitCode, secondRun.exitCode};
        QVERIFY2(exits.contains(0), firstRun.err + secondRun.err);
        QVERIFY(exits.count(0) + exits.count(1) == 2);
        const QByteArray busy = firstRun.exitCode == 1 ? firstRun.err : secondRun.err;
        if (exits.contains(1))
            QVERIFY2(busy.contains("is delivering this queue; nothing was sent"), busy.constData());
    }
}

void tst_QueueSender::everyNameOfTheQueueMeetsTheOneSender_data()
{
    QTest::addColumn<QueueName>("otherName");

    QTest::newRow("a symbolic link") << QueueName([](const QString &queue) {
        const QString link = queue + QStringLiteral(".link");
        return QFile::link(queue, link) ? link : QString();
    });
    QTest::newRow("a path through ..") << QueueName([](const QString &queue) {
        const QFileInfo file(queue);
        return file.dir().mkdir(QStringLiteral("sub")) ? file.dir().filePath(QStringLiteral("sub/../") + file.fileName())
                                                      : QString();
    });
    QTest::newRow("a hard link") << QueueName([](const QString &queue) {
        const QString link = queue + QStringLiteral(".hard");
        return ::link(QFile::encodeName(queue).constData(), QFile::encodeName(link).constData()) == 0 ? link : QString();
    });
}

// While one sender holds the queue under one name, one started under another sends nothing.
void tst_QueueSender::everyNameOfTheQueueMeetsTheOneSender()
{
    QFETCH(QueueName, otherName);

    const QString orderId = paidOrder(1000);
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, 1000));
    const QString other = otherName(m_queue);
    QVERIFY(!other.isEmpty());
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "stall"}, {"seconds", 600}}));

    QProcess holder;
    holder.setProcessEnvironment(environment());
    holder.start(binary, {QStringLiteral("--json"), QStringLiteral("deliver")});
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(QStringLiteral("/qr/order/v3/status")) == 1, processTimeout);
    const qint64 holderId = holder.processId();

    const Run turnedAway = runOn(other, {QStringLiteral("--json"), QStringLiteral("deliver")});
    ::kill(pid_t(holderId), SIGTERM);
    Run stopped;
    finish(holder, &stopped);
    QCOMPARE(turnedAway.exitCode, 1);
    QVERIFY2(turnedAway.err.contains(QStringLiteral("another sender (process %1) is delivering this queue; nothing was sent")
                                         .arg(holderId)
                                         .toUtf8()),
             turnedAway.err.constData());
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/status")), 1);
    QCOMPARE(stopped.exitCode, 130);

    QCOMPARE(runOn(other, {QStringLiteral("deliver")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    qint64 sum = 0;
    QCOMPARE(refundsOf(orderId, &sum), 1);
    QCOMPARE(sum, qint64(1000));
}

void tst_QueueSender::brokenQueueIsAnError_data()
{
    QTest::addColumn<QString>("queueName");
    QTest::addColumn<QueueDamage>("damage");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("damagedMessages");

    // Empty: the queue that holds the two messages.
    const QString queue;
    QTest::newRow("truncated to half") << queue << QueueDamage([](const QString &path) {
        return overwrite(path, contentsOf(path).left(contentsOf(path).size() / 2));
    }) << QStringLiteral("cannot be used") << 0;
    QTest::newRow("random bytes") << queue << QueueDamage([](const QString &path) {
        QByteArray noise(8192, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char &byte : noise)
            byte = char(random.bounded(256));
        return overwrite(path, noise);
    }) << QStringLiteral("cannot be used") << 0;
    QTest::newRow("a text file") << queue << QueueDamage([](const QString &path) {
        return overwrite(path, QByteArray("order 1, 2.00\n").repeated(600));
    }) << QStringLiteral("cannot be used") << 0;
    QTest::newRow("missing folder") << QStringLiteral("missing/queue.db")
                                    << QueueDamage([](const QString &) { return true; })
                                    << QStringLiteral("No such file or directory") << 0;
    QTest::newRow("damaged message") << queue << QueueDamage([](const QString &path) {
        return executeOn(path, QStringLiteral("UPDATE messages SET descriptor = x'7fffffff' WHERE id = 1"));
    }) << QStringLiteral("1 message(s) of the queue") << 1;
}

void tst_QueueSender::brokenQueueIsAnError()
{
    QFETCH(QString, queueName);
    QFETCH(QueueDamage, damage);
    QFETCH(QString, error);
    QFETCH(int, damagedMessages);

    const QString first = paidOrder(300);
    const QString second = paidOrder(300);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(queueCancel(first, 300));
    QVERIFY(queueCancel(second, 300));
    // Enough pages that a cut through the file takes some of them.
    QVERIFY(executeOn(m_queue, QStringLiteral("CREATE TABLE bulk AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                              "SELECT i + 1 FROM n WHERE i < 2000) SELECT i, randomblob(64) FROM n")));
    QVERIFY(executeOn(m_queue, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    if (!queueName.isEmpty())
        m_queue = QFileInfo(m_queue).dir().filePath(queueName);
    QVERIFY(damage(m_queue));

    const Run result = run({QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains(error.toUtf8()), result.err.constData());
    QVERIFY(!result.out.contains("No queued cancellation is pending."));
    if (damagedMessages > 0) {
        const QJsonArray messages = printed(result).value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("damaged"));
        QVERIFY(messages.at(1).toObject().value(QStringLiteral("delivered")).toBool());
        QCOMPARE(order(first).value(QStringLiteral("order_state")).toString(), QStringLiteral("PAID"));
        QCOMPARE(order(second).value(QStringLiteral("order_state")).toString(), QStringLiteral("REVERSED"));
    } else {
        QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/status")), 0);
    }
}

void tst_QueueSender::sharesOneCertificateAndConnection()
{
    QStringList orders;
    for (int i = 0; i < 3; ++i) {
        orders.append(paidOrder(300));
        QVERIFY(queueCancel(orders.last(), 100));
    }
    const int handshakesBefore = m_bank->handshakes();

    const Run delivered = run({QStringLiteral("deliver")});
    QCOMPARE(delivered.exitCode, 0);
    QCOMPARE(m_bank->handshakes() - handshakesBefore, 1);
    for (const QString &orderId : qAsConst(orders))
        QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), QStringLiteral("REFUNDED"));
    QCOMPARE(leftBehind(), QStringList());
}

void tst_QueueSender::removesOldDeliveredMessages()
{
    const QString delivered = paidOrder(300);
    QVERIFY(queueCancel(delivered, 300));
    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    QVERIFY(executeOn(m_queue, QStringLiteral("UPDATE messages SET delivered = '2020-01-01T00:00:00.000Z'")));
    const QString pending = QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(queueCancel(pending, 100));
    QVERIFY(executeOn(m_queue, QStringLiteral("UPDATE messages SET created = '2020-01-01T00:00:00.000Z'")));

    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 1);

    QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages")), 1);
    QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages WHERE state = 0")), 1);
}

void tst_QueueSender::stopsAfterTheCurrentMessage()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(queueCancel(paidOrder(300), 100));
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "delay"}, {"seconds", 0.3}, {"count", 2}}));

    QProcess sender;
    sender.setProcessEnvironment(environment());
    sender.start(binary, {QStringLiteral("deliver")});
    // The table's header, then the first message's row.
    QByteArray out;
    while (out.count('\n') < 2 && sender.waitForReadyRead(processTimeout))
        out += sender.readAllStandardOutput();
    ::kill(pid_t(sender.processId()), SIGTERM);
    Run stopped;
    stopped.out = out;
    finish(sender, &stopped);

    QCOMPARE(stopped.exitCode, 130);
    QVERIFY2(stopped.err.contains("interrupted"), stopped.err.constData());
    QVERIFY(requestsTo(QStringLiteral("/qr/order/v3/cancel")) < 3);
    QCOMPARE(leftBehind(), QStringList());

    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
}

void tst_QueueSender::stopEndsTheExchangeInFlight_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QString>("heldEndpoint");
    QTest::addColumn<QString>("settledState");
    QTest::addColumn<int>("refunds");
    QTest::addColumn<qint64>("refunded");

    QTest::newRow("cancel of a partial amount") << true << "/qr/order/v3/cancel" << "REFUNDED" << 1 << qint64(200);
    QTest::newRow("revocation") << false << "/qr/order/v3/revocation" << "REVOKED" << 0 << qint64(0);
}

// The bank holds its answer far beyond the test's patience, yet SIGTERM ends deliver at once;
// the message is left as a crash would leave it and the next run settles it once.
void tst_QueueSender::stopEndsTheExchangeInFlight()
{
    QFETCH(bool, paid);
    QFETCH(QString, heldEndpoint);
    QFETCH(QString, settledState);
    QFETCH(int, refunds);
    QFETCH(qint64, refunded);

    QVERIFY(writeConfiguration(120));
    const auto restore = qScopeGuard([this] { writeConfiguration(standardTimeout); });
    const QString orderId = paid ? paidOrder(500) : unpaidOrder();
    QVERIFY(!orderId.isEmpty());
    QVERIFY(queueCancel(orderId, paid ? 200 : 300));
    QVERIFY(m_bank->addFault({{"endpoint", heldEndpoint}, {"kind", "stall"}, {"seconds", 600}}));

    QProcess sender;
    sender.setProcessEnvironment(environment());
    sender.start(binary, {QStringLiteral("--json"), QStringLiteral("deliver")});
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(heldEndpoint) == 1, processTimeout);
    ::kill(pid_t(sender.processId()), SIGTERM);
    Run stopped;
    finish(sender, &stopped);

    QCOMPARE(stopped.exitCode, 130);
    QVERIFY2(stopped.out.contains("interrupted; the messages not delivered yet stay pending"), stopped.out.constData());
    const QJsonObject report = printed(stopped);
    QCOMPARE(report.value(QStringLiteral("interrupted")).toBool(), true);
    const QJsonObject message = report.value(QStringLiteral("messages")).toArray().first().toObject();
    QCOMPARE(message.value(QStringLiteral("result")).toString(), QStringLiteral("pending"));
    QCOMPARE(message.value(QStringLiteral("attempts")).toInt(), 0);
    QCOMPARE(leftBehind(), QStringList());
    QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages WHERE state = 0 AND attempts = 0")), 1);

    // A cancel that may have reached the bank is held back until an operator retries it; a revocation is not.
    if (paid) {
        QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 1);
        QCOMPARE(requestsTo(heldEndpoint), 1);
        QVERIFY(executeOn(m_queue, QStringLiteral("UPDATE messages SET sending_since = '2020-01-01T00:00:00.000Z'")));
        const Run uncertain = run({QStringLiteral("--json"), QStringLiteral("deliver")});
        QCOMPARE(uncertain.exitCode, 1);
        QCOMPARE(printed(uncertain).value(QStringLiteral("messages")).toArray().first().toObject().value(
                     QStringLiteral("result")),
                 QJsonValue(QStringLiteral("uncertain")));
        QCOMPARE(requestsTo(heldEndpoint), 1);
    }
    const QStringList retry{QStringLiteral("--json"), QStringLiteral("queue"), QStringLiteral("retry"),
                            QString::number(countOf(m_queue, QStringLiteral("SELECT max(id) FROM messages")))};
    const Run again = run(paid ? retry : QStringList{QStringLiteral("--json"), QStringLiteral("deliver")});
    QCOMPARE(again.exitCode, 0);
    if (paid) {
        // What the bank holds is shown before the refund goes out.
        const QJsonObject holdings = printed(again).value(QStringLiteral("bank")).toObject();
        QCOMPARE(holdings.value(QStringLiteral("state")).toString(), QStringLiteral("PAID"));
        QCOMPARE(holdings.value(QStringLiteral("paid")).toInt(), 500);
        QCOMPARE(holdings.value(QStringLiteral("refunded")).toInt(), 0);
        QCOMPARE(printed(again).value(QStringLiteral("operation")).toString(), QStringLiteral("queue retry"));
    }
    QCOMPARE(order(orderId).value(QStringLiteral("order_state")).toString(), settledState);
    qint64 sum = 0;
    QCOMPARE(refundsOf(orderId, &sum), refunds);
    QCOMPARE(sum, refunded);
    QCOMPARE(requestsTo(heldEndpoint), 2);
    QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages WHERE state = 0")), 0);
}

void tst_QueueSender::logsEachFailedExchangeAndOutcome()
{
    const QString orderId = paidOrder(400);
    QVERIFY(queueCancel(orderId, 400));
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "http"}, {"status", 503}, {"json", true},
                              {"error_code", "100503"}}));

    QProcess sender;
    QProcessEnvironment atDefaultLevel = environment();
    atDefaultLevel.remove(QStringLiteral("KESTRO_LOG_LEVEL"));
    sender.setProcessEnvironment(atDefaultLevel);
    sender.start(binary, {QStringLiteral("deliver")});
    Run failed;
    finish(sender, &failed);

    QVERIFY(failed.exitCode != 0);
    const QRegularExpression exchange(
        QStringLiteral(" WARN queuesender POST https://127\\.0\\.0\\.1:\\d+/api/qr/order/v3/status: HTTP 503, \\d+ мс, "
                       "RqUID [0-9a-f]{32}, order_id %1, error_code 100503: ")
            .arg(orderId));
    QVERIFY2(exchange.match(QString::fromUtf8(failed.err)).hasMatch(), failed.err.constData());
    QVERIFY2(failed.err.contains(QStringLiteral(" WARN queuesender message 1, order %1: ").arg(orderId).toUtf8()),
             failed.err.constData());
    QVERIFY(!failed.err.contains(m_bank->clientSecret().toUtf8()));
}

void tst_QueueSender::listsWaitingMessages()
{
    const QString orderId = paidOrder(500);
    QVERIFY(queueCancel(orderId, 250));
    QVERIFY(executeOn(m_queue, QStringLiteral("UPDATE messages SET last_error = 'bank said \x1b[2Jhi'")));

    const Run listed = run({QStringLiteral("--json"), QStringLiteral("queue"), QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    const QJsonArray messages = printed(listed).value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().toObject().value(QStringLiteral("orderId")).toString(), orderId);
    QCOMPARE(messages.first().toObject().value(QStringLiteral("amount")).toInt(), 250);

    const Run text = run({QStringLiteral("queue"), QStringLiteral("list")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(orderId.toLatin1()) && text.out.contains("2.50"), text.out.constData());
    QVERIFY2(!text.out.contains('\x1b') && text.out.contains("\\e[2Jhi"), text.out.constData());

    QCOMPARE(run({QStringLiteral("deliver")}).exitCode, 0);
    QVERIFY(run({QStringLiteral("queue"), QStringLiteral("list")}).out.contains("No message waits in the queue."));
}

void tst_QueueSender::dropsOnlyWhatIsSettled_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("expire");
    QTest::addColumn<bool>("force");
    // The bank's status reply instead of its own answer; empty for its own.
    QTest::addColumn<QString>("statusReply");
    QTest::addColumn<int>("exitCode");

    const QString own;
    QTest::newRow("paid order kept") << true << false << false << own << 1;
    QTest::newRow("unpaid order kept") << false << false << false << own << 1;
    QTest::newRow("expired order dropped") << false << true << false << own << 0;
    QTest::newRow("paid order dropped by force") << true << false << true << own << 0;
    QTest::newRow("kept on a status of another, reversed order")
        << true << false << false
        << QStringLiteral(R"({"order_id":"0123456789abcdef0123456789abcdef","order_state":"REVERSED","error_code":"000000"})")
        << 1;
}

void tst_QueueSender::dropsOnlyWhatIsSettled()
{
    QFETCH(bool, paid);
    QFETCH(bool, expire);
    QFETCH(bool, force);
    QFETCH(QString, statusReply);
    QFETCH(int, exitCode);

    const QString orderId = paid ? paidOrder(500) : unpaidOrder();
    QVERIFY(queueCancel(orderId, 500));
    if (expire)
        QVERIFY(m_bank->expire(orderId));
    if (!statusReply.isEmpty())
        QVERIFY(m_bank->addFault(
            {{"endpoint", "/qr/order/v3/status"}, {"kind", "reply"}, {"status", 200}, {"reply", parsed(statusReply)}}));
    const QString id = QString::number(countOf(m_queue, QStringLiteral("SELECT max(id) FROM messages")));

    QStringList arguments{QStringLiteral("queue"), QStringLiteral("drop"), id};
    if (force)
        arguments.append(QStringLiteral("--force"));
    const Run dropped = run(arguments);
    QVERIFY2(dropped.exitCode == exitCode, dropped.err.constData());
    QCOMPARE(countOf(m_queue, QStringLiteral("SELECT count(*) FROM messages")), exitCode == 0 ? 0 : 1);
    if (exitCode != 0)
        QVERIFY2(dropped.err.contains("may still be paid"), dropped.err.constData());
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/cancel")), 0);
    QCOMPARE(requestsTo(QStringLiteral("/qr/order/v3/revocation")), 0);

    QCOMPARE(run({QStringLiteral("queue"), QStringLiteral("drop"), id}).exitCode, exitCode == 0 ? 1 : exitCode);
    QCOMPARE(run({QStringLiteral("queue"), QStringLiteral("drop"), QStringLiteral("x1")}).exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_QueueSender)
#include "tst_queuesender.moc"
