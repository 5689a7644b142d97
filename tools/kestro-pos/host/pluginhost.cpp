/*
 * Takes a plugin file through existence check, metadata, root object, interface cast and init, and
 * stops at the first step that fails with the reason in errorString(). init runs through the same
 * PluginCalls as later calls, so it can be interrupted too.
 */
#include "host/pluginhost.h"

#include "processing/abstractpaymentprocessing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

PluginHost::PluginHost() = default;

PluginHost::~PluginHost()
{
    // Must come before the delete: the members' own destructors run only after this body, too late
    // for a call still using the processing.
    m_calls.finish();
    // The library stays loaded: the host never unloads a payment system while it runs.
    delete m_processing;
}

bool PluginHost::load(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("no plugin file at %1").arg(path));

    m_loader.setFileName(path);
    m_metaData = m_loader.metaData();
    if (m_metaData.isEmpty())
        return fail(QStringLiteral("%1 is not a Qt plugin: %2").arg(path, m_loader.errorString()));

    QObject *root = m_loader.instance();
    if (!root)
        return fail(QStringLiteral("cannot load %1: %2").arg(path, m_loader.errorString()));

    m_processing = qobject_cast<AbstractPaymentProcessing *>(root);
    if (!m_processing) {
        delete root;
        return fail(QStringLiteral("the root of %1 does not implement %2").arg(path, QLatin1String(AbstractPaymentProcessing_iid)));
    }

    AbstractPaymentProcessing *const processing = m_processing;
    // init returns nothing, so the wrapper below supplies an empty answer to fit run().
    PaymentProcessingAnswer none;
    const auto init = [processing] {
        processing->init();
        return PaymentProcessingAnswer();
    };
    if (m_calls.run(init, &none) == PluginCalls::Returned)
        return true;
    // The processing pointer stays set, because init may still be running; the destructor waits
    // for it and then deletes the object.
    m_interrupted = true;
    return fail(QStringLiteral("interrupted while the plugin initialised"));
}

QString PluginHost::defaultPluginPath()
{
    // Found from the program's own folder, so that an installed tree runs wherever it was put.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KESTRO_PLUGIN_FROM_PROGRAM_DIR)));
}

bool PluginHost::fail(const QString &reason)
{
    m_errorString = reason;
    return false;
}
