#pragma once

#include "base/Timings.h"
#include "services/engine/network/ProxySettings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class InternetSettings;

// The Windows system proxy of system-proxy mode: points the per-user Internet Settings at one
// of the engine's loopback HTTP listeners and puts back what the user had.
//
// The user's four values are saved in memory and, before anything is switched, in the restore
// journal (kind "systemProxy": the port set and the values), so that a crashed run can still
// give them back at the next start. A value that already names one of the client's loopback
// ports is never saved as the user's: the journal's earlier values are kept, else "switched
// off". A read that failed switches nothing, and a restore without saved values writes nothing.
//
// Coroutines keep the object alive while they run (the restore goes on past its bound).
class SystemProxy : public std::enable_shared_from_this<SystemProxy>
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto journalKind = "systemProxy";

    struct Timings
    {
        Millis regTimeout{2000};
        Millis restoreBound{6000};
    };

    SystemProxy(std::shared_ptr<CommandRunner> runner, std::shared_ptr<RestoreJournal> journal, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // System-proxy mode is in force (the connect sets it after its attempt; the disconnect
    // clears it).
    bool isActive() const { return _systemProxyActive; }
    void setActive(bool active) { _systemProxyActive = active; }
    // The user's values from before the switch, while they are kept.
    const std::optional<ProxySettings>& saved() const { return _saved; }

    QCoro::Task<bool> enable(int port);       // _enableSystemProxy
    QCoro::Task<bool> restore();              // _restoreSystemProxy
    QCoro::Task<void> forceDisable();         // _forceDisableSystemProxy; never throws
    QCoro::Task<void> cleanupOnDisconnect();  // _cleanupSystemProxyOnDisconnect

    // The journal kind whose replay gives the user's values back when the registry still
    // shows the client's loopback proxy; without a readable entry it force-disables.
    RestoreJournal::Kind journalHandlers();

    // "127.0.0.1:<port>" with one of the ports (the whole number, not a prefix of it).
    static bool isClientProxyValue(const QString& proxyServer, const QSet<int>& ports);

private:
    struct Recorded
    {
        int port = 0;
        ProxySettings settings;
    };

    QCoro::Task<std::optional<ProxySettings>> settingsToSave();
    QCoro::Task<std::optional<ProxySettings>> readCurrentSettings();
    QCoro::Task<bool> switchTo(int port);
    QCoro::Task<bool> writeBack(ProxySettings settings);
    QCoro::Task<bool> replayEntry(Json entry);
    void recordInJournal(int port, const ProxySettings& settings);
    std::optional<Recorded> recorded() const;
    static std::optional<Recorded> recordedIn(const Json& entry);
    // The loopback ports that make a proxy value the client's: the product's defaults, the
    // current set and its defaults, and the port the journal recorded.
    QSet<int> clientPorts() const;
    InternetSettings settings() const;

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<RestoreJournal> _journal;
    Log _log;
    Timings _timings;
    bool _systemProxyActive = false;
    std::optional<ProxySettings> _saved; // _savedProxyEnable, _savedProxyServer, _savedAutoConfigUrl, _savedProxyOverride
};
