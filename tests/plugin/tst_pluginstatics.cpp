/*
 * Runs one QR code payment through the loaded plugin, with configuration, queue, clock and network
 * replies supplied from this side. The test sets the statics and scripts the replies before it
 * loads the plugin, then initialises the root, asks for a code and queues a cancellation. What its
 * own objects recorded afterwards shows whether the plugin used them. The singletons are reset
 * last, as they point at locals of the test.
 */
#include "configroot.h"
#include "fixedcurrenttime.h"
#include "processing/abstractpaymentprocessing.h"
#include "scriptedrestclient.h"

#include "config.h"
#include "dbqueuebroker.h"
#include "mockfactory.h"
#include "singleton.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

/*
 * The process-wide statics, as the real plugin file shares them with its host:
 * everything this program sets before the plugin is loaded is what the loaded
 * plugin then uses, and its own initialisers leave the values alone.
 */
namespace {

// Notes every file loaded, and under which name.
class RecordingConfig : public Config
{
public:
    bool loadConfig(const QString &filePath, const QString &name) override
    {
        // Path and name are joined by a space into one entry, the form the test compares; the base
        // still does the real loading.
        loads << filePath + QLatin1Char(' ') + name;
        return Config::loadConfig(filePath, name);
    }

    QStringList loads;
};

PaymentProcessingRequest qrCodeRequest()
{
    PaymentProcessingRequest request;
    request.setRequestType(PaymentProcessingRequest::Payment);
    request.setAmount(15000);
    request.setDocumentId(QStringLiteral("7"));
    request.setDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    return request;
}

} // namespace

class tst_PluginStatics : public QObject
{
    Q_OBJECT

private slots:
    void pluginUsesWhatTheHostSet();
};

void tst_PluginStatics::pluginUsesWhatTheHostSet()
{
    const ConfigRoot root;
    QVERIFY(root.writeProcessingConfig(QStringLiteral("dedurur"), {{QStringLiteral("url"), QStringLiteral("https://bank.test")}}));
    QTemporaryDir queueDirectory;
    QVERIFY(queueDirectory.isValid());
    RecordingConfig config;
    DBQueueBroker broker(queueDirectory.filePath(QStringLiteral("queue.sqlite")));
    // These point at locals, so config and broker must outlive the processor, which is deleted
    // before the checks.
    Singleton<Config>::instance = &config;
    Singleton<DBQueueBroker>::instance = &broker;
    Config::configFilesPathList = {QStringLiteral("/set/by/the/host.conf")};
    const FixedCurrentTime clock(QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC));
    RestClientScript script;
    // The order matters: the token is requested first and the order second, which is why the
    // order's body is found at exchanges.at(1).
    script.addReply(QByteArray(R"({"access_token":"t"})"));
    script.addReply(QByteArray(R"({"order_id":"ord-1","order_form_url":"https://qr.test/1","error_code":"000000"})"));

    QPluginLoader loader(QStringLiteral(DEDURUR_PLUGIN_FILE));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    AbstractPaymentProcessing *const processor = qobject_cast<AbstractPaymentProcessing *>(loader.instance());
    QVERIFY(processor);
    processor->init();
    const PaymentProcessingAnswer answer = processor->demandQRCode(qrCodeRequest());
    PaymentProcessingRequest cancel;
    cancel.setRrn(QStringLiteral("ord-1"));
    cancel.setAmount(15000);
    // The cancellation is stored, not sent: the exchanges stay at two while the broker holds one
    // pending message.
    processor->cancelPaymentByQRCodeInQueue(cancel);
    delete processor;

    QCOMPARE(Singleton<Config>::instance, &config);
    QCOMPARE(config.loads, QStringList{QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf dedurur")});
    QCOMPARE(Config::configFilesPathList, QList<QString>{QStringLiteral("/set/by/the/host.conf")});
    QVERIFY2(answer.isSuccess(), qPrintable(answer.getMessage().ru()));
    QCOMPARE(answer.getQrCode(), QStringLiteral("https://qr.test/1"));
    const QList<RecordedExchange> exchanges = script.exchanges();
    QCOMPARE(exchanges.size(), 2);
    const QJsonObject order = QJsonDocument::fromJson(exchanges.at(1).body).object();
    // The number ends in the document id, an underscore and the fixed clock's milliseconds: 7 and
    // 1700000000000. What precedes them is left open.
    QVERIFY(order.value(QStringLiteral("order_number")).toString().endsWith(QStringLiteral("7_1700000000000")));
    QCOMPARE(Singleton<DBQueueBroker>::instance, &broker);
    QCOMPARE(broker.getPendingMessages().size(), 1);

    Singleton<Config>::instance = nullptr;
    Singleton<DBQueueBroker>::instance = nullptr;
}

QTEST_GUILESS_MAIN(tst_PluginStatics)

#include "tst_pluginstatics.moc"
