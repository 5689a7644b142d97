/*
 * Gathers what the host can tell about a loaded payment system into one JSON object, all of it in
 * the constructor, so that printing later asks the plugin nothing. Four sections come from the
 * plugin host, the live processing object, the configuration and the queue broker's choice of
 * database. In JSON mode print() hands out that object whole; otherwise it reads the same object
 * back by key and writes it as text, so a key renamed where it is inserted must be renamed in
 * print() too. The host must have loaded its plugin first, because options() and dialog() call
 * straight through the processing pointer.
 */
#include "host/inforeport.h"

#include "dbqueuebroker.h"
#include "host/configurationreport.h"
#include "terminal/console.h"
#include "host/pluginhost.h"
#include "processing/abstractpaymentprocessing.h"

#include <QImageReader>
#include <QJsonArray>

namespace {

// Ties an option bit to the name the report shows for it.
struct Option
{
    EPaymentProcessingOption::Option bit;
    const char *name;
};

// The order here is the order of the names in the report. An option missing from this table shows
// up neither among the names nor in the bits, because options() rebuilds the mask from these rows
// alone.
const Option optionTable[] = {
    {EPaymentProcessingOption::PrintSlip, "PrintSlip"},
    {EPaymentProcessingOption::PrintSlipCopy, "PrintSlipCopy"},
    {EPaymentProcessingOption::HashedCardNumber, "HashedCardNumber"},
    {EPaymentProcessingOption::ConfirmByCashier, "ConfirmByCashier"},
    {EPaymentProcessingOption::ScanCustomerQrCode, "ScanCustomerQrCode"},
    {EPaymentProcessingOption::ManualCardEntry, "ManualCardEntry"},
    {EPaymentProcessingOption::PartialReturn, "PartialReturn"},
    {EPaymentProcessingOption::ReturnWithoutPayment, "ReturnWithoutPayment"},
    {EPaymentProcessingOption::ShowMerchantQrCode, "ShowMerchantQrCode"},
    {EPaymentProcessingOption::PinPadQrCode, "PinPadQrCode"},
    {EPaymentProcessingOption::PollPaymentStatus, "PollPaymentStatus"},
    {EPaymentProcessingOption::InterruptPayment, "InterruptPayment"},
    {EPaymentProcessingOption::CancelInQueue, "CancelInQueue"},
    {EPaymentProcessingOption::TestConnection, "TestConnection"},
    {EPaymentProcessingOption::QrCodePayment, "QrCodePayment"},
};

// Pads with zeros to four digits and grows beyond that when needed: 18 gives 0x0012, 0x12345 stays
// five digits long.
QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

InfoReport::InfoReport(const PluginHost &host)
{
    const ConfigurationReport configuration;
    m_report.insert(QStringLiteral("plugin"), metaData(host));
    m_report.insert(QStringLiteral("options"), options(host.processing()));
    m_report.insert(QStringLiteral("dialog"), dialog(host.processing()));
    m_report.insert(QStringLiteral("configuration"), configuration.toJson());
    // The call below fills this in, so it has to come before the JSON object that holds both
    // values is built.
    QString chosenBy;
    const QString queue = DBQueueBroker::defaultDatabasePath(&chosenBy);
    m_report.insert(QStringLiteral("queue"),
                    QJsonObject{{QStringLiteral("database"), queue}, {QStringLiteral("chosenBy"), chosenBy}});
    // Text mode only: the values come first, then the problems, then the warnings, each marked by
    // its prefix. JSON mode takes the same configuration from toJson() instead.
    m_configurationLines = configuration.valueLines();
    for (const QString &problem : configuration.problems())
        m_configurationLines << QStringLiteral("problem: ") + problem;
    for (const QString &warning : configuration.warnings())
        m_configurationLines << QStringLiteral("warning: ") + warning;
}

void InfoReport::print(Console &console) const
{
    // JSON readers get everything, including fields the text below leaves out, such as the
    // plugin's "interface".
    if (console.isJson()) {
        console.json(m_report);
        return;
    }

    // From here on the text is read back from the JSON. A key that does not match yields an empty
    // string rather than an error.
    const QJsonObject plugin = m_report.value(QStringLiteral("plugin")).toObject();
    console.line(QStringLiteral("Plugin %1").arg(plugin.value(QStringLiteral("file")).toString()));
    for (const QString &key : {QStringLiteral("IID"), QStringLiteral("className"), QStringLiteral("qtVersion")})
        console.line(QStringLiteral("  %1: %2").arg(key, plugin.value(key).toString()));

    const QJsonObject options = m_report.value(QStringLiteral("options")).toObject();
    QStringList names;
    for (const QJsonValue &name : options.value(QStringLiteral("names")).toArray())
        names.append(name.toString());
    console.line(QStringLiteral("Options %1: %2").arg(options.value(QStringLiteral("bits")).toString(),
                                                      names.join(QStringLiteral(", "))));
    // These values are booleans and numbers, for which QJsonValue::toString() would give an empty
    // string; going through QVariant turns them into text such as "true".
    for (const QString &key : {QStringLiteral("payment"), QStringLiteral("return"), QStringLiteral("cancel"),
                               QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("statusRequestsInterval")})
        console.line(QStringLiteral("  %1: %2").arg(key, options.value(key).toVariant().toString()));

    const QJsonObject dialog = m_report.value(QStringLiteral("dialog")).toObject();
    console.line(QStringLiteral("Scan dialog"));
    for (const QJsonValue &text : dialog.value(QStringLiteral("texts")).toArray()) {
        const QJsonObject entry = text.toObject();
        // The number is filled in first and the two strings together afterwards, so a percent sign
        // inside a text is not taken for a placeholder. Line breaks are written as \n to keep each
        // text on one line of the report.
        console.line(QStringLiteral("  %1 [%2]: %3")
                         .arg(entry.value(QStringLiteral("type")).toInt())
                         .arg(entry.value(QStringLiteral("key")).toString(),
                              entry.value(QStringLiteral("ru")).toString().replace(QLatin1Char('\n'), QLatin1String("\\n"))));
    }
    console.line(QStringLiteral("  scan mask: %1").arg(dialog.value(QStringLiteral("scanMask")).toString()));
    console.line(QStringLiteral("  image: %1 (%2)").arg(dialog.value(QStringLiteral("imagePath")).toString(),
                                                       dialog.value(QStringLiteral("imageSize")).toString()));

    const QJsonObject queue = m_report.value(QStringLiteral("queue")).toObject();
    console.line(QStringLiteral("Queue database %1 (%2)")
                     .arg(queue.value(QStringLiteral("database")).toString(), queue.value(QStringLiteral("chosenBy")).toString()));

    const QJsonObject configuration = m_report.value(QStringLiteral("configuration")).toObject();
    console.line(QStringLiteral("Configuration %1").arg(configuration.value(QStringLiteral("file")).toString()));
    for (const QString &line : m_configurationLines)
        console.line(QStringLiteral("  ") + line);
}

// Sets the identifier the plugin file declares ("IID") beside the one this host was built with
// ("interface"), so that the two can be compared.
QJsonObject InfoReport::metaData(const PluginHost &host)
{
    const QJsonObject declared = host.metaData();
    // Qt packs its version into one number, with a byte each for the minor and patch parts:
    // 0x050f02 reads as 5.15.2. A missing version becomes 0 and shows as 0.0.0.
    const int version = declared.value(QStringLiteral("version")).toInt();
    return {
        {QStringLiteral("file"), host.fileName()},
        {QStringLiteral("IID"), declared.value(QStringLiteral("IID"))},
        {QStringLiteral("className"), declared.value(QStringLiteral("className"))},
        {QStringLiteral("qtVersion"),
         QStringLiteral("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xff).arg(version & 0xff)},
        {QStringLiteral("interface"), QLatin1String(AbstractPaymentProcessing_iid)},
    };
}

// Asks the plugin about each option in turn instead of reading a ready mask, so processing must
// not be null.
QJsonObject InfoReport::options(const AbstractPaymentProcessing *processing)
{
    int bits = 0;
    QJsonArray names;
    for (const Option &option : optionTable) {
        if (processing->checkOption(option.bit)) {
            // The mask is put together from the options that are on: bits 1 and 4 give 5, which is
            // reported as 0x0005.
            bits |= option.bit;
            names.append(QLatin1String(option.name));
        }
    }
    return {
        {QStringLiteral("bits"), hex(bits)},
        {QStringLiteral("names"), names},
        {QStringLiteral("payment"), processing->isPaymentEnable(PaymentProcessingRequest::Payment)},
        {QStringLiteral("return"), processing->isPaymentEnable(PaymentProcessingRequest::Return)},
        {QStringLiteral("cancel"), processing->isCancelEnable(PaymentProcessingRequest::Payment)},
        {QStringLiteral("waitPaymentByQRCodeDuration"), processing->getWaitPaymentByQRCodeDuration()},
        {QStringLiteral("statusRequestsInterval"), processing->getStatusRequestsInterval()},
    };
}

QJsonObject InfoReport::dialog(const AbstractPaymentProcessing *processing)
{
    QJsonArray texts;
    const QMap<EPaymentProcessingInfo::MessageType, tr::Tr> messages = processing->getMessageInfo();
    // QMap iterates in ascending key order, so the texts come out sorted by message type whatever
    // order the plugin inserted them in.
    for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
        texts.append(QJsonObject{{QStringLiteral("type"), int(it.key())},
                                 {QStringLiteral("key"), it.value().key()},
                                 {QStringLiteral("ru"), it.value().ru()}});
    }

    const QString imagePath = processing->getDialogImagePath();
    // Asks for the dimensions without decoding the picture. The size is invalid when the file is
    // missing or its format cannot tell, and the report then says "unreadable".
    const QSize size = QImageReader(imagePath).size();
    return {
        {QStringLiteral("texts"), texts},
        {QStringLiteral("scanMask"), processing->getDialogScanMask()},
        {QStringLiteral("imagePath"), imagePath},
        {QStringLiteral("imageSize"),
         size.isValid() ? QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) : QStringLiteral("unreadable")},
    };
}
