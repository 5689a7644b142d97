#include "banksandbox.h"
#include "configroot.h"
#include "hostrequest.h"
#include "sandboxconfiguration.h"
#include "processing/abstractpaymentprocessing.h"
#include "scopedenvironment.h"

#include <QFile>
#include <QPluginLoader>
#include <QtTest>

#include <memory>

#include <dlfcn.h>
#include <unistd.h>

namespace {

const int cycles = 50;
// Allocators and caches settle during the first cycles; growth is measured after them.
const int settlingCycles = 10;
const qint64 allowedGrowth = 2 * 1024 * 1024;

// Resident set size of this process, from the second field of /proc/self/statm (pages).
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Whether the plugin file is mapped in this process now, without mapping it.
bool pluginIsMapped()
{
    void *const handle = dlopen(DEDURUR_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Freed memory that AddressSanitizer holds back would read as growth; this test is about what stays allocated.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0";
}
#endif

/*
 * The host may load the plugin, use it and unload it again many times in one
 * process. The library itself stays mapped from its first load on (it is linked
 * to stay resident), so a cycle is a new root, a new init with its certificate
 * and bank client, and the root's deletion; what one cycle takes, the next one
 * must not add to.
 */
class tst_PluginReload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void libraryStaysMappedAfterUnload();

    void residentMemoryStaysFlat_data();
    void residentMemoryStaysFlat();

private:
    std::unique_ptr<BankSandbox> m_bank;
    ConfigRoot m_root;
    std::unique_ptr<ScopedEnvironment> m_caBundle;
};

void tst_PluginReload::initTestCase()
{
    m_bank = std::make_unique<BankSandbox>();
    QVERIFY2(m_bank->isRunning(), qPrintable(m_bank->errorString()));
    QVERIFY(m_root.isValid());
    QVERIFY(SandboxConfiguration::write(m_root, *m_bank));
    m_caBundle = std::make_unique<ScopedEnvironment>("KESTRO_CA_BUNDLE", QFile::encodeName(m_bank->caBundle()));
    QVERIFY(residentBytes() > 0);
}

void tst_PluginReload::libraryStaysMappedAfterUnload()
{
    QPluginLoader loader(QStringLiteral(DEDURUR_PLUGIN_FILE));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QObject *const firstRoot = loader.instance();
    const QFunctionPointer entryPoint = QLibrary(QStringLiteral(DEDURUR_PLUGIN_FILE)).resolve("qt_plugin_instance");
    delete firstRoot;
    QVERIFY2(loader.unload(), qPrintable(loader.errorString()));

    QVERIFY(pluginIsMapped());
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QVERIFY(QLibrary(QStringLiteral(DEDURUR_PLUGIN_FILE)).resolve("qt_plugin_instance") == entryPoint);
    QVERIFY(loader.instance());
    delete loader.instance();
    QVERIFY(loader.unload());
}

void tst_PluginReload::residentMemoryStaysFlat_data()
{
    QTest::addColumn<bool>("exchange");

    QTest::newRow("init") << false;
    // Every init prepares its certificate under a new name: the HTTP client must not keep a
    // pool of connections for each name it has seen.
    QTest::newRow("init and a QR code from the bank") << true;
}

void tst_PluginReload::residentMemoryStaysFlat()
{
    QFETCH(bool, exchange);

    qint64 settled = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        QPluginLoader loader(QStringLiteral(DEDURUR_PLUGIN_FILE));
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        AbstractPaymentProcessing *const processor = qobject_cast<AbstractPaymentProcessing *>(loader.instance());
        QVERIFY2(processor, qPrintable(loader.errorString()));
        processor->init();
        if (exchange) {
            const PaymentProcessingAnswer answer = processor->demandQRCode(hostRequest(PaymentProcessingRequest::Payment, 15000, QString(), QString()));
            QVERIFY2(answer.isSuccess(), qPrintable(answer.getMessage().ru()));
        }
        // The host owns the root and deletes it through the interface.
        delete processor;
        QVERIFY2(loader.unload(), qPrintable(loader.errorString()));

        if (cycle == settlingCycles)
            settled = residentBytes();
    }
    const qint64 growth = residentBytes() - settled;
    QVERIFY2(growth <= allowedGrowth, qPrintable(QStringLiteral("resident memory grew by %1 bytes from cycle %2 to %3")
                                                     .arg(growth).arg(settlingCycles).arg(cycles)));
}

QTEST_GUILESS_MAIN(tst_PluginReload)

#include "tst_pluginreload.moc"
