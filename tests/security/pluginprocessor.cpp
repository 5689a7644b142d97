#include "pluginprocessor.h"

#include "banksandbox.h"
#include "configroot.h"
#include "processing/abstractpaymentprocessing.h"

#include <QFile>

PluginProcessor::PluginProcessor() : m_loader(QStringLiteral(DEDURUR_PLUGIN_FILE)) {}

PluginProcessor::~PluginProcessor()
{
    dropRoot();
}

QString PluginProcessor::processingName()
{
    return QStringLiteral("dedurur");
}

QMap<QString, QString> PluginProcessor::configuration(const BankSandbox &bank,
                                                      const QMap<QString, QString> &settings)
{
    QMap<QString, QString> values{
        {QStringLiteral("url"), bank.url()},
        {QStringLiteral("timeout"), QStringLiteral("5")},
        {QStringLiteral("clientId"), bank.clientId()},
        {QStringLiteral("clientSecret"), bank.clientSecret()},
        {QStringLiteral("memberId"), QStringLiteral("000001")},
        {QStringLiteral("idQr"), QStringLiteral("24601234")},
        {QStringLiteral("tid"), QStringLiteral("24601234")},
        {QStringLiteral("certificatePath"), bank.clientP12()},
        {QStringLiteral("certificatePassword"), bank.p12Password()},
    };
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

AbstractPaymentProcessing *PluginProcessor::start(const ConfigRoot &root, const BankSandbox &bank,
                                                  const QMap<QString, QString> &settings)
{
    if (!root.writeProcessingConfig(processingName(), configuration(bank, settings))) {
        m_errorString = QStringLiteral("cannot write the configuration below ") + root.path();
        return nullptr;
    }
    qputenv("KESTRO_CA_BUNDLE", QFile::encodeName(bank.caBundle()));
    dropRoot();
    m_root = m_loader.instance();
    AbstractPaymentProcessing *const processor = qobject_cast<AbstractPaymentProcessing *>(m_root);
    if (!processor) {
        m_errorString = m_loader.errorString();
        return nullptr;
    }
    processor->init();
    return processor;
}

void PluginProcessor::dropRoot()
{
    // The next instance() call then makes a new root, as it does for the host.
    delete m_root;
}
