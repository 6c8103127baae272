#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "providers/PreferenceOpener.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class PreferenceStore;

// The user's settings, kept in the preference store. Every value is readable at once (the
// defaults) and replaced by the stored one as soon as the store has been read (one
// notification). When the store cannot be read the settings run on their defaults and the
// setters change memory only, for the rest of the run.
//
// Stored values are read leniently: a flag written as "TRUE" or 1, a number written as text,
// a list written as the text of a JSON array all load; anything unreadable loads the default.
class SettingsProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY changed)
    Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY changed)
    Q_PROPERTY(bool appObfuscation READ appObfuscation NOTIFY changed)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY changed)
    Q_PROPERTY(bool notifications READ notifications NOTIFY changed)
    Q_PROPERTY(bool autoReconnect READ autoReconnect NOTIFY changed)
    Q_PROPERTY(bool dnsLeakProtection READ dnsLeakProtection NOTIFY changed)
    Q_PROPERTY(bool duzErozu READ duzErozu NOTIFY changed)
    Q_PROPERTY(bool ipv6LeakProtection READ ipv6LeakProtection NOTIFY changed)
    Q_PROPERTY(bool splitTunneling READ splitTunneling NOTIFY changed)
    Q_PROPERTY(QString customPrimaryDns READ customPrimaryDns NOTIFY changed)
    Q_PROPERTY(QString customSecondaryDns READ customSecondaryDns NOTIFY changed)
    Q_PROPERTY(QString dnsProvider READ dnsProvider NOTIFY changed)
    Q_PROPERTY(QStringList splitTunnelingApps READ splitTunnelingApps NOTIFY changed)
    Q_PROPERTY(QString protocol READ protocol NOTIFY changed)
    Q_PROPERTY(bool startOnBoot READ startOnBoot NOTIFY changed)
    Q_PROPERTY(bool minimizeToTray READ minimizeToTray NOTIFY changed)
    Q_PROPERTY(bool showConnectionNotifications READ showConnectionNotifications NOTIFY changed)
    Q_PROPERTY(bool showDataUsageNotifications READ showDataUsageNotifications NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)
    Q_PROPERTY(QString dnsServer READ dnsServer NOTIFY changed)
    Q_PROPERTY(int connectionTimeout READ connectionTimeout NOTIFY changed)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts NOTIFY changed)
    Q_PROPERTY(bool smartServerSelectionEnabled READ smartServerSelectionEnabled NOTIFY changed)
    Q_PROPERTY(bool gfwDetectionEnabled READ gfwDetectionEnabled NOTIFY changed)
    Q_PROPERTY(QString currentApiDomain READ currentApiDomain NOTIFY changed)
    Q_PROPERTY(QString routingMode READ routingMode NOTIFY changed)
    // The resolvers the DNS dialog offers: maps of "value", "label", "primary", "secondary".
    Q_PROPERTY(QVariantList dnsProviders READ dnsProviders CONSTANT)
public:
    struct Timings
    {
        // setDnsProvider waits this many steps for a store that has not been read yet.
        Millis storeWaitStep{100};
        int storeWaitSteps = 50;
    };

    // Every field with its default.
    struct Values
    {
        bool autoConnect = false;
        bool killSwitch = false;
        bool appObfuscation = false;
        bool darkMode = false;
        bool notifications = true;
        bool autoReconnect = true;
        bool dnsLeakProtection = true;
        bool duzErozu = false;
        bool ipv6LeakProtection = true;
        bool splitTunneling = false;
        QString customPrimaryDns;
        QString customSecondaryDns;
        QString dnsProvider = QStringLiteral("google");
        QStringList splitTunnelingApps;
        QString protocol = QStringLiteral("openvpn_udp");
        bool startOnBoot = false;
        bool minimizeToTray = true;
        bool showConnectionNotifications = true;
        bool showDataUsageNotifications = false;
        QString language = QStringLiteral("English");
        QString dnsServer = QStringLiteral("Auto");
        qint64 connectionTimeout = 30;
        qint64 reconnectAttempts = 3;
        bool smartServerSelectionEnabled = false;
        bool gfwDetectionEnabled = true;
        QString currentApiDomain = defaultApiDomain();
        QString routingMode = QStringLiteral("smart");
    };

    explicit SettingsProvider(QObject* parent = nullptr);
    SettingsProvider(Timings timings, PreferenceOpener opener, QObject* parent = nullptr);

    // The first service domain: the default of "current_api_domain".
    static QString defaultApiDomain();

    const Values& values() const { return _values; }
    bool autoConnect() const { return _values.autoConnect; }
    bool killSwitch() const { return _values.killSwitch; }
    bool appObfuscation() const { return _values.appObfuscation; }
    bool darkMode() const { return _values.darkMode; }
    bool notifications() const { return _values.notifications; }
    bool autoReconnect() const { return _values.autoReconnect; }
    bool dnsLeakProtection() const { return _values.dnsLeakProtection; }
    bool duzErozu() const { return _values.duzErozu; }
    bool ipv6LeakProtection() const { return _values.ipv6LeakProtection; }
    bool splitTunneling() const { return _values.splitTunneling; }
    QString customPrimaryDns() const { return _values.customPrimaryDns; }
    QString customSecondaryDns() const { return _values.customSecondaryDns; }
    QString dnsProvider() const { return _values.dnsProvider; }
    // A copy: changing it changes no setting.
    QStringList splitTunnelingApps() const { return _values.splitTunnelingApps; }
    QString protocol() const { return _values.protocol; }
    bool startOnBoot() const { return _values.startOnBoot; }
    bool minimizeToTray() const { return _values.minimizeToTray; }
    bool showConnectionNotifications() const { return _values.showConnectionNotifications; }
    bool showDataUsageNotifications() const { return _values.showDataUsageNotifications; }
    QString language() const { return _values.language; }
    QString dnsServer() const { return _values.dnsServer; }
    int connectionTimeout() const { return int(_values.connectionTimeout); }
    int reconnectAttempts() const { return int(_values.reconnectAttempts); }
    bool smartServerSelectionEnabled() const { return _values.smartServerSelectionEnabled; }
    bool gfwDetectionEnabled() const { return _values.gfwDetectionEnabled; }
    QString currentApiDomain() const { return _values.currentApiDomain; }
    QString routingMode() const { return _values.routingMode; }
    QVariantList dnsProviders() const;
    // Whether the settings are kept in the store (false before it was read and when it cannot be).
    bool isPersistent() const { return _prefs != nullptr; }

    QCoro::Task<> setAutoConnect(bool value);
    QCoro::Task<> setKillSwitch(bool value);
    QCoro::Task<> setDarkMode(bool value);
    QCoro::Task<> setNotifications(bool value);
    QCoro::Task<> setCustomPrimaryDns(QString value);
    // Always the empty text: the custom DNS dialog takes one address.
    QCoro::Task<> setCustomSecondaryDns();
    // Waits for a store that has not been read yet.
    QCoro::Task<> setDnsProvider(QString value);
    // Only "smart" or "global"; anything else changes nothing and notifies nobody.
    QCoro::Task<> setRoutingMode(QString value);
    QCoro::Task<> setPreferredCountryCode(QString value);
    // Every setting back to its default, except the routing mode and smart server selection.
    QCoro::Task<> resetSettings();

    Q_INVOKABLE void setAutoConnect(bool value, const QJSValue& done);
    Q_INVOKABLE void setKillSwitch(bool value, const QJSValue& done);
    Q_INVOKABLE void setDarkMode(bool value, const QJSValue& done);
    Q_INVOKABLE void setNotifications(bool value, const QJSValue& done);
    Q_INVOKABLE void setCustomPrimaryDns(const QString& value, const QJSValue& done);
    Q_INVOKABLE void setCustomSecondaryDns(const QJSValue& done);
    Q_INVOKABLE void setDnsProvider(const QString& value, const QJSValue& done);
    Q_INVOKABLE void setRoutingMode(const QString& value, const QJSValue& done);
    Q_INVOKABLE void setPreferredCountryCode(const QString& value, const QJSValue& done);
    Q_INVOKABLE void resetSettings(const QJSValue& done);

signals:
    void changed();

private:
    QCoro::Task<> _initializeSettingsAsync();
    void _setDefaultValues();
    void _loadFromPrefs();
    QStringList _withoutFirefox(const QStringList& apps);

    bool _getBoolSafely(const QString& key, bool fallback) const;
    qint64 _getIntSafely(const QString& key, qint64 fallback) const;
    QString _getStringSafely(const QString& key, const QString& fallback) const;
    QStringList _getStringListSafely(const QString& key, const QStringList& fallback) const;
    std::optional<Json> _readRaw(const QString& key) const;

    // Writes one setting when the store is held; false (logged) when it could not be written.
    bool _write(const QString& key, const Json& value);
    QCoro::Task<> _setPlain(const QString& key, Json value);

    Timings _timings;
    PreferenceOpener _openPreferences;
    PreferenceStore* _prefs = nullptr;
    Values _values;
};
