#ifndef INFOREPORT_H
#define INFOREPORT_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

class AbstractPaymentProcessing;
class Console;
class PluginHost;

/*
 * What the host knows about a loaded payment system: the plugin's metadata,
 * the option bits and capabilities it announced after init, its scan dialog
 * texts and picture, and the configuration file it reads, with every secret
 * masked, the values the plugin really uses and what is wrong with the file;
 * and the queue database that the host's queue uses, with why that one.
 */
class InfoReport
{
public:
    explicit InfoReport(const PluginHost &host);

    QJsonObject toJson() const { return m_report; }
    void print(Console &console) const;

private:
    static QJsonObject metaData(const PluginHost &host);
    static QJsonObject options(const AbstractPaymentProcessing *processing);
    static QJsonObject dialog(const AbstractPaymentProcessing *processing);

    QJsonObject m_report;
    QStringList m_configurationLines;
};

#endif // INFOREPORT_H
