#ifndef INFOREPORT_H
#define INFOREPORT_H

#include <QJsonObject>
#include <QString>

class AbstractPaymentProcessing;
class Console;
class PluginHost;

/*
 * What the host knows about a loaded payment system: the plugin's metadata,
 * the option bits and capabilities it announced after init, its scan dialog
 * texts and picture, and the configuration file it reads, with every secret
 * masked.
 */
class InfoReport
{
public:
    // The name of the payment system's folder and configuration file.
    static const QString processingName;

    explicit InfoReport(const PluginHost &host);

    QJsonObject toJson() const { return m_report; }
    void print(Console &console) const;

    static QString configurationPath();
    // "********" for a secret that is set, so that neither the value nor its length shows.
    static QString mask(const QString &secret);

private:
    static QJsonObject metaData(const PluginHost &host);
    static QJsonObject options(const AbstractPaymentProcessing *processing);
    static QJsonObject dialog(const AbstractPaymentProcessing *processing);
    static QJsonObject configuration();

    QJsonObject m_report;
};

#endif // INFOREPORT_H
