#include "banksandbox.h"
#include "configroot.h"
#include "kestroposrunner.h"
#include "sandboxconfiguration.h"

#include <QSet>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

/*
 * The support subcommands "order" and "registry" and the lookup that answers
 * a lost reply, as the built kestro-pos runs them against the bank sandbox:
 * what the bank holds after payments, returns, cancellations and reversals,
 * the bank's limits of three days and of its cap of orders (3 here, a setting
 * of both the sandbox and kestro-pos), its error codes and odd replies, and
 * replies lost after the bank acted.
 */
using Environment = QMap<QString, QString>;

class tst_BankCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registryShowsTheOperations();
    void orderShowsOperationsAndReference();
    void orderReversedElsewhere();
    void registryOverMoreThanThreeDays();
    void registryOfFullPieces_data();
    void registryOfFullPieces();
    void registryRefused_data();
    void registryRefused();
    void registryReplyShapes_data();
    void registryReplyShapes();
    void registryInterrupted();
    void supportInTheBanksShapes();
    void lostReplyOfScan_data();
    void lostReplyOfScan();
    void lostReplyOfReturn_data();
    void lostReplyOfReturn();
    void nothingSent_data();
    void nothingSent();
    void localCausesFirst_data();
    void localCausesFirst();
    void cancelOfCancelledOrder();
    void registryScopeSetting();
    void localSetup_data();
    void localSetup();
    void configurationThatCannotBeUsed_data();
    void configurationThatCannotBeUsed();

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        QList<QJsonObject> json;
        // The error objects of JSON mode, apart from the answers.
        QStringList errors;

        // Of registry's JSON lines: the orders, the rows per operation type ("PAY 2 22000"), the totals.
        QList<QJsonObject> orders() const;
        QStringList byType() const;
        QJsonObject totals() const;
    };

    Run run(const QStringList &arguments, const QMap<QString, QString> &environment = {}) const;
    bool startBank(const QStringList &arguments);
    // The good configuration of the sandbox with settings written over it; "{url}" stands for the sandbox's address.
    bool writeConfig(const ConfigRoot &root, const Environment &settings) const;
    QString scan(int kopecks);
    // The reference of a payment that the bank wrote as made and partly returned at the till's now and secondsFromNow.
    QString seededReference(int kopecks, int returned, int secondsFromNow) const;
    // The returns (refunds and reversals) the bank holds for the order of a payment reference.
    QList<int> returnsAtTheBank(const QString &reference) const;
    bool seed(int count, int kopecks, const QDateTime &created) const;
    QList<QJsonObject> lookups(const Run &result) const;

    static QStringList around(const QDateTime &moment, int seconds = 3600);
    static QString moscowText(const QDateTime &moment);

    QScopedPointer<BankSandbox> m_bank;
    ConfigRoot m_root;
};

namespace {

constexpr int processTimeout = 60000;
// The most orders one registry reply lists, in the sandbox and for kestro-pos.
constexpr int cap = 3;

const QString binary = QStringLiteral(KESTRO_POS_BINARY);
const QString terminal = QStringLiteral("24601001");

QJsonObject referenceOf(const QString &reference)
{
    return QJsonDocument::fromJson(reference.toUtf8()).object();
}

QString amountArgument(int kopecks)
{
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}

} // namespace

void tst_BankCommands::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(startBank(QStringList()));
}

bool tst_BankCommands::startBank(const QStringList &arguments)
{
    // Every sandbox of these tests has the small cap that kestro-pos is told of.
    m_bank.reset(new BankSandbox(QStringList{QStringLiteral("--registry-cap"), QString::number(cap)} + arguments));
    if (!m_bank->isRunning()) {
        qWarning("%s", qPrintable(m_bank->errorString()));
        return false;
    }
    return SandboxConfiguration::write(m_root, *m_bank,
                                       {{QStringLiteral("tid"), terminal},
                                        {QStringLiteral("idQr"), QStringLiteral("24601002")},
                                        {QStringLiteral("getInfoDuration"), QStringLiteral("0")},
                                        {QStringLiteral("getInfoFrequency"), QStringLiteral("1")}});
}

void tst_BankCommands::init()
{
    QVERIFY(m_bank->reset());
}

tst_BankCommands::Run tst_BankCommands::run(const QStringList &arguments, const QMap<QString, QString> &environment) const
{
    KestroPosRunner runner(binary);
    runner.setEnvironment(SandboxConfiguration::environment(m_root, *m_bank));
    runner.setEnvironment(QStringLiteral("KESTRO_REGISTRY_SCOPE"), QString());
    runner.setEnvironment(QStringLiteral("KESTRO_LOG_LEVEL"), QStringLiteral("error"));
    runner.setEnvironment(QStringLiteral("KESTRO_REGISTRY_CAP"), QString::number(cap));
    const KestroPosRunner::Run finished = runner.run(arguments, environment);
    Run result;
    result.exitCode = finished.exitCode;
    result.out = finished.out;
    result.err = finished.err;
    for (const QByteArray &line : result.out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("error")))
            result.errors.append(object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
        else if (!object.isEmpty())
            result.json.append(object);
    }
    return result;
}

QList<QJsonObject> tst_BankCommands::Run::orders() const
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : json) {
        if (line.contains(QStringLiteral("orderId")))
            found.append(line);
    }
    return found;
}

QStringList tst_BankCommands::Run::byType() const
{
    QStringList found;
    for (const QJsonObject &line : json) {
        if (line.contains(QStringLiteral("operationType")))
            found.append(QStringLiteral("%1 %2 %3")
                             .arg(line.value(QStringLiteral("operationType")).toString())
                             .arg(line.value(QStringLiteral("count")).toInt())
                             .arg(line.value(QStringLiteral("sum")).toDouble(-1)));
    }
    return found;
}

QJsonObject tst_BankCommands::Run::totals() const
{
    for (const QJsonObject &line : json) {
        if (line.value(QStringLiteral("operation")) == QLatin1String("totals"))
            return line;
    }
    return QJsonObject();
}

// The payment reference of a payment by the buyer's code; empty when it failed.
QString tst_BankCommands::scan(int kopecks)
{
    const Run result = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code"),
                            amountArgument(kopecks)});
    return result.exitCode == 0 ? result.json.last().value(QStringLiteral("rrn")).toString() : QString();
}

bool tst_BankCommands::seed(int count, int kopecks, const QDateTime &created) const
{
    const QJsonDocument reply = m_bank->control("POST", QStringLiteral("/control/seed"),
                                                {{QStringLiteral("count"), count},
                                                 {QStringLiteral("amount"), kopecks},
                                                 {QStringLiteral("terminal"), terminal},
                                                 {QStringLiteral("created"), moscowText(created)}});
    return reply.object().value(QStringLiteral("ok")).toBool();
}

QList<QJsonObject> tst_BankCommands::lookups(const Run &result) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : result.json) {
        if (line.value(QStringLiteral("operation")) == QLatin1String("lookup"))
            found.append(line);
    }
    return found;
}

// FROM and TO, in local time, of the seconds before and after the moment (an hour unless told).
QStringList tst_BankCommands::around(const QDateTime &moment, int seconds)
{
    const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
    return {moment.addSecs(-seconds).toLocalTime().toString(format), moment.addSecs(seconds).toLocalTime().toString(format)};
}

QString tst_BankCommands::moscowText(const QDateTime &moment)
{
    return moment.toOffsetFromUtc(3 * 3600).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

void tst_BankCommands::registryShowsTheOperations()
{
    const QString refunded = scan(15000);
    QVERIFY(!refunded.isEmpty());
    QCOMPARE(run({QStringLiteral("refund"), refunded, QStringLiteral("50.00")}).exitCode, 0);
    const QString cancelled = scan(7000);
    QVERIFY(!cancelled.isEmpty());
    QCOMPARE(run({QStringLiteral("cancel"), cancelled, QStringLiteral("70.00")}).exitCode, 0);
    const QStringList period = around(QDateTime::currentDateTimeUtc());

    const Run registry = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry")} + period);
    QCOMPARE(registry.exitCode, 0);
    QCOMPARE(registry.orders().size(), 2);
    QList<QStringList> orders;
    for (const QJsonObject &order : registry.orders()) {
        QStringList shown{order.value(QStringLiteral("state")).toString(),
                          QString::number(order.value(QStringLiteral("amount")).toInt()),
                          order.value(QStringLiteral("reference")).toString()};
        for (const QJsonValue &operation : order.value(QStringLiteral("operations")).toArray())
            shown << operation.toObject().value(QStringLiteral("type")).toString()
                  << QString::number(operation.toObject().value(QStringLiteral("amount")).toInt());
        orders.append(shown);
    }
    QCOMPARE(orders, (QList<QStringList>{{"REFUNDED", "15000", refunded, "PAY", "15000", "REFUND", "5000"},
                                         {"REVERSED", "7000", cancelled, "PAY", "7000", "REFUND", "7000"}}));

    QCOMPARE(registry.byType(), (QStringList{"PAY 2 22000", "REFUND 2 12000"}));
    const QJsonObject expected{{"operation", "totals"}, {"count", 4}, {"payments", 22000}, {"returns", 12000}, {"net", 10000}};
    QCOMPARE(registry.totals(), expected);

    // The bank's own totals agree with those of the orders listed.
    const Run totals = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry"), QStringLiteral("--totals")} + period);
    QCOMPARE(totals.exitCode, 0);
    QCOMPARE(totals.json, QList<QJsonObject>{expected});
    const Run totalsTable = run(QStringList{QStringLiteral("registry"), QStringLiteral("--totals")} + period);
    QCOMPARE(totalsTable.exitCode, 0);
    QVERIFY2(totalsTable.out.contains("Operations        Payments         Returns             Net\n"
                                      "         4          220.00          120.00          100.00\n"),
             totalsTable.out.constData());

    const Run table = run(QStringList{QStringLiteral("registry")} + period);
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.out.contains(QByteArray("reference: '") + refunded.toUtf8() + '\''), table.out.constData());
    QVERIFY2(table.out.contains("PAY            2          220.00"), table.out.constData());
    QVERIFY2(table.out.contains("REFUND         2          120.00"), table.out.constData());
}

void tst_BankCommands::orderShowsOperationsAndReference()
{
    const QString reference = scan(2500);
    QVERIFY(!reference.isEmpty());
    QCOMPARE(run({QStringLiteral("refund"), reference, QStringLiteral("10.00")}).exitCode, 0);
    const QString orderId = referenceOf(reference).value(QStringLiteral("order_id")).toString();

    const Run json = run({QStringLiteral("--json"), QStringLiteral("order"), orderId});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(json.json.size(), 1);
    const QJsonObject order = json.json.first().value(QStringLiteral("order")).toObject();
    QCOMPARE(order.value(QStringLiteral("state")), QJsonValue(QStringLiteral("REFUNDED")));
    QCOMPARE(order.value(QStringLiteral("reference")), QJsonValue(reference));
    const QJsonArray operations = order.value(QStringLiteral("operations")).toArray();
    QCOMPARE(operations.size(), 2);
    QCOMPARE(operations.at(1).toObject().value(QStringLiteral("amount")), QJsonValue(1000));

    const Run text = run({QStringLiteral("order"), orderId});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("Left to return: 15.00"), text.out.constData());
    QVERIFY2(text.out.contains(QByteArray("Payment reference (for refund and cancel): '") + reference.toUtf8() + '\''),
             text.out.constData());

    const Run unknown = run({QStringLiteral("order"), QStringLiteral("0123")});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains("(200001)"), unknown.err.constData());
}

void tst_BankCommands::orderReversedElsewhere()
{
    const QString reference = scan(2500);
    QVERIFY(!reference.isEmpty());
    const QString orderId = referenceOf(reference).value(QStringLiteral("order_id")).toString();
    QVERIFY(m_bank->control("POST", QStringLiteral("/control/reverse"), {{QStringLiteral("order_id"), orderId}})
                .object().value(QStringLiteral("ok")).toBool());

    const Run text = run({QStringLiteral("order"), orderId});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("Order " + orderId.toUtf8() + ": REVERSED"), text.out.constData());
    QVERIFY2(text.out.contains("REVERSE "), text.out.constData());
    QVERIFY2(text.out.contains("Left to return: 0.00"), text.out.constData());
}

void tst_BankCommands::registryOverMoreThanThreeDays()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(seed(1, 300, now.addDays(-4)));
    QVERIFY(!scan(400).isEmpty());

    const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
    const Run registry = run({QStringLiteral("--json"), QStringLiteral("registry"),
                              now.addDays(-5).toLocalTime().toString(format), now.addSecs(3600).toLocalTime().toString(format)});
    QCOMPARE(registry.exitCode, 0);
    QCOMPARE(registry.orders().size(), 2);
    QCOMPARE(registry.orders().at(0).value(QStringLiteral("amount")), QJsonValue(300));
    QCOMPARE(registry.orders().at(1).value(QStringLiteral("amount")), QJsonValue(400));

    int requests = 0;
    for (const QJsonValue &entry : m_bank->log()) {
        if (entry.toObject().value(QStringLiteral("path")) != QLatin1String("/qr/order/v3/registry"))
            continue;
        ++requests;
        const QJsonObject body = QJsonDocument::fromJson(entry.toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
        QStringList members = body.keys();
        QCOMPARE(members, (QStringList{"endPeriod", "idQR", "registryType", "rqTm", "rqUid", "startPeriod"}));
        const QDateTime start = QDateTime::fromString(body.value(QStringLiteral("startPeriod")).toString(), Qt::ISODate);
        const QDateTime end = QDateTime::fromString(body.value(QStringLiteral("endPeriod")).toString(), Qt::ISODate);
        QVERIFY(start.secsTo(end) <= 3 * 24 * 3600);
    }
    QCOMPARE(requests, 2);
}

void tst_BankCommands::registryOfFullPieces_data()
{
    QTest::addColumn<QList<int>>("minutesAgo");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("listed");

    QTest::newRow("fewer than the cap") << QList<int>{10} << QList<int>{2} << 0 << 2;
    QTest::newRow("more than the cap, apart") << QList<int>{30, 20, 10} << QList<int>{2, 1, 2} << 0 << 5;
    QTest::newRow("as many as the cap in one second") << QList<int>{10} << QList<int>{3} << 1 << 3;
    QTest::newRow("more than the cap in one second") << QList<int>{10} << QList<int>{4} << 1 << 3;
}

void tst_BankCommands::registryOfFullPieces()
{
    QFETCH(QList<int>, minutesAgo);
    QFETCH(QList<int>, counts);
    QFETCH(int, exitCode);
    QFETCH(int, listed);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < counts.size(); ++i)
        QVERIFY(seed(counts.at(i), 100, now.addSecs(-60 * minutesAgo.at(i))));

    const Run registry = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry")} + around(now));
    QCOMPARE(registry.exitCode, exitCode);
    QCOMPARE(registry.orders().size(), listed);
    QSet<QString> ids;
    for (const QJsonObject &order : registry.orders())
        ids.insert(order.value(QStringLiteral("orderId")).toString());
    QCOMPARE(ids.size(), listed);
    QCOMPARE(registry.errors.size(), exitCode != 0 ? 1 : 0);
    QVERIFY(registry.errors.isEmpty() || registry.errors.first().startsWith(QLatin1String("the bank may have cut the registry")));

    // The bank's totals know no cap.
    int seeded = 0;
    for (const int count : counts)
        seeded += count;
    const Run totals = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry"), QStringLiteral("--totals")}
                           + around(now));
    QCOMPARE(totals.exitCode, 0);
    QCOMPARE(totals.totals(), (QJsonObject{{"operation", "totals"}, {"count", seeded}, {"payments", 100 * seeded},
                                          {"returns", 0}, {"net", 100 * seeded}}));
}

void tst_BankCommands::registryRefused_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("bank error code")
        << QJsonObject{{"kind", "error_code"}, {"error_code", "999999"}, {"error_description", "Сбой \u001b[31mреестра"}}
        << 1 << QByteArray("the bank refused (999999): Сбой \\e[31mреестра");
    QTest::newRow("period too long")
        << QJsonObject{{"kind", "error_code"}, {"error_code", "170000"}, {"error_description", "Период больше 3 дней"}}
        << 1 << QByteArray("the bank refused (170000): Период больше 3 дней");
    QTest::newRow("unavailable") << QJsonObject{{"kind", "http"}, {"status", 503}} << 3 << QByteArray("503");
    QTest::newRow("connection closed") << QJsonObject{{"kind", "close"}} << 3 << QByteArray("kestro-pos: ");
}

void tst_BankCommands::registryRefused()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);

    fault.insert(QStringLiteral("endpoint"), QStringLiteral("/qr/order/v3/registry"));
    QVERIFY(m_bank->addFault(fault));
    const Run registry = run(QStringList{QStringLiteral("registry")} + around(QDateTime::currentDateTimeUtc()));
    QCOMPARE(registry.exitCode, exitCode);
    QVERIFY2(registry.err.contains(reason), registry.err.constData());
    QVERIFY(!registry.err.contains('\x1b'));
}

void tst_BankCommands::registryReplyShapes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("totals");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QStringList>("byType");
    QTest::addColumn<QJsonObject>("quantity");

    const QByteArray orders = R"("registryData":{"orderParams":{"orderParam":[
        {"orderId":"o1","partnerOrderNumber":"n1","orderState":"REFUNDED","amount":1500,"orderOperationParams":{"orderOperationParam":[
            {"operationId":"p1","operationType":"PAY","operationSum":1500,"authCode":"111111","responseCode":"00"},
            {"operationId":"r1","operationType":"REFUND","operationSum":500,"authCode":"222222","responseCode":"00"}]}},
        {"orderId":"o2","partnerOrderNumber":"n2","orderState":"REVERSED","amount":700,"orderOperationParams":{"orderOperationParam":[
            {"operationId":"p2","operationType":"pay","operationSum":700,"authCode":"333333","responseCode":"00"},
            {"operationId":"v2","operationType":"REVERSE","operationSum":700,"authCode":"000000","responseCode":"00"}]}}]}}})";
    const QJsonObject none;
    QTest::newRow("success, with a reversal, types of either case in one row")
        << QByteArray(R"({"errorCode":"000000",)" + orders) << false << 0 << "" << 2
        << QStringList{"PAY 2 2200", "REFUND 1 500", "REVERSE 1 700"}
        << QJsonObject{{"operation", "totals"}, {"count", 4}, {"payments", 2200}, {"returns", 1200}, {"net", 1000}};
    QTest::newRow("period too long")
        << QByteArray(R"({"errorCode":"170000","errorDescription":"Too long"})") << false << 1
        << "the bank refused (170000): Too long" << 0 << QStringList() << none;
    QTest::newRow("wrong registry type")
        << QByteArray(R"({"errorCode":"050000","errorDescription":"Bad type"})") << true << 1
        << "the bank refused (050000): Bad type" << 0 << QStringList() << none;
    QTest::newRow("an unknown code, with orders")
        << QByteArray(R"({"errorCode":"990000","errorDescription":"Что-то",)" + orders) << false << 1
        << "the bank refused (990000): Что-то" << 0 << QStringList() << none;
    QTest::newRow("a code with hostile text")
        << QByteArray(R"({"errorCode":"170000","errorDescription":"\u001b]0;owned\u0007\u001b[2J"})") << false << 1
        << "the bank refused (170000): " << 0 << QStringList() << none;
    QTest::newRow("no errorCode") << QByteArray("{" + orders) << false << 1 << "the bank's reply names no errorCode"
                                  << 0 << QStringList() << none;
    QTest::newRow("snake_case code") << QByteArray(R"({"error_code":"000000",)" + orders) << false << 1
                                     << "the bank's reply names no errorCode" << 0 << QStringList() << none;
    QTest::newRow("snake_case members of the orders")
        << QByteArray(R"({"errorCode":"000000","registryData":{"orderParams":{"orderParam":[
               {"order_id":"o1","order_state":"PAID","order_operation_params":[{"operation_type":"PAY","operation_sum":100}]}]}}})")
        << false << 0 << "" << 1 << QStringList()
        << QJsonObject{{"operation", "totals"}, {"count", 0}, {"payments", 0}, {"returns", 0}, {"net", 0}};
    QTest::newRow("snake_case registry data") << QByteArray(R"({"errorCode":"000000","registry_data":{"orderParams":{}}})")
                                              << false << 1 << "holds no registryData" << 0 << QStringList()
                                              << QJsonObject{{"operation", "totals"}, {"count", 0}, {"payments", 0},
                                                             {"returns", 0}, {"net", 0}};
    QTest::newRow("totals")
        << QByteArray(R"({"errorCode":"000000","quantityData":{"totalCount":6,"totalPaymentAmount":25000,
               "totalRefundAmount":15000,"totalAmount":10000}})")
        << true << 0 << "" << 0 << QStringList()
        << QJsonObject{{"operation", "totals"}, {"count", 6}, {"payments", 25000}, {"returns", 15000}, {"net", 10000}};
    QTest::newRow("snake_case totals") << QByteArray(R"({"errorCode":"000000","quantity_data":{"total_count":6}})") << true
                                       << 1 << "the bank's reply holds no quantityData" << 0 << QStringList() << none;
    QTest::newRow("totals under registryData")
        << QByteArray(R"({"errorCode":"000000","registryData":{"quantityData":{"totalCount":6}}})") << true << 1
        << "the bank's reply holds no quantityData" << 0 << QStringList() << none;
    QTest::newRow("at the cap in every piece")
        << QByteArray(R"({"errorCode":"000000","registryData":{"orderParams":{"orderParam":[
               {"orderId":"o1","orderState":"PAID"},{"orderId":"o2","orderState":"PAID"},{"orderId":"o3","orderState":"PAID"}]}}})")
        << false << 1 << "the bank may have cut the registry" << 3 << QStringList()
        << QJsonObject{{"operation", "totals"}, {"count", 0}, {"payments", 0}, {"returns", 0}, {"net", 0}};
    QTest::newRow("cut, as the bank says, in every piece")
        << QByteArray(R"({"errorCode":"180000","errorDescription":"cut",)" + orders) << false << 1
        << "the bank may have cut the registry" << 2 << QStringList{"PAY 2 2200", "REFUND 1 500", "REVERSE 1 700"}
        << QJsonObject{{"operation", "totals"}, {"count", 4}, {"payments", 2200}, {"returns", 1200}, {"net", 1000}};
}

// What kestro-pos makes of each reply of a bank, a hostile or odd one included, over four minutes
// (pieces of a minute when every reply is full).
void tst_BankCommands::registryReplyShapes()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, totals);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(int, listed);
    QFETCH(QStringList, byType);
    QFETCH(QJsonObject, quantity);

    QJsonParseError parsing;
    const QJsonObject body = QJsonDocument::fromJson(reply, &parsing).object();
    QVERIFY2(!body.isEmpty(), qPrintable(parsing.errorString()));
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/registry"}, {"kind", "reply"}, {"status", 200}, {"reply", body},
                              {"count", -1}}));
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("registry")};
    if (totals)
        arguments.append(QStringLiteral("--totals"));
    const Run result = run(arguments + around(QDateTime::currentDateTimeUtc(), 120));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.orders().size(), listed);
    QCOMPARE(result.byType(), byType);
    QCOMPARE(result.totals(), quantity);
    // One error line for each piece cut.
    QCOMPARE(result.errors.isEmpty(), error.isEmpty());
    for (const QString &line : result.errors)
        QVERIFY2(line.contains(error), qPrintable(line));
    QVERIFY(!result.out.contains('\x1b') && !result.err.contains('\x1b'));
}

void tst_BankCommands::registryInterrupted()
{
    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/registry"}, {"kind", "stall"}, {"seconds", 600}}));
    // Started by hand, as the test signals it while the bank holds its answer.
    KestroPosRunner runner(binary);
    runner.setEnvironment(SandboxConfiguration::environment(m_root, *m_bank));
    QProcess registry;
    registry.setProcessEnvironment(runner.environment());
    registry.start(binary, QStringList{QStringLiteral("registry")} + around(QDateTime::currentDateTimeUtc()));
    QTRY_VERIFY_WITH_TIMEOUT(m_bank->requestCount(QStringLiteral("/qr/order/v3/registry")) == 1, processTimeout);
    ::kill(pid_t(registry.processId()), SIGINT);
    // Far less than the bank would hold its answer, or the timeout of 5 s.
    QVERIFY(registry.waitForFinished(4000));
    QCOMPARE(registry.exitCode(), 130);
    QVERIFY2(registry.readAllStandardError().contains("interrupted; the registry is not complete"), "");
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/registry")), 1);
}

// Four paid orders, one reversed in the bank's cabinet and one refunded in part, listed with the bank's cap of 3.
void tst_BankCommands::supportInTheBanksShapes()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<int> amounts{1000, 2000, 3000, 4000};
    for (int i = 0; i < amounts.size(); ++i)
        QVERIFY(seed(1, amounts.at(i), now.addSecs(-60 * (40 - 10 * i))));
    QMap<int, QJsonObject> orders;
    for (const QJsonValue &order : m_bank->orders())
        orders.insert(order.toObject().value(QStringLiteral("order_sum")).toInt(), order.toObject());
    QCOMPARE(orders.size(), 4);
    const QString reversed = orders.value(2000).value(QStringLiteral("order_id")).toString();
    QVERIFY(m_bank->control("POST", QStringLiteral("/control/reverse"), {{QStringLiteral("order_id"), reversed}})
                .object().value(QStringLiteral("ok")).toBool());
    const QJsonObject payment = orders.value(3000).value(QStringLiteral("order_operation_params")).toArray().first().toObject();
    const QJsonObject reference{{"order_id", orders.value(3000).value(QStringLiteral("order_id"))},
                                {"operation_id", payment.value(QStringLiteral("operation_id"))},
                                {"auth_code", payment.value(QStringLiteral("auth_code"))},
                                {"rrn", payment.value(QStringLiteral("rrn"))}};
    QCOMPARE(run({QStringLiteral("refund"), QString::fromUtf8(QJsonDocument(reference).toJson(QJsonDocument::Compact)),
                  QStringLiteral("5.00")})
                 .exitCode,
             0);

    const Run registry = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry")} + around(now));
    QCOMPARE(registry.exitCode, 0);
    QStringList listed;
    for (const QJsonObject &order : registry.orders())
        listed.append(order.value(QStringLiteral("orderId")).toString());
    QCOMPARE(listed.size(), 4);
    listed.removeDuplicates();
    QCOMPARE(listed.size(), 4);
    QVERIFY(m_bank->requestCount(QStringLiteral("/qr/order/v3/registry")) > 1);
    QCOMPARE(registry.byType(), (QStringList{"PAY 4 10000", "REFUND 1 500", "REVERSE 1 2000"}));
    const QJsonObject expected{{"operation", "totals"}, {"count", 6}, {"payments", 10000}, {"returns", 2500}, {"net", 7500}};
    QCOMPARE(registry.totals(), expected);
    const Run totals = run(QStringList{QStringLiteral("--json"), QStringLiteral("registry"), QStringLiteral("--totals")} + around(now));
    QCOMPARE(totals.exitCode, 0);
    QCOMPARE(totals.totals(), expected);

    const Run order = run({QStringLiteral("order"), reversed});
    QCOMPARE(order.exitCode, 0);
    QVERIFY2(order.out.contains("Left to return: 0.00"), order.out.constData());

    QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/registry"}, {"kind", "error_code"}, {"error_code", "170000"},
                              {"error_description", "Слишком длинный период"}}));
    const Run refused = run(QStringList{QStringLiteral("registry")} + around(now));
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("the bank refused (170000): Слишком длинный период"), refused.err.constData());
    QVERIFY2(!refused.out.contains("No paid, refunded or reversed order"), refused.out.constData());
}

void tst_BankCommands::lostReplyOfScan_data()
{
    QTest::addColumn<QStringList>("sandbox");
    QTest::addColumn<QJsonObject>("payFault");
    QTest::addColumn<QJsonObject>("registryFault");
    // Earlier payments of the amount on the terminal under other numbers, and how many seconds ago they were made.
    QTest::addColumn<int>("others");
    QTest::addColumn<int>("othersAgo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    // Whether the bank holds the payment the till asked for.
    QTest::addColumn<bool>("paid");

    const QJsonObject none;
    const QJsonObject replyReset{{"kind", "reply_reset"}};
    const QJsonObject lostBefore{{"kind", "reset"}};
    QTest::newRow("reply reset after the bank paid") << QStringList() << replyReset << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("reply cut to a matching length after the bank paid")
        << QStringList() << QJsonObject{{"kind", "reply_cut"}} << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("gateway page with 200 after the bank paid")
        << QStringList() << QJsonObject{{"kind", "reply_html"}, {"status", 200}} << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("gateway page with 502 after the bank paid")
        << QStringList() << QJsonObject{{"kind", "reply_html"}, {"status", 502}} << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("paid, beside another payment of the amount")
        << QStringList() << replyReset << none << 1 << 30 << 0 << "made" << true;
    QTest::newRow("paid, the bank's clock 200 s behind")
        << QStringList{"--clock-offset", "-200"} << replyReset << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("paid, the bank's clock 60 s ahead")
        << QStringList{"--clock-offset", "60"} << replyReset << none << 0 << 0 << 0 << "made" << true;
    QTest::newRow("request lost before the bank") << QStringList() << lostBefore << none << 0 << 0 << 1 << "not made" << false;
    QTest::newRow("not made, beside another payment of the amount")
        << QStringList() << lostBefore << none << 1 << 30 << 1 << "not made" << false;
    QTest::newRow("not made, the bank's clock 200 s behind")
        << QStringList{"--clock-offset", "-200"} << lostBefore << none << 0 << 0 << 1 << "not made" << false;
    QTest::newRow("paid, the registry cut by the bank in one second")
        << QStringList() << replyReset << none << 1001 << 0 << 3 << "unknown" << true;
    QTest::newRow("paid, the registry not JSON")
        << QStringList() << replyReset << QJsonObject{{"kind", "text"}, {"count", -1}} << 0 << 0 << 3 << "unknown" << true;
    QTest::newRow("paid, the registry without its data")
        << QStringList() << replyReset << QJsonObject{{"kind", "error_code"}, {"error_code", "000000"}, {"count", -1}}
        << 0 << 0 << 3 << "unknown" << true;
    QTest::newRow("paid, the registry unavailable")
        << QStringList() << replyReset << QJsonObject{{"kind", "http"}, {"status", 503}, {"count", -1}} << 0 << 0 << 3
        << "unknown" << true;
}

void tst_BankCommands::lostReplyOfScan()
{
    QFETCH(QStringList, sandbox);
    QFETCH(QJsonObject, payFault);
    QFETCH(QJsonObject, registryFault);
    QFETCH(int, others);
    QFETCH(int, othersAgo);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(bool, paid);

    auto restore = qScopeGuard([this, sandbox] {
        if (!sandbox.isEmpty())
            startBank(QStringList());
    });
    if (!sandbox.isEmpty())
        QVERIFY(startBank(sandbox));
    payFault.insert(QStringLiteral("endpoint"), QStringLiteral("/qr/v1/pay"));
    QVERIFY(m_bank->addFault(payFault));
    if (!registryFault.isEmpty()) {
        registryFault.insert(QStringLiteral("endpoint"), QStringLiteral("/qr/order/v3/registry"));
        QVERIFY(m_bank->addFault(registryFault));
    }
    if (others)
        QVERIFY(seed(others, 400, QDateTime::currentDateTimeUtc().addSecs(-othersAgo)));
    const Run result = run({QStringLiteral("--json"), QStringLiteral("scan"), QStringLiteral("buyer-code"), QStringLiteral("4.00")});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(!result.json.first().value(QStringLiteral("success")).toBool());
    const QList<QJsonObject> found = lookups(result);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().value(QStringLiteral("outcome")).toString(), outcome);
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/v1/pay")), 1);

    // The payment the till asked for, if the bank made it, is the one reported; a retry only when it did not.
    QString made;
    for (const QJsonValue &order : m_bank->orders()) {
        if (order.toObject().value(QStringLiteral("order_number")).toString().contains(QLatin1Char('_')))
            made = order.toObject().value(QStringLiteral("order_id")).toString();
    }
    QCOMPARE(!made.isEmpty(), paid);
    QCOMPARE(found.first().value(QStringLiteral("retry")).toString(),
             paid ? QString() : QStringLiteral("kestro-pos scan 'buyer-code' 4.00"));
    QCOMPARE(referenceOf(found.first().value(QStringLiteral("reference")).toString()).value(QStringLiteral("order_id")).toString(),
             outcome == QLatin1String("made") ? made : QString());
}

void tst_BankCommands::lostReplyOfReturn_data()
{
    QTest::addColumn<QStringList>("sandbox");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("earlier");
    // Instead of a payment by the till: a payment of 70.00 with a return of 10.00 that the bank wrote at the
    // till's now and this many seconds: with the bank's clock a minute ahead, half a minute ago by the bank's.
    QTest::addColumn<int>("returnedIn");
    QTest::addColumn<QJsonObject>("fault");
    // How many status answers after the lost return still show the order as it was before it.
    QTest::addColumn<int>("laggingStatuses");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    // The returns the bank holds afterwards, in kopecks.
    QTest::addColumn<QList<int>>("returns");

    const QJsonObject replyReset{{"kind", "reply_reset"}};
    const QJsonObject lostBefore{{"kind", "reset"}};
    QTest::newRow("cancel lost after the bank cancelled")
        << QStringList() << "cancel" << "" << 0 << replyReset << 0 << "70.00" << 0 << "made" << QList<int>{7000};
    QTest::newRow("return lost after the bank returned")
        << QStringList() << "refund" << "" << 0 << replyReset << 0 << "10.00" << 0 << "made" << QList<int>{1000};
    QTest::newRow("return's reply cut to a matching length after the bank returned")
        << QStringList() << "refund" << "" << 0 << QJsonObject{{"kind", "reply_cut"}} << 0 << "10.00" << 0 << "made"
        << QList<int>{1000};
    QTest::newRow("gateway page with 200 after the bank returned")
        << QStringList() << "refund" << "" << 0 << QJsonObject{{"kind", "reply_html"}, {"status", 200}} << 0 << "10.00" << 0
        << "made" << QList<int>{1000};
    QTest::newRow("return lost after the bank, moments after one of another amount")
        << QStringList() << "refund" << "5.00" << 0 << replyReset << 0 << "10.00" << 0 << "made" << QList<int>{500, 1000};
    QTest::newRow("return lost after the bank, the bank's clock 200 s behind")
        << QStringList{"--clock-offset", "-200"} << "refund" << "" << 0 << replyReset << 0 << "10.00" << 0 << "made"
        << QList<int>{1000};
    QTest::newRow("return lost before the bank")
        << QStringList() << "refund" << "" << 0 << lostBefore << 0 << "10.00" << 3 << "unknown" << QList<int>();
    QTest::newRow("second return lost before the bank, the bank's clock 60 s ahead")
        << QStringList{"--clock-offset", "60"} << "refund" << "" << 30 << lostBefore << 0 << "10.00" << 3 << "unknown"
        << QList<int>{1000};
    QTest::newRow("return lost after the bank, its status three answers behind")
        << QStringList() << "refund" << "" << 0 << replyReset << 3 << "10.00" << 3 << "unknown" << QList<int>{1000};
}

void tst_BankCommands::lostReplyOfReturn()
{
    QFETCH(QStringList, sandbox);
    QFETCH(QString, command);
    QFETCH(QString, earlier);
    QFETCH(int, returnedIn);
    QFETCH(QJsonObject, fault);
    QFETCH(int, laggingStatuses);
    QFETCH(QString, amount);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(QList<int>, returns);

    auto restore = qScopeGuard([this, sandbox] {
        if (!sandbox.isEmpty())
            startBank(QStringList());
    });
    if (!sandbox.isEmpty())
        QVERIFY(startBank(sandbox));
    const QString reference = returnedIn ? seededReference(7000, 1000, returnedIn) : scan(7000);
    QVERIFY(!reference.isEmpty());
    if (!earlier.isEmpty())
        QCOMPARE(run({QStringLiteral("refund"), reference, earlier}).exitCode, 0);
    fault.insert(QStringLiteral("endpoint"), QStringLiteral("/qr/order/v3/cancel"));
    QVERIFY(m_bank->addFault(fault));
    if (laggingStatuses)
        QVERIFY(m_bank->addFault({{"endpoint", "/qr/order/v3/status"}, {"kind", "lag"}, {"queries", laggingStatuses},
                                  {"count", -1}}));
    const int cancels = m_bank->requestCount(QStringLiteral("/qr/order/v3/cancel"));

    const Run lost = run({QStringLiteral("--json"), command, reference, amount});
    QCOMPARE(lost.exitCode, exitCode);
    QCOMPARE(lookups(lost).size(), 1);
    const QJsonObject lookup = lookups(lost).first();
    QCOMPARE(lookup.value(QStringLiteral("outcome")).toString(), outcome);
    // Whatever the bank holds, the lookup of a return never offers to send it again.
    QCOMPARE(lookup.value(QStringLiteral("retry")).toString(), QString());
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/cancel")), cancels + 1);
    QCOMPARE(returnsAtTheBank(reference), returns);
}

QString tst_BankCommands::seededReference(int kopecks, int returned, int secondsFromNow) const
{
    const QJsonDocument reply = m_bank->control("POST", QStringLiteral("/control/seed"),
                                                {{QStringLiteral("count"), 1},
                                                 {QStringLiteral("amount"), kopecks},
                                                 {QStringLiteral("refund"), returned},
                                                 {QStringLiteral("terminal"), terminal},
                                                 {QStringLiteral("created"),
                                                  moscowText(QDateTime::currentDateTimeUtc().addSecs(secondsFromNow))}});
    if (!reply.object().value(QStringLiteral("ok")).toBool() || m_bank->orders().size() != 1)
        return QString();
    const QJsonObject order = m_bank->orders().first().toObject();
    const QJsonObject payment = order.value(QStringLiteral("order_operation_params")).toArray().first().toObject();
    const QJsonObject reference{{QStringLiteral("order_id"), order.value(QStringLiteral("order_id"))},
                                {QStringLiteral("operation_id"), payment.value(QStringLiteral("operation_id"))},
                                {QStringLiteral("auth_code"), payment.value(QStringLiteral("auth_code"))},
                                {QStringLiteral("rrn"), payment.value(QStringLiteral("rrn"))}};
    return QString::fromUtf8(QJsonDocument(reference).toJson(QJsonDocument::Compact));
}

QList<int> tst_BankCommands::returnsAtTheBank(const QString &reference) const
{
    QList<int> returns;
    for (const QJsonValue &order : m_bank->orders()) {
        if (order.toObject().value(QStringLiteral("order_id")) != referenceOf(reference).value(QStringLiteral("order_id")))
            continue;
        for (const QJsonValue &operation : order.toObject().value(QStringLiteral("order_operation_params")).toArray()) {
            const QString type = operation.toObject().value(QStringLiteral("operation_type")).toString();
            if (type == QLatin1String("REFUND") || type == QLatin1String("REVERSE"))
                returns.append(operation.toObject().value(QStringLiteral("operation_sum")).toInt());
        }
    }
    return returns;
}

void tst_BankCommands::nothingSent_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("sandbox");
    // Settings written over the good configuration; "{url}" stands for the sandbox's address.
    QTest::addColumn<Environment>("settings");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("exitCode");
    // Whether the operation's own request reached the bank's gateway.
    QTest::addColumn<bool>("reachedTheGateway");

    const QJsonObject none;
    const QString pay = QStringLiteral("/qr/v1/pay");
    const QString cancel = QStringLiteral("/qr/order/v3/cancel");
    const QString token = QStringLiteral("/tokens/v2/oauth");
    QTest::newRow("bank down") << "scan" << QStringList() << Environment{{"url", "https://127.0.0.1:1/api"}} << none << 3
                               << false;
    QTest::newRow("server of an unknown CA") << "scan" << QStringList{"--server-cert", "unknown-ca"} << Environment() << none
                                             << 3 << false;
    QTest::newRow("wrong client secret") << "scan" << QStringList() << Environment{{"clientSecret", "wrong"}} << none << 4
                                         << false;
    QTest::newRow("wrong path") << "scan" << QStringList() << Environment{{"url", "{url}/v9"}} << none << 4 << false;
    QTest::newRow("token unavailable") << "scan" << QStringList() << Environment()
                                       << QJsonObject{{"endpoint", token}, {"kind", "http"}, {"status", 503}} << 3 << false;
    QTest::newRow("connection closed at the token") << "scan" << QStringList() << Environment()
                                                    << QJsonObject{{"endpoint", token}, {"kind", "close"}} << 3 << false;
    QTest::newRow("gateway 400 to the payment") << "scan" << QStringList() << Environment()
                                                << QJsonObject{{"endpoint", pay}, {"kind", "http"}, {"status", 400}} << 4
                                                << true;
    QTest::newRow("gateway 401 to the payment") << "scan" << QStringList() << Environment()
                                                << QJsonObject{{"endpoint", pay}, {"kind", "http"}, {"status", 401},
                                                               {"json", true}}
                                                << 4 << true;
    QTest::newRow("gateway 404 to the payment") << "scan" << QStringList() << Environment()
                                                << QJsonObject{{"endpoint", pay}, {"kind", "http"}, {"status", 404}} << 4
                                                << true;
    QTest::newRow("gateway 405 to the payment") << "scan" << QStringList() << Environment()
                                                << QJsonObject{{"endpoint", pay}, {"kind", "http"}, {"status", 405}} << 4
                                                << true;
    QTest::newRow("gateway 429 to the payment") << "scan" << QStringList() << Environment()
                                                << QJsonObject{{"endpoint", pay}, {"kind", "http"}, {"status", 429}} << 3
                                                << true;
    QTest::newRow("return, bank down") << "refund" << QStringList() << Environment{{"url", "https://127.0.0.1:1/api"}}
                                       << none << 3 << false;
    QTest::newRow("return, gateway 429") << "refund" << QStringList() << Environment()
                                         << QJsonObject{{"endpoint", cancel}, {"kind", "http"}, {"status", 429}} << 3
                                         << true;
}

void tst_BankCommands::nothingSent()
{
    QFETCH(QString, command);
    QFETCH(QStringList, sandbox);
    QFETCH(Environment, settings);
    QFETCH(QJsonObject, fault);
    QFETCH(int, exitCode);
    QFETCH(bool, reachedTheGateway);

    auto restore = qScopeGuard([this, sandbox] {
        if (!sandbox.isEmpty())
            startBank(QStringList());
    });
    if (!sandbox.isEmpty())
        QVERIFY(startBank(sandbox));
    const QString reference = command == QLatin1String("refund") ? scan(7000) : QStringLiteral("buyer-code");
    QVERIFY(!reference.isEmpty());
    const ConfigRoot other;
    QVERIFY(writeConfig(other, settings));
    if (!fault.isEmpty())
        QVERIFY(m_bank->addFault(fault));
    const QString path = command == QLatin1String("refund") ? QStringLiteral("/qr/order/v3/cancel") : QStringLiteral("/qr/v1/pay");
    const int before = m_bank->requestCount(path);
    const QJsonArray ordersBefore = m_bank->orders();

    const QStringList arguments{command, reference, QStringLiteral("70.00")};
    const Environment elsewhere{{QStringLiteral("KESTRO_CONFIG_ROOT"), other.path()}};
    const Run json = run(QStringList{QStringLiteral("--json")} + arguments, elsewhere);
    QCOMPARE(json.exitCode, exitCode);
    QCOMPARE(lookups(json).size(), 1);
    QCOMPARE(lookups(json).first().value(QStringLiteral("outcome")).toString(), QStringLiteral("nothing sent"));
    QCOMPARE(m_bank->requestCount(path), before + (reachedTheGateway ? 1 : 0));
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/registry")), 0);
    QCOMPARE(m_bank->orders(), ordersBefore);

    if (!fault.isEmpty())
        QVERIFY(m_bank->addFault(fault));
    const Run text = run(arguments, elsewhere);
    QCOMPARE(text.exitCode, exitCode);
    QVERIFY2(text.err.contains("nothing was sent: "), text.err.constData());
    QVERIFY2(!text.err.contains("unknown"), text.err.constData());
    QVERIFY2(text.out.contains("\"kestro-pos check\""), text.out.constData());
}

bool tst_BankCommands::writeConfig(const ConfigRoot &root, const Environment &settings) const
{
    QMap<QString, QString> values = SandboxConfiguration::values(
        *m_bank, {{QStringLiteral("tid"), terminal}, {QStringLiteral("getInfoDuration"), QStringLiteral("0")}});
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        values.insert(it.key(), QString(it.value()).replace(QLatin1String("{url}"), m_bank->url()));
    return root.writeProcessingConfig(SandboxConfiguration::processingName(), values);
}

void tst_BankCommands::localCausesFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("settings");
    // What stands where the configuration file belongs: "fifo", "folder", "missing", or nothing for the file.
    QTest::addColumn<QString>("configuration");
    // What stands at the certificate's path when it is "{special}".
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason");

    const QStringList scan{"scan", "buyer-code", "4.00"};
    const QStringList refund{"refund", R"({"order_id":"0123","operation_id":"p","auth_code":"1","rrn":"2"})", "4.00"};
    const Environment special{{"certificatePath", "{special}"}};
    QTest::newRow("no configuration") << scan << Environment() << "missing" << "" << 4
                                      << QByteArray("cannot be read: it does not exist");
    QTest::newRow("configuration a FIFO") << scan << Environment() << "fifo" << "" << 4
                                          << QByteArray("cannot be read: it is not a regular file");
    QTest::newRow("configuration a folder") << refund << Environment() << "folder" << "" << 4
                                            << QByteArray("cannot be read: it is not a regular file");
    QTest::newRow("plain HTTP") << scan << Environment{{"url", "http://127.0.0.1:1/api"}} << "" << "" << 4
                                << QByteArray("the configured bank address http://127.0.0.1:1/api is not HTTPS");
    QTest::newRow("no certificate named") << refund << Environment{{"certificatePath", ""}} << "" << "" << 4
                                          << QByteArray("names no client certificate (certificatePath)");
    QTest::newRow("certificate missing") << scan << special << "" << "missing" << 4
                                         << QByteArray("cannot be used: it does not exist");
    QTest::newRow("certificate a FIFO") << scan << special << "" << "fifo" << 4
                                        << QByteArray("is not a readable regular file");
    QTest::newRow("certificate a folder") << refund << special << "" << "folder" << 4
                                          << QByteArray("is not a readable regular file");
    QTest::newRow("info, configuration a FIFO") << QStringList{"info"} << Environment() << "fifo" << "" << 0
                                                << QByteArray("is not a regular file");
    QTest::newRow("check, configuration a FIFO") << QStringList{"check"} << Environment() << "fifo" << "" << 4
                                                 << QByteArray("is not a regular file");
    QTest::newRow("check, certificate a FIFO") << QStringList{"check"} << special << "" << "fifo" << 4
                                               << QByteArray("is not a readable regular file");
}

void tst_BankCommands::localCausesFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, settings);
    QFETCH(QString, configuration);
    QFETCH(QString, certificate);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);

    const ConfigRoot other;
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("special"));
    if (certificate == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (certificate == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    for (auto it = settings.begin(); it != settings.end(); ++it)
        it.value().replace(QLatin1String("{special}"), path);
    QVERIFY(writeConfig(other, settings));
    const QString file = other.filePath(QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf"));
    if (!configuration.isEmpty())
        QVERIFY(QFile::remove(file));
    if (configuration == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (configuration == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(file));

    const Run result = run(arguments, {{QStringLiteral("KESTRO_CONFIG_ROOT"), other.path()}});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(reason) || result.out.contains(reason), result.err.constData());
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/v1/pay")), 0);
    QCOMPARE(m_bank->requestCount(QStringLiteral("/qr/order/v3/cancel")), 0);
}

void tst_BankCommands::cancelOfCancelledOrder()
{
    const QString reference = scan(7000);
    QVERIFY(!reference.isEmpty());
    QCOMPARE(run({QStringLiteral("cancel"), reference, QStringLiteral("70.00")}).exitCode, 0);
    const Run again = run({QStringLiteral("cancel"), reference, QStringLiteral("70.00")});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.out.contains("already cancelled or returned in full"), again.out.constData());

    const QString partly = scan(5000);
    QCOMPARE(run({QStringLiteral("refund"), partly, QStringLiteral("30.00")}).exitCode, 0);
    const Run tooMuch = run({QStringLiteral("refund"), partly, QStringLiteral("30.00")});
    QCOMPARE(tooMuch.exitCode, 1);
    QVERIFY2(tooMuch.out.contains("only 20.00 is left to return, less than 30.00"), tooMuch.out.constData());
}

void tst_BankCommands::registryScopeSetting()
{
    const QString otherScope = QStringLiteral("https://api.sberbank.ru/qr/order.registry");
    BankSandbox bank({QStringLiteral("--registry-scope"), otherScope});
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    QVERIFY(SandboxConfiguration::write(m_root, bank, {{QStringLiteral("tid"), terminal}}));
    auto restore = qScopeGuard([this] { initTestCase(); });
    const QStringList arguments = QStringList{QStringLiteral("registry")} + around(QDateTime::currentDateTimeUtc());
    QCOMPARE(run(arguments).exitCode, 1);
    QCOMPARE(run(arguments, {{QStringLiteral("KESTRO_REGISTRY_SCOPE"), otherScope}}).exitCode, 0);
}

void tst_BankCommands::localSetup_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("reason");

    const Environment elsewhere{{QStringLiteral("KESTRO_CONFIG_ROOT"), QStringLiteral("/nonexistent")}};
    QTest::newRow("no configuration") << QStringList{"order", "0123"} << elsewhere << 4 << QByteArray("cannot be read");
    QTest::newRow("period backwards") << QStringList{"registry", "2026-01-02", "2026-01-01"} << Environment()
                                      << 2 << QByteArray("TO is before FROM");
    QTest::newRow("period backwards, before the configuration") << QStringList{"registry", "2026-01-02", "2026-01-01"}
                                                                << elsewhere << 2 << QByteArray("TO is before FROM");
    QTest::newRow("period not a date") << QStringList{"registry", "yesterday", "2026-01-01"} << Environment()
                                       << 2 << QByteArray("FROM must be");
}

void tst_BankCommands::localSetup()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, environment);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, reason);

    const Run result = run(arguments, environment);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(reason), result.err.constData());
    QCOMPARE(m_bank->requestCount(QStringLiteral("/tokens/v2/oauth")), 0);
}

void tst_BankCommands::configurationThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("plain HTTP") << "url" << "http://user:secret@127.0.0.1:1/api"
                                << QByteArray("the configured bank address http://127.0.0.1:1/api is not HTTPS");
    QTest::newRow("no terminal") << "tid" << "" << QByteArray("the configuration names no terminal (tid)");
    QTest::newRow("no certificate") << "certificatePath" << "/nonexistent.p12" << QByteArray("kestro-pos: ");
    QTest::newRow("wrong certificate password") << "certificatePassword" << "wrong" << QByteArray("kestro-pos: ");
}

void tst_BankCommands::configurationThatCannotBeUsed()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, reason);

    const ConfigRoot other;
    QMap<QString, QString> values = SandboxConfiguration::values(*m_bank, {{QStringLiteral("tid"), terminal}});
    values.insert(key, value);
    QVERIFY(other.writeProcessingConfig(SandboxConfiguration::processingName(), values));
    const Run result = run({QStringLiteral("order"), QStringLiteral("0123")}, {{QStringLiteral("KESTRO_CONFIG_ROOT"), other.path()}});
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains(reason), result.err.constData());
    QCOMPARE(m_bank->requestCount(QStringLiteral("/tokens/v2/oauth")), 0);
}

QTEST_GUILESS_MAIN(tst_BankCommands)

#include "tst_bankcommands.moc"
