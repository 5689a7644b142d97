/*
 * Plays a whole till story against a bank sandbox started on this machine: payments, a return, a
 * cancellation and a queued cancellation that is then delivered. run() prepares the stage in a
 * temporary folder (sandbox, configuration, environment variables, log) and clears it afterwards;
 * tellStory() loads the plugin and plays the chapters in order. The chapters record their results
 * with note() in m_steps, from which printSummary() and exitStatus() draw the outcome. The
 * environment has to be set before the plugin is loaded and the queue opened.
 */
#include "demo/demo.h"

#include "terminal/amountparser.h"
#include "terminal/console.h"
#include "config.h"
#include "dbqueuebroker.h"
#include "earlyexit.h"
#include "exitstatus.h"
#include "host/configurationreport.h"
#include "terminal/interruption.h"
#include "host/pluginhost.h"
#include "queue/queuesender.h"
#include "demo/sandboxprocess.h"
#include "host/till.h"
#include "interface/settingstable.h"
#include "restclient.h"

#include "log4qt/logger.h"
#include "log4qt/logmanager.h"
#include "log4qt/writerappender.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace {

// Long enough to look at the QR code, short enough not to bore.
const QString buyerPaysAfterSeconds = QStringLiteral("4");
const QString buyerPayload = QStringLiteral("sandbox-buyer-qr-0001");

// Each payment and its return or cancellation use the same constant, so the whole amount goes
// back.
constexpr int qrAmount = 12345;
constexpr int scanAmount = 5000;
constexpr int queuedAmount = 1000;

// Writes the plugin's settings file below root and returns false if the folder, the file, its
// permissions or the full write fails. The bank's address, credentials and certificate come from
// the object the sandbox reports when ready.
bool writeConfiguration(const QString &root, const QJsonObject &bank)
{
    // Joined without a separator, so configurationPath() has to begin with one.
    const QString path = root + ConfigurationReport::configurationPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    using Setting = SettingsTable::Setting;
    // The sandbox's bank and a story told briskly; every other key keeps the plugin's default.
    const QMap<Setting, QString> values = {
        {Setting::Url, bank.value(QStringLiteral("url")).toString()},
        {Setting::ClientId, bank.value(QStringLiteral("client_id")).toString()},
        {Setting::ClientSecret, bank.value(QStringLiteral("client_secret")).toString()},
        {Setting::MemberId, QStringLiteral("demo-001")},
        {Setting::Tid, QStringLiteral("24601001")},
        {Setting::IdQr, QStringLiteral("24601001")},
        {Setting::GetInfoDuration, QStringLiteral("10")},
        {Setting::GetInfoFrequency, QStringLiteral("1")},
        {Setting::IntervalBetweenStatusRequests, QStringLiteral("1")},
        {Setting::CertificatePath, bank.value(QStringLiteral("client_p12")).toString()},
        {Setting::CertificatePassword, bank.value(QStringLiteral("p12_password")).toString()},
    };
    // Goes through the table of known keys, not through the map above: a key with no value in the
    // map is written with its default, so the file names every setting.
    QByteArray contents = "[Main]\n";
    for (const SettingsTable::Key &key : SettingsTable::keys())
        contents += key.name.toUtf8() + '=' + values.value(key.setting, key.defaultValue).toUtf8() + '\n';

    // The permissions are narrowed to the owner before the contents go in, since these hold the
    // client secret and the certificate password.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    return file.write(contents) == contents.size();
}

// Puts a writer to the file in place of the root logger's appenders, keeping their threshold; returns those.
QList<Log4Qt::AppenderSharedPtr> logToFile(const QString &path)
{
    Log4Qt::Logger *const root = Log4Qt::LogManager::rootLogger();
    const QList<Log4Qt::AppenderSharedPtr> replaced = root->appenders();
    const Log4Qt::AppenderSharedPtr file(new Log4Qt::WriterAppender(path));
    // Only the first appender's threshold is taken over; with no appender the file keeps its own
    // default.
    if (!replaced.isEmpty())
        file->setThreshold(replaced.first()->threshold());
    // Walks the list copied above, so removing from the logger does not disturb the loop. The
    // shared pointers in it also keep the appenders alive until restoreAppenders() puts them back.
    for (const Log4Qt::AppenderSharedPtr &appender : replaced)
        root->removeAppender(appender);
    root->addAppender(file);
    return replaced;
}

// Removes whatever the root logger has now, the file writer included, and adds the given
// appenders. An empty list would leave the logger with none, which is why run() calls this only if
// it replaced them.
void restoreAppenders(const QList<Log4Qt::AppenderSharedPtr> &appenders)
{
    Log4Qt::Logger *const root = Log4Qt::LogManager::rootLogger();
    for (const Log4Qt::AppenderSharedPtr &appender : root->appenders())
        root->removeAppender(appender);
    for (const Log4Qt::AppenderSharedPtr &appender : appenders)
        root->addAppender(appender);
}

} // namespace

Demo::Demo(const QString &pluginPath, Console &console) : m_pluginPath(pluginPath), m_console(console)
{
}

int Demo::run()
{
    EarlyExit::install();
    // Declared before the sandbox process and so destroyed after it, on the early returns too: the
    // folder outlasts the process that writes into it.
    const QTemporaryDir root;
    if (!root.isValid()) {
        m_console.error(QStringLiteral("cannot make a temporary folder: %1").arg(root.errorString()));
        return ExitLocalSetup;
    }

    m_console.line(QStringLiteral("Starting the local bank sandbox (certificates in %1)...").arg(root.path()));
    SandboxProcess bank;
    // The delay given here is the one the title of chapter 1 announces, as both use the same
    // constant.
    if (!bank.start(root.filePath(QStringLiteral("bank")), root.filePath(QStringLiteral("bank.log")),
                    {QStringLiteral("--pay-after"), buyerPaysAfterSeconds})) {
        m_console.error(bank.errorString());
        return ExitLocalSetup;
    }
    const QJsonObject ready = bank.ready();
    m_console.line(QStringLiteral("The bank listens at %1").arg(ready.value(QStringLiteral("url")).toString()));

    if (!writeConfiguration(root.path(), ready)) {
        m_console.error(QStringLiteral("cannot write the configuration under %1").arg(root.path()));
        return ExitLocalSetup;
    }
    // Everything the plugin and the host read or write now stays below the temporary root.
    qputenv(Config::rootVariable, QFile::encodeName(root.path()));
    // Lets the plugin's REST client accept the sandbox's own certificate authority. Like the other
    // two variables, it stays set after run() returns.
    qputenv(RestClient::extraCaBundleVariable, QFile::encodeName(ready.value(QStringLiteral("ca")).toString()));
    qputenv(DBQueueBroker::databaseVariable, QFile::encodeName(root.filePath(QStringLiteral("queue.db"))));
    // The story's log goes to its folder unless a log file is named; the root logger exists already.
    const bool ownLog = !qEnvironmentVariableIsSet(Log4Qt::LogManager::fileVariable);
    const QList<Log4Qt::AppenderSharedPtr> screenAppenders = ownLog ? logToFile(root.filePath(QStringLiteral("kestro.log")))
                                                                     : QList<Log4Qt::AppenderSharedPtr>();

    // The plugin host lives inside this call, so it is gone before the log is restored and the
    // bank stopped.
    const int status = tellStory();
    // The file writer's log lies in the temporary folder, so it is taken off the logger before
    // that folder is removed.
    if (ownLog)
        restoreAppenders(screenAppenders);
    bank.stop();
    m_console.line(QStringLiteral("The bank sandbox is stopped and %1 removed.").arg(root.path()));
    return status;
}

int Demo::tellStory()
{
    PluginHost host;
    // Without the plugin there is no story: this return comes before any chapter and prints no
    // summary.
    if (!host.load(m_pluginPath)) {
        m_console.error(host.errorString());
        return ExitLocalSetup;
    }
    Till till(host.processing(), host.calls(), m_console);
    // Kept outside the chapters because later ones need them: chapter 2 returns the payment by the
    // reference in paid, chapter 4 cancels the one in scanned.
    PaymentProcessingAnswer paid;
    PaymentProcessingAnswer scanned;

    // The chapters capture by reference and depend on their order. A failed one does not stop the
    // story; its step is noted as failed and the next chapter runs.
    const QList<std::function<void()>> chapters = {
        [&] {
            chapter(QStringLiteral("1. Payment by the merchant's QR code: the buyer pays after %1 s").arg(buyerPaysAfterSeconds));
            paid = till.payByMerchantQr(qrAmount, QString());
            note(QStringLiteral("Payment by the merchant's QR code"), qrAmount, paid, paid.getAuthorizationCode());
        },
        [&] {
            chapter(QStringLiteral("2. Return of that payment"));
            const PaymentProcessingAnswer returned = till.refund(paid.getRRN(), qrAmount);
            note(QStringLiteral("Return of payment 1"), qrAmount, returned, QString());
        },
        [&] {
            chapter(QStringLiteral("3. Payment by the buyer's QR code \"%1\"").arg(buyerPayload));
            scanned = till.payByBuyerQr(buyerPayload, scanAmount);
            note(QStringLiteral("Payment by the buyer's QR code"), scanAmount, scanned, scanned.getAuthorizationCode());
        },
        [&] {
            chapter(QStringLiteral("4. Cancellation of that payment"));
            const PaymentProcessingAnswer cancelled = till.cancel(scanned.getRRN(), scanAmount);
            note(QStringLiteral("Cancellation of payment 3"), scanAmount, cancelled, QString());
        },
        [&] {
            chapter(QStringLiteral("5. A QR code the buyer walks away from, its cancellation queued and delivered"));
            const PaymentProcessingAnswer demanded = till.demandQrCode(queuedAmount, QString());
            // The cancellation is queued only if the QR code was obtained. The order ID comes from
            // the Till, which remembers the last order it made.
            const bool queued = demanded.isSuccess() && till.queueCancel(till.lastOrderId(), queuedAmount);
            note(QStringLiteral("Queued cancellation of order %1").arg(till.lastOrderId().left(8)), queuedAmount,
                 queued, queued ? QStringLiteral("queued") : QStringLiteral("not queued"));
        },
        [&] {
            DBQueueBroker queue;
            QueueSender sender(queue, m_console);
            // Set before run(), so that each delivery reported becomes a step of the summary. The
            // amount noted is that of chapter 5, the only one that queues a message in the demo's
            // own database.
            sender.setObserver([&](const QueueSender::Delivery &delivery) {
                note(QStringLiteral("Delivery of queued message %1").arg(delivery.id), queuedAmount,
                     delivery.outcome == QueueSender::Outcome::Done, delivery.detail);
            });
            sender.run();
        },
    };
    for (const std::function<void()> &tell : chapters) {
        // Looked at between chapters only; a chapter under way is left to end by itself. The step
        // noted here has amount 0, which the table shows as a blank.
        if (Interruption::isRequested()) {
            note(QStringLiteral("The rest of the story"), 0, false, QStringLiteral("interrupted"));
            break;
        }
        tell();
    }

    printSummary();
    // Worked out before the release below, which passes it on as the answer given early.
    const int status = exitStatus();
    // The sandbox is stopped and the folder removed once the call still running returns.
    if (host.calls().isBusy())
        EarlyExit::release(status);
    return status;
}

int Demo::exitStatus() const
{
    // Comes before the steps, because an interruption also leaves a failed step that would
    // otherwise give ExitRefused. It counts even when it came during the last chapter and no such
    // step was noted.
    if (Interruption::isRequested())
        return ExitInterrupted;
    for (const Step &step : qAsConst(m_steps)) {
        if (!step.ok)
            return ExitRefused;
    }
    return ExitSuccess;
}

void Demo::chapter(const QString &title)
{
    m_console.line();
    m_console.line(QStringLiteral("== %1").arg(title));
}

// Reduces the processing answer to a flag and a text, then stores the step through the overload
// below.
void Demo::note(const QString &action, int amount, const PaymentProcessingAnswer &answer, const QString &detail)
{
    note(action, amount, answer.isSuccess(), outcomeOf(answer, detail));
}

void Demo::note(const QString &action, int amount, bool ok, const QString &outcome)
{
    m_steps.append({action, amount, ok, outcome});
}

// Gives the steps twice, as one JSON object and as a table, both in the order they were noted.
void Demo::printSummary()
{
    QJsonArray steps;
    for (const Step &step : qAsConst(m_steps)) {
        steps.append(QJsonObject{{QStringLiteral("step"), step.action},
                                 {QStringLiteral("amount"), step.amount},
                                 {QStringLiteral("ok"), step.ok},
                                 {QStringLiteral("detail"), step.outcome}});
    }
    m_console.json({{QStringLiteral("operation"), QStringLiteral("demo")}, {QStringLiteral("steps"), steps}});

    chapter(QStringLiteral("Summary"));
    // The heading uses the same widths as the rows below, so a change to one has to be made in
    // both. Negative widths align left, the positive one aligns the amounts right.
    m_console.line(QStringLiteral("%1  %2  %3  %4")
                       .arg(QStringLiteral("Step"), -40)
                       .arg(QStringLiteral("Amount"), 8)
                       .arg(QStringLiteral("Result"), -6)
                       .arg(QStringLiteral("Detail")));
    for (const Step &step : qAsConst(m_steps)) {
        m_console.line(QStringLiteral("%1  %2  %3  %4")
                           .arg(step.action, -40)
                           .arg(step.amount ? AmountParser::toText(step.amount) : QString(), 8)
                           .arg(step.ok ? QStringLiteral("ok") : QStringLiteral("FAILED"), -6)
                           .arg(step.outcome));
    }
}

// For a failure the detail is ignored and the answer's own message is used, or "not done" if it
// has none. For a success, a detail of "A17" gives "authorization code A17" and an empty one gives
// "done", as returns and cancellations pass it.
QString Demo::outcomeOf(const PaymentProcessingAnswer &answer, const QString &detail)
{
    if (!answer.isSuccess())
        return answer.getMessage().isEmpty() ? QStringLiteral("not done") : answer.getMessage().ru();
    return detail.isEmpty() ? QStringLiteral("done") : QStringLiteral("authorization code %1").arg(detail);
}
