#pragma once

#include "base/Timings.h"
#include "models/DnsProviders.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class PreferenceStore;
class RestoreJournal;

// The Windows network around the tunnel's own Wintun adapter: the server and service-domain
// host routes via the physical gateway, the two half-default routes into the tunnel, the
// adapter's DNS and metric, and their restore. Every step is bounded, logs its own failure and
// lets the next one run; nothing here fails its caller.
//
// The restore undoes only what this object set up in this process: after a fresh start, or a
// second disconnect, it changes nothing. The split routes are deleted only on the adapter they
// went on, known by its index and GUID: another VPN's of the same shape on its own adapter stay. The host routes of the service domains stay. The
// server's host route is ours only when the table did not list it before the add; it is
// recorded in the restore journal before the add and forgotten once read back gone, so one
// that a crash or a delete without effect leaves behind is removed by the next start. When the
// table did not answer before the add it is recorded as unproven until the add says it put
// it in: a crash during that add leaves the route (it may be the user's own) and the next
// start says so.
class WindowsNetworkSetup
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis gatewaySearch{3000};
        Millis serverRoute{3000};
        Millis splitRoute{3000};
        Millis primaryDns{3000};
        Millis secondaryDns{2000};
        Millis dnsFlush{2000};
        Millis interfaceMetric{3000};
        Millis apiResolve{3000};
        Millis apiRoute{2000};
        Millis routeDelete{3000};
        Millis gatewayRestore{3000};
        Millis interfaceList{3000};
        Millis dnsReset{3000};
        Millis restoreFlush{3000};
        Millis adapterReset{10000};
        Millis adapterLookup{5000}; // the tunnel adapter's GUID, for its split routes
    };

    // The IPv6 leak protection, which the tunnel service owns and both of its paths share.
    struct Ipv6Protection
    {
        std::function<QCoro::Task<void>()> apply;
        std::function<QCoro::Task<void>()> restore;
        std::function<bool()> isActive;
    };

    static QString tunnelGateway() { return QStringLiteral("10.8.0.1"); }

    WindowsNetworkSetup(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    void setIpv6Protection(Ipv6Protection protection) { _ipv6 = std::move(protection); }
    // The preferences the DNS choice is read from (the process-wide store when not set).
    void setPreferences(PreferenceStore* preferences) { _preferences = preferences; }
    // Where the server's host route is recorded (nothing recorded without one).
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _routeJournal.setJournal(std::move(journal)); }

    // Routes everything into the tunnel whose adapter has this index; the server's address
    // (when known) keeps a host route via the physical gateway.
    QCoro::Task<void> _configureAndroidStyleRouting(int interfaceIndex, bool ipv6LeakProtection, bool duzErozu,
                                                    std::optional<QString> serverIp);
    QCoro::Task<void> _restoreOriginalRouting(std::optional<QString> serverIp);
    // The DNS pair for the tunnel adapter, primary first, from "dns_provider" and the custom
    // addresses; custom values that are not plain IPv4 give Google's pair.
    DnsServerPair _getDnsServers(bool duzErozu) const;
    QCoro::Task<void> _resetNetworkAdapter();

    // The physical default gateway in a "route print 0.0.0.0" listing: the third address of
    // the first line naming 0.0.0.0 that names no virtual adapter, skipping 0.0.0.0, loopback
    // and the tunnel's own 10.8.0.0/24 (a leftover tunnel route is never the way out).
    static std::optional<QString> gatewayIn(const QString& routePrint);
    static const QStringList& gatewaySkipWords();

    // Set between a routing set-up and its restore.
    bool hasChangedNetwork() const { return _routingConfigured; }
    // The steps the set-up started without waiting (secondary DNS, flush, metric, the
    // service-domain routes) that have not ended yet.
    int backgroundStepsRunning() const { return *_backgroundSteps; }

private:
    QCoro::Task<std::optional<QString>> findGateway() const;
    QCoro::Task<void> removeTunnelRoutes();
    QCoro::Task<std::optional<RouteJournal::Adapter>> adapterOf(int interfaceIndex) const;
    QCoro::Task<void> restoreDefaultGateway();
    QCoro::Task<void> resetChangedDns();
    QCoro::Task<void> flushDns();
    void startInBackground(QCoro::Task<void> step);
    QCoro::Task<void> addServerRoute(QString serverIp, QString gateway);
    static QCoro::Task<void> addApiBypassRoutes(std::shared_ptr<CommandRunner> runner, Log log, Timings timings,
                                                QString gateway);
    static QCoro::Task<void> addSecondaryDns(std::shared_ptr<CommandRunner> runner, Log log, Timings timings,
                                             QString secondary);

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    Timings _timings;
    Ipv6Protection _ipv6;
    PreferenceStore* _preferences = nullptr;
    bool _routingConfigured = false;
    // The gateway of the server's host route when this session added it, or its add did not
    // answer in time (it may have gone in): a route that was in place before, or none at all,
    // is not ours to delete.
    std::optional<QString> _serverRouteGateway;
    RouteJournal _routeJournal;
    std::optional<RouteJournal::Adapter> _tunnelAdapter; // the one the split routes went on
    QSet<QString> _dnsChangedAdapters;
    std::shared_ptr<int> _backgroundSteps = std::make_shared<int>(0);
};
