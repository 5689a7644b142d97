/*
 * Holds the table of configuration keys and turns a key into the value the plugin uses. A lookup
 * goes from the Setting to its table row, from the row's name to the store's key, and from there
 * to the configuration, with the row's default as the fallback. Numbers then pass through the
 * bounds of their row, while text is returned as the store gives it. The secret and required marks
 * are only carried in the table; the lookups do not act on them.
 */
#include "interface/settingstable.h"

#include "config.h"

namespace {

using Setting = SettingsTable::Setting;
using Kind = SettingsTable::Kind;

const QString positiveWarning = QStringLiteral("Значение %1 должно быть больше нуля, взято значение по умолчанию");

} // namespace

const QVector<SettingsTable::Key> &SettingsTable::keys()
{
    // Built once, on the first call. A row's position must equal the value of its Setting, because
    // key() finds rows by index: a new setting goes at the same place in the enum and here.
    static const QVector<Key> table = {
        {Setting::Url, QStringLiteral("url"), Kind::Text, QStringLiteral("http://localhost"), false, true, false, 0, {}},
        // A timeout of 0 would let an exchange wait for ever; one longer than any bank answers in only holds the till.
        {Setting::Timeout, QStringLiteral("timeout"), Kind::Number, QStringLiteral("10"), false, false, true, 120,
         QStringLiteral("Таймаут обращения к серверу ограничен %1 сек")},
        {Setting::ClientId, QStringLiteral("clientId"), Kind::Text, {}, false, true, false, 0, {}},
        {Setting::ClientSecret, QStringLiteral("clientSecret"), Kind::Text, {}, true, true, false, 0, {}},
        {Setting::MemberId, QStringLiteral("memberId"), Kind::Text, {}, false, false, false, 0, {}},
        {Setting::Currency, QStringLiteral("currency"), Kind::Text, QStringLiteral("643"), false, false, false, 0, {}},
        {Setting::IdQr, QStringLiteral("idQr"), Kind::Text, {}, false, false, false, 0, {}},
        {Setting::Tid, QStringLiteral("tid"), Kind::Text, {}, false, false, false, 0, {}},
        {Setting::WaitPaymentByQRCodeDuration, QStringLiteral("waitPaymentByQRCodeDuration"), Kind::Number,
         QStringLiteral("60"), false, false, false, 0, {}},
        {Setting::GetInfoDuration, QStringLiteral("getInfoDuration"), Kind::Number, QStringLiteral("60"), false, false,
         false, 0, {}},
        // A period of 0 or less would turn a polling loop into a stream of requests.
        {Setting::GetInfoFrequency, QStringLiteral("getInfoFrequency"), Kind::Number, QStringLiteral("10"), false,
         false, true, 0, {}},
        {Setting::IntervalBetweenStatusRequests, QStringLiteral("intervalBetweenStatusRequests"), Kind::Number,
         QStringLiteral("5"), false, false, true, 0, {}},
        {Setting::CertificatePath, QStringLiteral("certificatePath"), Kind::Text, {}, false, true, false, 0, {}},
        {Setting::CertificatePassword, QStringLiteral("certificatePassword"), Kind::Text, {}, true, false, false, 0, {}},
    };
    return table;
}

const SettingsTable::Key &SettingsTable::key(Setting setting)
{
    const Key &found = keys().at(static_cast<int>(setting));
    // Catches a table out of step with the enum, but only in builds with assertions on; elsewhere
    // a misplaced row would silently give another key's name, default and bounds.
    Q_ASSERT(found.setting == setting);
    return found;
}

QString SettingsTable::configurationPath(const QString &processingName)
{
    return QStringLiteral("/tillora/cash/paysystems/%1/%1.conf").arg(processingName);
}

QString SettingsTable::storeKey(const QString &processingName, Setting setting)
{
    // For a processing named NAME, the url setting becomes "NAME.Main:url".
    return processingName + QStringLiteral(".Main:") + key(setting).name;
}

QString SettingsTable::text(const Config &config, const QString &processingName, Setting setting)
{
    return config.getString(storeKey(processingName, setting), key(setting).defaultValue);
}

int SettingsTable::number(const Config &config, const QString &processingName, Setting setting, QString *warning)
{
    const Key &known = key(setting);
    return bounded(known, config.getInt(storeKey(processingName, setting), known.defaultValue.toInt()), warning);
}

int SettingsTable::bounded(const Key &key, int written, QString *warning)
{
    QString line;
    int used = written;
    // For timeout, 0 becomes the default 10, 300 is cut to 120, and 120 itself stays.
    // waitPaymentByQRCodeDuration has neither bound, so even -5 passes unchanged.
    if (key.positive && written <= 0) {
        used = key.defaultValue.toInt();
        line = positiveWarning.arg(key.name);
    } else if (key.maximum != 0 && written > key.maximum) {
        used = key.maximum;
        line = key.aboveMaximumWarning.arg(key.maximum);
    }
    // Written on every call, so an accepted value clears whatever line the caller's string held
    // before.
    if (warning)
        *warning = line;
    return used;
}
