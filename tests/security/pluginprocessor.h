#ifndef PLUGINPROCESSOR_H
#define PLUGINPROCESSOR_H

#include <QMap>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QString>

class AbstractPaymentProcessing;
class BankSandbox;
class ConfigRoot;

/*
 * The payment processor of the plugin file, loaded as the host loads it and
 * set up for a local bank sandbox: its configuration file names the bank's
 * address, the merchant's credentials and certificate, and the bank's CA is
 * trusted. The root it hands out lives until the next start() or until the
 * fixture goes, which takes the prepared certificate with it.
 */
class PluginProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor();

    // Writes the configuration under root, drops the previous root, makes a new one
    // and initialises it; nullptr when the plugin cannot be loaded (see errorString()).
    AbstractPaymentProcessing *start(const ConfigRoot &root, const BankSandbox &bank,
                                     const QMap<QString, QString> &settings = QMap<QString, QString>());
    QString errorString() const { return m_errorString; }

    // The processing name under which the plugin's root reads its configuration.
    static QString processingName();
    // The configuration keys that let the processor reach bank; settings are put over them.
    static QMap<QString, QString> configuration(const BankSandbox &bank,
                                                const QMap<QString, QString> &settings);

private:
    Q_DISABLE_COPY(PluginProcessor)

    void dropRoot();

    QPluginLoader m_loader;
    QPointer<QObject> m_root;
    QString m_errorString;
};

#endif // PLUGINPROCESSOR_H
