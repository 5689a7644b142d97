#ifndef PLUGINHOST_H
#define PLUGINHOST_H

#include "host/plugincalls.h"

#include <QJsonObject>
#include <QPluginLoader>
#include <QString>

class AbstractPaymentProcessing;

/*
 * Loads a payment system plugin the way the POS host does: reads its metadata
 * without running it, takes its root object, casts the root to the payment
 * processing interface by the interface identifier and calls init once. The
 * host owns the root and deletes it through the interface when it is done,
 * after the last call into it has returned.
 */
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // False also when an interruption came before init returned.
    bool load(const QString &path);
    QString errorString() const { return m_errorString; }
    bool interrupted() const { return m_interrupted; }

    QString fileName() const { return m_loader.fileName(); }
    // "IID", "className", "version" and the rest, as the plugin file declares them.
    QJsonObject metaData() const { return m_metaData; }
    AbstractPaymentProcessing *processing() const { return m_processing; }
    // Where every call into the processing runs.
    PluginCalls &calls() { return m_calls; }

    static QString defaultPluginPath();

private:
    bool fail(const QString &reason);

    PluginCalls m_calls;
    QPluginLoader m_loader;
    QJsonObject m_metaData;
    AbstractPaymentProcessing *m_processing = nullptr;
    QString m_errorString;
    bool m_interrupted = false;
};

#endif // PLUGINHOST_H
