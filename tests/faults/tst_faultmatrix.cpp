#include "banksandbox.h"
#include "configroot.h"
#include "hostrequest.h"
#include "sandboxconfiguration.h"
#include "dbqueuebroker.h"
#include "processing/abstractpaymentprocessing.h"
#include "queue/queuesender.h"
#include "terminal/console.h"
#include "scopedenvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <exception>
#include <memory>

namespace {

// The bank operations in the order of the outcome columns below.
enum class Operation { Token, Creation, Pay, Status, Cancel, Revocation };

const int timeoutSeconds = 2;
// A bound on a hang, not a measure of speed: every operation here makes one faulty exchange.
const qint64 boundMilliseconds = (timeoutSeconds + 1) * 1000;
const QString scannedPayload = QStringLiteral("https://qr.nspk.ru/BD10003PFAULTMATRIX?type=01&bank=100000000111");

const QString noMessage;
const QString timedOut = QStringLiteral("restClientTimeout");
const QString connectionFailed = QStringLiteral("restClientTransportError");
const QString httpFailed = QStringLiteral("restClientHttpError");
const QString bankDescription = QStringLiteral("undefined");
const QString incorrectAnswer = QStringLiteral("requestIncorrectAnswer");
const QString undefinedError = QStringLiteral("platiQrUndefinedError");
const QString authorizationFailed = QStringLiteral("platiQrAuthorizationError");

// How one operation ended: the host's answer, or the queue sender's delivery.
struct Outcome
{
    bool succeeds = false;
    int status = PaymentProcessingAnswer::Error;
    QString messageKey;
    QString detail;
};

Outcome accepted()
{
    return {true, PaymentProcessingAnswer::Success, noMessage, QString()};
}

Outcome refused(const QString &messageKey)
{
    return {false, PaymentProcessingAnswer::Error, messageKey, QString()};
}

Outcome networkFailure(const QString &messageKey)
{
    return {false, PaymentProcessingAnswer::NetworkError, messageKey, QString()};
}

Outcome outcomeOf(const PaymentProcessingAnswer &answer)
{
    return {answer.isSuccess(), answer.getStatus(), answer.getMessage().key(), answer.getMessage().ru()};
}

// The sender keeps a failed message pending and tells a network failure apart; it has no message keys.
Outcome outcomeOf(const QueueSender::Delivery &delivery)
{
    const bool delivered = delivery.outcome == QueueSender::Outcome::Done;
    const int status = delivery.outcome == QueueSender::Outcome::NetworkFailure ? PaymentProcessingAnswer::NetworkError
                       : delivered                                            ? PaymentProcessingAnswer::Success
                                                                              : PaymentProcessingAnswer::Error;
    return {delivered, status, noMessage, delivery.detail};
}

QString nameOf(Operation operation)
{
    switch (operation) {
    case Operation::Token:
        return QStringLiteral("token");
    case Operation::Creation:
        return QStringLiteral("creation");
    case Operation::Pay:
        return QStringLiteral("pay");
    case Operation::Status:
        return QStringLiteral("status");
    case Operation::Cancel:
        return QStringLiteral("cancel");
    case Operation::Revocation:
        return QStringLiteral("queued revocation");
    }
    return QString();
}

QString endpointOf(Operation operation)
{
    switch (operation) {
    case Operation::Token:
        return QStringLiteral("/tokens/v2/oauth");
    case Operation::Creation:
        return QStringLiteral("/qr/order/v3/creation");
    case Operation::Pay:
        return QStringLiteral("/qr/v1/pay");
    case Operation::Status:
        return QStringLiteral("/qr/order/v3/status");
    case Operation::Cancel:
        return QStringLiteral("/qr/order/v3/cancel");
    case Operation::Revocation:
        return QStringLiteral("/qr/order/v3/revocation");
    }
    return QString();
}

QJsonObject httpFault(int status, bool json)
{
    return {{"kind", "http"}, {"status", status}, {"json", json}};
}

QJsonObject bankError(const QString &code)
{
    return {{"kind", "error_code"}, {"error_code", code}};
}

} // namespace

Q_DECLARE_METATYPE(Operation)

/*
 * Every kind of fault that the bank can show, against every operation that
 * reaches it: the plugin, loaded as the host loads it, ends each one with the
 * answer that its error mapping gives, in bounded time and without letting an
 * exception out; the host's queue sender ends the queued revocation likewise.
 */
class tst_FaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void operationEndsWithItsAnswer_data();
    void operationEndsWithItsAnswer();

private:
    bool prepare(Operation operation, PaymentProcessingRequest *request);
    Outcome perform(Operation operation, const PaymentProcessingRequest &request, QString *exception);
    Outcome deliverQueued();

    std::unique_ptr<BankSandbox> m_bank;
    ConfigRoot m_root;
    QTemporaryDir m_queueDirectory;
    std::unique_ptr<ScopedEnvironment> m_caBundle;
    std::unique_ptr<ScopedEnvironment> m_queueDatabase;
    std::unique_ptr<DBQueueBroker> m_queue;
    QPluginLoader m_loader;
    QPointer<QObject> m_rootObject;
    AbstractPaymentProcessing *m_processor = nullptr;
};

void tst_FaultMatrix::initTestCase()
{
    m_bank = std::make_unique<BankSandbox>();
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    QVERIFY(m_root.isValid());
    QVERIFY(m_queueDirectory.isValid());
    const QMap<QString, QString> settings{
        {QStringLiteral("timeout"), QString::number(timeoutSeconds)},
        // One attempt per status request: a retry would hide the first exchange's answer.
        {QStringLiteral("getInfoDuration"), QStringLiteral("0")},
        {QStringLiteral("getInfoFrequency"), QStringLiteral("0")},
    };
    QVERIFY(SandboxConfiguration::write(m_root, *m_bank, settings));
    m_caBundle = std::make_unique<ScopedEnvironment>("KESTRO_CA_BUNDLE", QFile::encodeName(m_bank->caBundle()));
    // The plugin's broker and the sender's meet in this database, as the host's do.
    const QString queueDatabase = m_queueDirectory.filePath(QStringLiteral("queue.sqlite"));
    m_queueDatabase = std::make_unique<ScopedEnvironment>("KESTRO_QUEUE_DB", QFile::encodeName(queueDatabase));
    m_queue = std::make_unique<DBQueueBroker>(queueDatabase);

    m_loader.setFileName(QStringLiteral(DEDURUR_PLUGIN_FILE));
    m_rootObject = m_loader.instance();
    m_processor = qobject_cast<AbstractPaymentProcessing *>(m_rootObject);
    QVERIFY2(m_processor, qPrintable(m_loader.errorString()));
    m_processor->init();
    // Without faults the bank is reached, and the plugin's connection to it stays open for the first row.
    const PaymentProcessingAnswer order = m_processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 15000, QString(), QString()));
    QVERIFY2(order.isSuccess(), qPrintable(order.getMessage().ru()));
}

void tst_FaultMatrix::init()
{
    QVERIFY(m_bank->reset());
}

void tst_FaultMatrix::cleanupTestCase()
{
    delete m_rootObject;
}

void tst_FaultMatrix::operationEndsWithItsAnswer_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("messageKey");

    struct FaultRow
    {
        const char *name;
        QJsonObject fault;
        // Token and creation through demandQRCode, pay through payment, status through
        // getPaymentByQRCodeStatus, cancel through cancel, and the revocation that the
        // host's queue sender makes of a cancellation handed to the queue.
        QVector<Outcome> outcomes;
    };

    // The sender counts a reply with a bank error code as a refusal, and every
    // other failure of the exchange as a network failure.
    const Outcome delivered = accepted();
    const Outcome pending = refused(noMessage);
    const Outcome pendingOnNetwork = networkFailure(noMessage);

    // A reply without an access token lets the request go with an empty bearer,
    // which the bank refuses at HTTP level with its own description.
    const Outcome noToken = refused(bankDescription);
    // A successful exchange without order data: a payment or status is not "PAID",
    // a cancellation is accepted and then looked up under an empty order identifier,
    // and a revocation that does not show the order revoked stays pending.
    const QVector<Outcome> successWithoutData{noToken, accepted(), refused(noMessage), refused(noMessage),
                                              refused(bankDescription), pending};

    const QVector<FaultRow> rows{
        {"delay under the timeout", {{"kind", "delay"}, {"seconds", 0.5}},
         {accepted(), accepted(), accepted(), accepted(), accepted(), delivered}},
        {"stall past the timeout", {{"kind", "stall"}, {"seconds", 10}},
         {refused(timedOut), refused(timedOut), refused(timedOut), networkFailure(timedOut), refused(timedOut),
          pendingOnNetwork}},
        {"close before the answer", {{"kind", "close"}},
         {refused(connectionFailed), refused(connectionFailed), refused(connectionFailed),
          networkFailure(connectionFailed), refused(connectionFailed), pendingOnNetwork}},
        {"reset mid-body", {{"kind", "reset"}},
         {refused(connectionFailed), refused(connectionFailed), refused(connectionFailed),
          networkFailure(connectionFailed), refused(connectionFailed), pendingOnNetwork}},
        {"HTTP 500 with a JSON error", httpFault(500, true),
         {refused(bankDescription), refused(bankDescription), refused(bankDescription),
          networkFailure(bankDescription), refused(bankDescription), pending}},
        {"HTTP 500 with a text body", httpFault(500, false),
         {refused(httpFailed), refused(httpFailed), refused(httpFailed), networkFailure(httpFailed),
          refused(httpFailed), pendingOnNetwork}},
        {"HTTP 503 with a JSON error", httpFault(503, true),
         {refused(bankDescription), refused(bankDescription), refused(bankDescription),
          networkFailure(bankDescription), refused(bankDescription), pending}},
        {"HTTP 503 with a text body", httpFault(503, false),
         {refused(httpFailed), refused(httpFailed), refused(httpFailed), networkFailure(httpFailed),
          refused(httpFailed), pendingOnNetwork}},
        {"non-JSON 200", {{"kind", "text"}},
         {refused(authorizationFailed), refused(incorrectAnswer), refused(incorrectAnswer),
          refused(incorrectAnswer), refused(incorrectAnswer), pending}},
        {"JSON array", {{"kind", "array"}},
         {refused(authorizationFailed), refused(incorrectAnswer), refused(incorrectAnswer),
          refused(incorrectAnswer), refused(incorrectAnswer), pending}},
        {"empty body", {{"kind", "empty"}},
         {refused(authorizationFailed), refused(incorrectAnswer), refused(incorrectAnswer),
          refused(incorrectAnswer), refused(incorrectAnswer), pending}},
        {"10 MB body", {{"kind", "large"}}, successWithoutData},
        {"bank error with a description",
         {{"kind", "error_code"}, {"error_code", "200002"}, {"error_description", "Операция отклонена банком"}},
         {refused(authorizationFailed), refused(bankDescription), refused(bankDescription),
          refused(bankDescription), refused(bankDescription), pending}},
        {"bank error without a description", bankError(QStringLiteral("200002")),
         {refused(authorizationFailed), refused(undefinedError), refused(undefinedError), refused(undefinedError),
          refused(undefinedError), pending}},
        // 130000 reads as 0 but is no acceptance: the cancellation is refused with no lookup.
        {"error code 130000", bankError(QStringLiteral("130000")),
         {noToken, accepted(), refused(noMessage), refused(noMessage), refused(undefinedError), pending}},
        {"error code 000000", bankError(QStringLiteral("000000")), successWithoutData},
    };

    const QVector<Operation> operations{Operation::Token,  Operation::Creation, Operation::Pay,
                                        Operation::Status, Operation::Cancel,   Operation::Revocation};
    for (const FaultRow &row : rows) {
        for (int column = 0; column < operations.size(); ++column) {
            const Outcome &expected = row.outcomes.at(column);
            const QString name = nameOf(operations.at(column)) + QStringLiteral(": ") + QLatin1String(row.name);
            QTest::newRow(qPrintable(name)) << operations.at(column) << row.fault << expected.succeeds
                                            << expected.status << expected.messageKey;
        }
    }
}

void tst_FaultMatrix::operationEndsWithItsAnswer()
{
    QFETCH(Operation, operation);
    QFETCH(QJsonObject, fault);
    QFETCH(bool, succeeds);
    QFETCH(int, status);
    QFETCH(QString, messageKey);

    PaymentProcessingRequest request = hostRequest(PaymentProcessingRequest::Payment, 15000, QString(), QString());
    QVERIFY2(prepare(operation, &request), "the set-up without faults failed");
    const QString endpoint = endpointOf(operation);
    QJsonObject placed = fault;
    placed.insert(QStringLiteral("endpoint"), endpoint);
    QVERIFY(m_bank->addFault(placed));
    const int requestsBefore = m_bank->requestCount(endpoint);

    QElapsedTimer timer;
    timer.start();
    QString exception;
    const Outcome outcome = perform(operation, request, &exception);
    const qint64 elapsed = timer.elapsed();

    QVERIFY2(exception.isEmpty(), qPrintable(exception));
    QVERIFY2(elapsed <= boundMilliseconds, qPrintable(QStringLiteral("ended after %1 ms").arg(elapsed)));
    QCOMPARE(outcome.succeeds, succeeds);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.messageKey, messageKey);
    if (operation == Operation::Revocation && !succeeds)
        QVERIFY2(outcome.detail.startsWith(QLatin1String("revocation: ")), qPrintable(outcome.detail));
    // Nothing is sent twice: a faulty exchange is never repeated behind the caller's back.
    QCOMPARE(m_bank->requestCount(endpoint) - requestsBefore, 1);
}

// Brings the bank to where the operation starts: an order to ask about, a payment to cancel, a queued revocation.
bool tst_FaultMatrix::prepare(Operation operation, PaymentProcessingRequest *request)
{
    switch (operation) {
    case Operation::Token:
    case Operation::Creation:
        return true;
    case Operation::Pay:
        request->setCardNumber(scannedPayload);
        return true;
    case Operation::Status: {
        const PaymentProcessingAnswer order = m_processor->demandQRCode(*request);
        request->setRrn(order.getRRN());
        return order.isSuccess() && m_bank->pay(order.getRRN());
    }
    case Operation::Cancel: {
        request->setCardNumber(scannedPayload);
        const PaymentProcessingAnswer payment = m_processor->payment(*request);
        request->setRequestType(PaymentProcessingRequest::Cancel);
        request->setRrn(payment.getRRN());
        return payment.isSuccess();
    }
    case Operation::Revocation: {
        // Earlier rows leave their undelivered messages pending; only this row's message is to go.
        for (const QueuedMessage &message : m_queue->getPendingMessages())
            m_queue->markDelivered(message.id);
        const PaymentProcessingAnswer order = m_processor->demandQRCode(*request);
        request->setRrn(order.getRRN());
        m_processor->cancelPaymentByQRCodeInQueue(*request);
        return order.isSuccess() && m_queue->getPendingMessages().size() == 1;
    }
    }
    return false;
}

Outcome tst_FaultMatrix::perform(Operation operation, const PaymentProcessingRequest &request, QString *exception)
{
    try {
        switch (operation) {
        case Operation::Token:
        case Operation::Creation:
            return outcomeOf(m_processor->demandQRCode(request));
        case Operation::Pay:
            return outcomeOf(m_processor->payment(request));
        case Operation::Status:
            return outcomeOf(m_processor->getPaymentByQRCodeStatus(request.getRrn()));
        case Operation::Cancel:
            return outcomeOf(m_processor->cancel(request));
        case Operation::Revocation:
            return deliverQueued();
        }
    } catch (const std::exception &thrown) {
        *exception = QStringLiteral("exception: ") + QString::fromLocal8Bit(thrown.what());
    } catch (...) {
        *exception = QStringLiteral("an exception of unknown type");
    }
    return Outcome();
}

Outcome tst_FaultMatrix::deliverQueued()
{
    Console console(true);
    QueueSender sender(*m_queue, console);
    QList<QueueSender::Delivery> deliveries;
    sender.setObserver([&deliveries](const QueueSender::Delivery &delivery) { deliveries.append(delivery); });
    sender.run();
    if (deliveries.size() != 1) {
        // Only the row's own message is pending; the count then stands where the comparison shows it.
        Outcome none;
        none.messageKey = QStringLiteral("%1 deliveries").arg(deliveries.size());
        return none;
    }
    return outcomeOf(deliveries.first());
}

QTEST_GUILESS_MAIN(tst_FaultMatrix)

#include "tst_faultmatrix.moc"
