/*
 * Holds the settings in memory as one Values struct and mirrors changes into a preference store
 * that is opened after construction. The constructor fills in the defaults and starts the load;
 * once the store is open, _loadFromPrefs reads each key through the tolerant readers and swaps the
 * whole struct in. Setters change _values first, then write through _write, then emit changed(),
 * so a handler of the signal reads the new value. _prefs is the switch between the two modes:
 * while it is null, readers return their fallback and nothing is written. The QML overloads at the
 * end start the coroutine of the same name and pass its task to QmlReply.
 */
#include "providers/SettingsProvider.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/DnsProviders.h"
#include "providers/QmlReply.h"
#include "services/backend/HttpExchange.h"
#include "storage/PreferenceStore.h"

#include <QPointer>
#include <QVariantMap>
#include <cmath>
#include <stdexcept>

namespace {

const QString tag = QStringLiteral("SettingsProvider");

void say(const QString& message)
{
    Console::log(tag, message);
}

// Log form of a stored value with its JSON type, so that a flag kept as text stands out: true
// (boolean) against "true" (string).
QString describe(const Json& value)
{
    return JsonUtil::toQString(JsonUtil::dump(value)) + " (" + QString::fromLatin1(value.type_name()) + ')';
}

Json textList(const QStringList& list)
{
    // Starts as an array, not as a default Json, which would be null: an empty list must still
    // reach the array branch of _write. A null matches no branch there, counts as a failed write
    // and would stop resetSettings.
    Json array = Json::array();
    for (const QString& item : list)
        array.push_back(JsonUtil::toStd(item));
    return array;
}

QStringList textFormsOf(const Json& array)
{
    QStringList list;
    for (const Json& item : array)
        list.append(JsonUtil::textOf(item));
    return list;
}

// Compares the whole name after trimming and lower-casing: " Firefox.EXE " matches, "firefox-esr"
// does not.
bool isFirefox(const QString& app)
{
    const QString name = app.trimmed().toLower();
    return name == QLatin1String("firefox.exe") || name == QLatin1String("firefox")
        || name == QLatin1String("org.mozilla.firefox");
}

} // namespace

SettingsProvider::SettingsProvider(QObject* parent)
    : SettingsProvider(Timings(), PreferenceOpeners::standard(), parent)
{
}

SettingsProvider::SettingsProvider(Timings timings, PreferenceOpener opener, QObject* parent)
    : QObject(parent), _timings(timings), _openPreferences(std::move(opener))
{
    // Must come before the load is started, since views may read the getters as soon as the
    // constructor returns.
    _setDefaultValues();
    // Nobody awaits this task, so the load handles its own failures and reports them in the log.
    Async::fireAndForget(_initializeSettingsAsync());
}

QString SettingsProvider::defaultApiDomain()
{
    return HttpExchange::firstDomain();
}

// Builds a new list on each call. The map keys are the names QML reads, so renaming one here
// breaks the dialog that uses it.
QVariantList SettingsProvider::dnsProviders() const
{
    QVariantList list;
    for (const DnsProvider& provider : DnsProviders::all())
        list.append(QVariantMap{{"value", provider.value},
                                {"label", provider.label},
                                {"primary", provider.primary},
                                {"secondary", provider.secondary}});
    return list;
}

// ---- load ----

QCoro::Task<> SettingsProvider::_initializeSettingsAsync()
{
    // The object can be destroyed while the coroutine is suspended. The guard is checked after
    // each co_await, before any member is touched.
    QPointer<SettingsProvider> self(this);
    // The load runs behind the constructor: the defaults are readable first.
    co_await Async::sleep(0ms);
    if (!self)
        co_return;
    PreferenceStore* prefs = nullptr;
    try {
        prefs = co_await _openPreferences();
    } catch (const std::exception& error) {
        // prefs stays null here, so a failed opening continues into the same "not available"
        // branch as an opener that returned no store.
        say("Cannot open the preference store: " + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    if (!prefs) {
        say(QStringLiteral("Preference store not available; running on default settings"));
        co_return;
    }
    try {
        // Set before the load because the readers reach the store through _prefs. Nothing suspends
        // between here and the reset in the catch block, so no other coroutine sees a store that
        // is about to be dropped.
        _prefs = prefs;
        const QStringList keys = _prefs->keys();
        _loadFromPrefs();
        say(QStringLiteral("Settings loaded (%1 stored keys)").arg(keys.size()));
        emit changed();
    } catch (const std::exception& error) {
        say("The preference store looks corrupted, settings will not be saved: " + QString::fromUtf8(error.what()));
        // Without a store _write refuses everything, so the defaults now in memory do not
        // overwrite what the damaged store still holds.
        _prefs = nullptr;
    }
}

// Resets every field except the routing mode. After a failed load, a mode chosen while the store
// was still being opened therefore stays in force.
void SettingsProvider::_setDefaultValues()
{
    const QString routingMode = _values.routingMode;
    _values = Values();
    _values.routingMode = routingMode;
}

void SettingsProvider::_loadFromPrefs()
{
    if (!_prefs)
        return;
    try {
        _prefs->keys();
        // d supplies the fallbacks and v collects the result. _values is replaced only after the
        // last key has been read, so an exception halfway never leaves a mix of stored and old
        // values.
        const Values d;
        Values v;
        v.autoConnect = _getBoolSafely("auto_connect", d.autoConnect);
        v.killSwitch = _getBoolSafely("kill_switch", d.killSwitch);
        v.appObfuscation = _getBoolSafely("app_obfuscation", d.appObfuscation);
        v.darkMode = _getBoolSafely("dark_mode", d.darkMode);
        v.notifications = _getBoolSafely("notifications", d.notifications);
        v.autoReconnect = _getBoolSafely("auto_reconnect", d.autoReconnect);
        v.dnsLeakProtection = _getBoolSafely("dns_leak_protection", d.dnsLeakProtection);
        // The key differs from the field name. resetSettings writes the same key, and both places
        // have to change together.
        v.duzErozu = _getBoolSafely("net_guard", d.duzErozu);
        v.ipv6LeakProtection = _getBoolSafely("ipv6_leak_protection", d.ipv6LeakProtection);
        v.splitTunneling = _getBoolSafely("split_tunneling", d.splitTunneling);
        v.customPrimaryDns = _getStringSafely("custom_primary_dns", d.customPrimaryDns);
        v.customSecondaryDns = _getStringSafely("custom_secondary_dns", d.customSecondaryDns);
        v.dnsProvider = _getStringSafely("dns_provider", d.dnsProvider);
        v.splitTunnelingApps = _withoutFirefox(_getStringListSafely("split_tunneling_apps", d.splitTunnelingApps));
        v.protocol = _getStringSafely("protocol", d.protocol);
        v.startOnBoot = _getBoolSafely("start_on_boot", d.startOnBoot);
        v.minimizeToTray = _getBoolSafely("minimize_to_tray", d.minimizeToTray);
        v.showConnectionNotifications = _getBoolSafely("show_connection_notifications", d.showConnectionNotifications);
        v.showDataUsageNotifications = _getBoolSafely("show_data_usage_notifications", d.showDataUsageNotifications);
        v.language = _getStringSafely("language", d.language);
        v.dnsServer = _getStringSafely("dns_server", d.dnsServer);
        v.connectionTimeout = _getIntSafely("connection_timeout", d.connectionTimeout);
        v.reconnectAttempts = _getIntSafely("reconnect_attempts", d.reconnectAttempts);
        v.smartServerSelectionEnabled = _getBoolSafely("smart_server_selection_enabled", d.smartServerSelectionEnabled);
        v.gfwDetectionEnabled = _getBoolSafely("gfw_detection_enabled", d.gfwDetectionEnabled);
        v.currentApiDomain = _getStringSafely("current_api_domain", d.currentApiDomain);
        v.routingMode = _getStringSafely("routing_mode", d.routingMode);
        _values = std::move(v);
    } catch (const std::exception& error) {
        say("Error loading settings: " + QString::fromUtf8(error.what()));
        _setDefaultValues();
        // Passed on so that _initializeSettingsAsync drops the store; swallowing it would report
        // the settings as loaded and leave saving switched on.
        throw;
    }
}

// Needs _prefs to be set, as it is during a load. With "Firefox.exe" and "chrome.exe" stored, it
// keeps "chrome.exe", logs 1 removed entry and writes the shorter list back; with nothing removed
// the store is not touched.
QStringList SettingsProvider::_withoutFirefox(const QStringList& apps)
{
    QStringList kept;
    for (const QString& app : apps)
        if (!isFirefox(app))
            kept.append(app);
    if (kept.size() != apps.size()) {
        say(QStringLiteral("Removed %1 Firefox entries from the split-tunnel apps").arg(apps.size() - kept.size()));
        _prefs->setStringList("split_tunneling_apps", kept); // a failed write-back is retried by the next load
    }
    return kept;
}

// ---- type-tolerant readers ----

std::optional<Json> SettingsProvider::_readRaw(const QString& key) const
{
    if (!_prefs)
        return std::nullopt;
    std::optional<Json> value = _prefs->getRaw(key);
    if (value)
        say("Read " + key + " = " + describe(*value));
    return value;
}

bool SettingsProvider::_getBoolSafely(const QString& key, bool fallback) const
{
    const std::optional<Json> value = _readRaw(key);
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    // Any text other than "true" in some letter case is false, not the fallback: "TRUE" gives
    // true, while "1" and "yes" give false.
    if (value->is_string())
        return JsonUtil::toQString(value->get_ref<const std::string&>()).toLower() == QLatin1String("true");
    // Zero is false and every other number true, fractions included.
    if (value->is_number())
        return value->get<double>() != 0;
    say("Warning: " + key + " is no flag, using the default");
    return fallback;
}

qint64 SettingsProvider::_getIntSafely(const QString& key, qint64 fallback) const
{
    const std::optional<Json> value = _readRaw(key);
    if (!value)
        return fallback;
    if (value->is_number_integer()) {
        if (const std::optional<qint64> whole = JsonUtil::parseInteger(*value))
            return *whole;
    } else if (value->is_number_float()) {
        // Drops the fraction toward zero: 29.9 becomes 29 and -1.7 becomes -1. The limit lies just
        // under the largest qint64 (about 9.223e18), because converting a double outside that
        // range is undefined; infinity and NaN fail the first test.
        const double truncated = std::trunc(value->get<double>());
        if (std::isfinite(truncated) && std::abs(truncated) < 9.2e18)
            return qint64(truncated);
    } else if (value->is_string()) {
        // The whole text has to be an integer: " 45 " gives 45, "4.5" gives the fallback, here
        // without a warning.
        bool ok = false;
        const qint64 parsed = JsonUtil::toQString(value->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        return ok ? parsed : fallback;
    }
    say("Warning: " + key + " is no integer, using the default");
    return fallback;
}

QString SettingsProvider::_getStringSafely(const QString& key, const QString& fallback) const
{
    const std::optional<Json> value = _readRaw(key);
    if (!value)
        return fallback;
    // No type is refused: a stored number or flag goes through textOf as well, and the fallback
    // serves only when there is no value.
    return JsonUtil::textOf(*value);
}

QStringList SettingsProvider::_getStringListSafely(const QString& key, const QStringList& fallback) const
{
    const std::optional<Json> value = _readRaw(key);
    if (!value)
        return fallback;
    if (value->is_array())
        return textFormsOf(*value);
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        // Text that decodes to a JSON array yields its items, so ["a.exe","b.exe"] kept as text
        // gives two entries. Other text, such as a.exe, becomes a list with that one entry.
        if (const std::optional<Json> decoded = JsonUtil::parse(text); decoded && decoded->is_array())
            return textFormsOf(*decoded);
        return {JsonUtil::toQString(text)};
    }
    say("Warning: " + key + " is no list, using the default");
    return fallback;
}

// ---- setters ----

bool SettingsProvider::_write(const QString& key, const Json& value)
{
    if (!_prefs)
        return false;
    // Picks the typed store call from the JSON type. A fraction, a null or an object matches no
    // branch, so written stays false and the failure is logged.
    bool written = false;
    if (value.is_boolean())
        written = _prefs->setBool(key, value.get<bool>());
    else if (value.is_number_integer())
        written = _prefs->setInt(key, value.get<qint64>());
    else if (value.is_string())
        written = _prefs->setString(key, JsonUtil::toQString(value.get_ref<const std::string&>()));
    else if (value.is_array())
        written = _prefs->setStringList(key, textFormsOf(value));
    if (!written)
        say("Error saving setting " + key);
    return written;
}

// Never suspends, and a QCoro task starts running at once, so the write and the signal are done
// before the setter returns. The reference to key relies on this: callers pass a temporary
// QString, which would be gone after a first co_await. The signal goes out even when the write
// failed, because memory has already changed.
QCoro::Task<> SettingsProvider::_setPlain(const QString& key, Json value)
{
    if (_prefs)
        _write(key, value);
    emit changed();
    co_return;
}

// An ordinary function, not a coroutine: it updates memory and hands back the task of _setPlain.
// The simple setters below follow the same pattern.
QCoro::Task<> SettingsProvider::setAutoConnect(bool value)
{
    _values.autoConnect = value;
    return _setPlain("auto_connect", value);
}

QCoro::Task<> SettingsProvider::setKillSwitch(bool value)
{
    _values.killSwitch = value;
    return _setPlain("kill_switch", value);
}

QCoro::Task<> SettingsProvider::setDarkMode(bool value)
{
    _values.darkMode = value;
    return _setPlain("dark_mode", value);
}

QCoro::Task<> SettingsProvider::setNotifications(bool value)
{
    _values.notifications = value;
    return _setPlain("notifications", value);
}

QCoro::Task<> SettingsProvider::setCustomPrimaryDns(QString value)
{
    _values.customPrimaryDns = value;
    return _setPlain("custom_primary_dns", JsonUtil::toStd(value));
}

QCoro::Task<> SettingsProvider::setCustomSecondaryDns()
{
    _values.customSecondaryDns.clear();
    return _setPlain("custom_secondary_dns", "");
}

// Values has no field for this code, so it goes to the store alone and no getter here returns it.
QCoro::Task<> SettingsProvider::setPreferredCountryCode(QString value)
{
    return _setPlain("preferred_country_code", JsonUtil::toStd(value));
}

// Takes the value by copy because it is used again after suspensions.
QCoro::Task<> SettingsProvider::setDnsProvider(QString value)
{
    _values.dnsProvider = value;
    QPointer<SettingsProvider> self(this);
    // With the default timings this waits at most 50 steps of 100 ms, 5 seconds in all, and ends
    // early once the load sets _prefs. A store that failed to open looks the same as one still
    // loading, so it costs the full wait too.
    for (int step = 0; !_prefs && step < _timings.storeWaitSteps; ++step) {
        co_await Async::sleep(_timings.storeWaitStep);
        if (!self)
            co_return;
    }
    if (!_prefs) {
        say("Warning: the preference store is not available, the DNS provider " + value + " cannot be saved");
        emit changed();
        co_return;
    }
    if (_write("dns_provider", JsonUtil::toStd(value)))
        say("DNS provider saved: " + value + ", stored: " + _prefs->getString("dns_provider").value_or("null"));
    emit changed();
}

QCoro::Task<> SettingsProvider::setRoutingMode(QString value)
{
    // The comparison is exact, so "Smart" is refused as well. Returning before the assignment
    // keeps memory, store and listeners unchanged.
    if (value != QLatin1String("smart") && value != QLatin1String("global")) {
        say("Ignoring unknown routing mode " + value);
        co_return;
    }
    _values.routingMode = value;
    if (!_prefs)
        say("Warning: the preference store is not available, the routing mode cannot be saved");
    else if (_write("routing_mode", JsonUtil::toStd(value)))
        say("Routing mode saved: " + value + ", stored: " + _prefs->getString("routing_mode").value_or("null"));
    emit changed();
}

QCoro::Task<> SettingsProvider::resetSettings()
{
    const Values defaults;
    // Saved across the reset of the struct and put back. Neither key is in the write list below,
    // so the store keeps both values as well.
    const QString routingMode = _values.routingMode;
    const bool smartSelection = _values.smartServerSelectionEnabled;
    _values = defaults;
    _values.routingMode = routingMode;
    _values.smartServerSelectionEnabled = smartSelection;

    if (_prefs) {
        const std::vector<std::pair<const char*, Json>> writes{
            {"auto_connect", defaults.autoConnect},
            {"kill_switch", defaults.killSwitch},
            {"app_obfuscation", defaults.appObfuscation},
            {"dark_mode", defaults.darkMode},
            {"notifications", defaults.notifications},
            {"auto_reconnect", defaults.autoReconnect},
            {"dns_leak_protection", defaults.dnsLeakProtection},
            {"net_guard", defaults.duzErozu},
            {"ipv6_leak_protection", defaults.ipv6LeakProtection},
            {"split_tunneling", defaults.splitTunneling},
            {"custom_primary_dns", JsonUtil::toStd(defaults.customPrimaryDns)},
            {"custom_secondary_dns", JsonUtil::toStd(defaults.customSecondaryDns)},
            {"dns_provider", JsonUtil::toStd(defaults.dnsProvider)},
            {"split_tunneling_apps", textList(defaults.splitTunnelingApps)},
            {"protocol", JsonUtil::toStd(defaults.protocol)},
            {"start_on_boot", defaults.startOnBoot},
            {"minimize_to_tray", defaults.minimizeToTray},
            {"show_connection_notifications", defaults.showConnectionNotifications},
            {"show_data_usage_notifications", defaults.showDataUsageNotifications},
            {"language", JsonUtil::toStd(defaults.language)},
            {"dns_server", JsonUtil::toStd(defaults.dnsServer)},
            {"connection_timeout", std::int64_t(defaults.connectionTimeout)},
            {"reconnect_attempts", std::int64_t(defaults.reconnectAttempts)},
        };
        // The first failed write ends the loop. Entries written before it stay written, memory
        // keeps the defaults and changed() is still emitted.
        for (const auto& [key, value] : writes) {
            if (!_write(key, value)) {
                say("Reset stopped: the remaining settings were not written");
                break;
            }
        }
    }
    say(QStringLiteral("Settings reset to their defaults"));
    emit changed();
    co_return;
}

// ---- QML ----

void SettingsProvider::setAutoConnect(bool value, const QJSValue& done)
{
    // The task carries no result, so done is called without an argument.
    QmlReply::deliver(this, setAutoConnect(value), done);
}

void SettingsProvider::setKillSwitch(bool value, const QJSValue& done)
{
    QmlReply::deliver(this, setKillSwitch(value), done);
}

void SettingsProvider::setDarkMode(bool value, const QJSValue& done)
{
    QmlReply::deliver(this, setDarkMode(value), done);
}

void SettingsProvider::setNotifications(bool value, const QJSValue& done)
{
    QmlReply::deliver(this, setNotifications(value), done);
}

void SettingsProvider::setCustomPrimaryDns(const QString& value, const QJSValue& done)
{
    QmlReply::deliver(this, setCustomPrimaryDns(QString(value)), done);
}

void SettingsProvider::setCustomSecondaryDns(const QJSValue& done)
{
    QmlReply::deliver(this, setCustomSecondaryDns(), done);
}

void SettingsProvider::setDnsProvider(const QString& value, const QJSValue& done)
{
    // The answer can come seconds later than for the other setters, as the task may first wait for
    // the store.
    QmlReply::deliver(this, setDnsProvider(QString(value)), done);
}

void SettingsProvider::setRoutingMode(const QString& value, const QJSValue& done)
{
    QmlReply::deliver(this, setRoutingMode(QString(value)), done);
}

void SettingsProvider::setPreferredCountryCode(const QString& value, const QJSValue& done)
{
    QmlReply::deliver(this, setPreferredCountryCode(QString(value)), done);
}

void SettingsProvider::resetSettings(const QJSValue& done)
{
    QmlReply::deliver(this, resetSettings(), done);
}
