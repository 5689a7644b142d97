#include "pluginprocessor.h"

#include "banksandbox.h"
#include "configroot.h"
#include "hostrequest.h"
#include "processing/abstractpaymentprocessing.h"

#include <QJsonObject>
#include <QtTest>

namespace {

const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
const QString creationPath = QStringLiteral("/qr/order/v3/creation");

} // namespace

/*
 * The plugin talks to its bank only over TLS with a server it can verify and with
 * the merchant's certificate; a peer that fails either side never yields a QR code.
 */
class tst_TlsPeers : public QObject
{
    Q_OBJECT

private slots:
    void demandQRCode_data();
    void demandQRCode();
};

void tst_TlsPeers::demandQRCode_data()
{
    QTest::addColumn<QStringList>("sandboxArguments");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("messageKey");
    // Requests per path that reached the bank; none at all when the client refused the server.
    QTest::addColumn<QJsonObject>("requests");

    const QString serverCertificate = QStringLiteral("--server-cert");
    const QString certificateRefused = QStringLiteral("restClientServerCertificateError");

    QTest::newRow("trusted server") << QStringList() << true << QString()
                                    << QJsonObject{{tokenPath, 1}, {creationPath, 1}};
    QTest::newRow("unknown CA") << QStringList{serverCertificate, QStringLiteral("unknown-ca")} << false
                                << certificateRefused << QJsonObject();
    QTest::newRow("other host name") << QStringList{serverCertificate, QStringLiteral("wrong-host")} << false
                                     << certificateRefused << QJsonObject();
    QTest::newRow("expired") << QStringList{serverCertificate, QStringLiteral("expired")} << false
                             << certificateRefused << QJsonObject();
    // The bank's description of its refusal travels as the bank's own message.
    QTest::newRow("client certificate not asked for") << QStringList{QStringLiteral("--no-client-auth")} << false
                                                      << QStringLiteral("undefined")
                                                      << QJsonObject{{tokenPath, 1}};
}

void tst_TlsPeers::demandQRCode()
{
    QFETCH(QStringList, sandboxArguments);
    QFETCH(bool, succeeds);
    QFETCH(QString, messageKey);
    QFETCH(QJsonObject, requests);

    const BankSandbox bank(sandboxArguments);
    QVERIFY2(bank.isRunning(), qPrintable(bank.errorString()));
    const ConfigRoot root;
    PluginProcessor plugin;
    AbstractPaymentProcessing *const processor = plugin.start(root, bank);
    QVERIFY2(processor, qPrintable(plugin.errorString()));

    const PaymentProcessingAnswer answer = processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 15000, QString(), QString()));

    QCOMPARE(answer.isSuccess(), succeeds);
    QCOMPARE(answer.getStatus(), succeeds ? PaymentProcessingAnswer::Success : PaymentProcessingAnswer::Error);
    QCOMPARE(answer.getMessage().key(), messageKey);
    QCOMPARE(answer.getQrCode().isEmpty(), !succeeds);
    QCOMPARE(answer.getRRN().isEmpty(), !succeeds);
    QCOMPARE(bank.counters().value(QLatin1String("requests")).toObject(), requests);
    QCOMPARE(bank.orders().size(), succeeds ? 1 : 0);
}

QTEST_GUILESS_MAIN(tst_TlsPeers)

#include "tst_tlspeers.moc"
