/*
 * Runs the connect and disconnect tests, turns setup-check results into panel data and keeps the
 * log. Each test awaits the VPN control, then a repeating timer polls the status until it settles
 * or a tick limit ends the wait; testFinished comes after the last log line. Status is read from
 * the control on demand, so statusChanged only tells readers to ask again. The default seams are
 * shared by the whole process and read at construction, so they must be installed before a
 * controller is created.
 */
#include "ui/help/VpnDiagnosticController.h"

#include "services/tunnel/TunnelService.h"
#include "ui/help/DiagnosticVpnControl.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <exception>

namespace {
QString textOr(const Json& map, const char* key, const QString& fallback)
{
    // The const operator[] must not be given an absent key, so contains comes first. A value of
    // another type, such as the number 5, gives the fallback instead of a conversion exception.
    return map.is_object() && map.contains(key) && map[key].is_string() ? JsonUtil::toQString(map[key].get<std::string>())
                                                                        : fallback;
}

bool flag(const Json& map, const char* key)
{
    return map.is_object() && map.contains(key) && map[key].is_boolean() && map[key].get<bool>();
}

const Json& member(const Json& map, const char* key)
{
    // The static empty object outlives the call, so callers always get an object they can search
    // or iterate. Otherwise the reference points into map and is valid only as long as map is.
    static const Json none = Json::object();
    return map.is_object() && map.contains(key) && map[key].is_object() ? map[key] : none;
}

// Entries must be a JSON object, because key() throws on an array's iterator; resultsPanel ensures
// this by passing what member returns.
QVariantList items(const Json& entries, bool withSize)
{
    QVariantList out;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const qint64 size = withSize && it->is_object() && it->contains("size") && (*it)["size"].is_number_integer()
                                ? (*it)["size"].get<qint64>()
                                : 0;
        out.append(QVariantMap{{"name", JsonUtil::toQString(it.key())},
                               {"exists", flag(*it, "exists")},
                               {"size", size}});
    }
    return out;
}

QVariantMap section(const QString& title, bool ok, const QString& subtitle, const QVariantList& entries)
{
    return {{"title", title}, {"ok", ok}, {"subtitle", subtitle}, {"items", entries}};
}
} // namespace

namespace {
// The screen's view of a client whose VPN controller is not wired in.
class AbsentVpnControl final : public DiagnosticVpnControl
{
public:
    QList<Server> servers() const override { return {}; }
    VpnStatus status() const override { return VpnStatus::disconnected; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    QCoro::Task<> connect(Server) override { co_return; }
    // With this stand-by control the connect test stops at the empty server list, while the
    // disconnect test succeeds on its first tick.
    QCoro::Task<> disconnect() override { co_return; }
};

VpnDiagnosticController::DefaultSeams& defaultSeams()
{
    static VpnDiagnosticController::DefaultSeams seams;
    return seams;
}

std::shared_ptr<DiagnosticVpnControl> defaultVpn()
{
    // Covers both a factory that was not installed and one that returns null, since the
    // constructor calls through the pointer unchecked.
    std::shared_ptr<DiagnosticVpnControl> vpn = defaultSeams().vpn ? defaultSeams().vpn() : nullptr;
    return vpn ? vpn : std::make_shared<AbsentVpnControl>();
}
} // namespace

void VpnDiagnosticController::setDefaultSeams(DefaultSeams seams)
{
    defaultSeams() = std::move(seams);
}

VpnDiagnosticController::VpnDiagnosticController(QObject* parent)
    : VpnDiagnosticController(defaultVpn(), defaultSeams().tunnel ? defaultSeams().tunnel() : nullptr, {}, parent)
{
    // Copied once, so a later setDefaultSeams does not reach this controller.
    _setupCheck = defaultSeams().setupCheck;
}

VpnDiagnosticController::VpnDiagnosticController(std::shared_ptr<DiagnosticVpnControl> vpn, TunnelService* tunnel,
                                                 Timings timings, QObject* parent)
    : QObject(parent), _vpn(std::move(vpn)), _tunnel(tunnel), _timings(timings)
{
    // Passing this as the context lets the control tie the callback to the controller's lifetime,
    // as the VpnProvider adapter does through QObject::connect.
    _vpn->onChange(this, [this] { refreshStatus(); });
}

QString VpnDiagnosticController::statusText(VpnStatus status)
{
    switch (status) {
    case VpnStatus::disconnected: return QStringLiteral("Disconnected");
    case VpnStatus::connecting: return QStringLiteral("Connecting...");
    case VpnStatus::connected: return QStringLiteral("Connected");
    case VpnStatus::disconnecting: return QStringLiteral("Disconnecting...");
    case VpnStatus::error: return QStringLiteral("Error");
    }
    return QStringLiteral("Unknown");
}

QString VpnDiagnosticController::statusColor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connecting:
    case VpnStatus::disconnecting: return QStringLiteral("amber");
    case VpnStatus::connected: return QStringLiteral("green");
    case VpnStatus::error: return QStringLiteral("red");
    case VpnStatus::disconnected: break;
    }
    return QStringLiteral("grey");
}

QString VpnDiagnosticController::statusText() const
{
    return statusText(_vpn->status());
}

QString VpnDiagnosticController::statusColor() const
{
    return statusColor(_vpn->status());
}

bool VpnDiagnosticController::isConnected() const
{
    return _vpn->status() == VpnStatus::connected;
}

// Reads the map that VpnSetupCheck::run builds, so the keys must match there. An empty map gives
// isReady false, timestamp "N/A" and four sections that are not ok: the first two say "Path: N/A",
// and no section has items.
QVariantMap VpnDiagnosticController::resultsPanel(const Json& results)
{
    const Json& binaries = member(results, "binaries");
    const Json& scripts = member(results, "scripts");
    const Json& directories = member(results, "directories");
    const bool running = flag(member(results, "process"), "isRunning");
    const QVariantList sections{
        section("Core Binary Files", flag(binaries, "allBinariesExist"), "Path: " + textOr(binaries, "binPath", "N/A"),
                items(member(binaries, "binaries"), true)),
        section("PowerShell Scripts", flag(scripts, "allScriptsExist"), "Path: " + textOr(scripts, "scriptsPath", "N/A"),
                items(member(scripts, "scripts"), true)),
        section("Required Directories", flag(directories, "allDirectoriesExist"), QString(),
                items(member(directories, "directories"), false)),
        section("Core Process", running, running ? "Process is running" : "Process is not running", {}),
    };
    return {{"isReady", flag(results, "isReadyForConnection")},
            {"timestamp", textOr(results, "timestamp", "N/A")},
            {"sections", sections}};
}

QVariantMap VpnDiagnosticController::resultsPanel() const
{
    return _diagnosticResults ? resultsPanel(*_diagnosticResults) : QVariantMap{};
}

QString VpnDiagnosticController::logLine(const QString& message)
{
    return "[" + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + "] " + message + "\n";
}

void VpnDiagnosticController::addToLog(const QString& message)
{
    _logText += logLine(message);
    emit logTextChanged();
}

void VpnDiagnosticController::clearLog()
{
    _logText.clear();
    emit logTextChanged();
}

// The setup check itself is not part of this client: the run stores an empty map, so the
// panel shows its defaults.
void VpnDiagnosticController::runDiagnostic()
{
    if (_isRunningDiagnostic)
        return;
    // Set before the first signal, so a slot that calls runDiagnostic again while the check runs
    // returns at the guard.
    _isRunningDiagnostic = true;
    emit diagnosticChanged();
    addToLog(QStringLiteral("Running VPN diagnostics..."));
    // The check looks at what this machine has; an empty map would report every part missing.
    _diagnosticResults = _setupCheck ? _setupCheck() : Json::object();
    addToLog(QStringLiteral("Diagnostics completed"));
    // Cleared before the signal, so listeners read the new results and the finished state
    // together.
    _isRunningDiagnostic = false;
    emit diagnosticChanged();
}

void VpnDiagnosticController::testVpnConnection()
{
    // The returned task can be dropped: a QCoro coroutine starts at once and runs on without its
    // Task object.
    connectionTest();
}

void VpnDiagnosticController::testVpnDisconnection()
{
    disconnectionTest();
}

QTimer* VpnDiagnosticController::startTicks(Millis interval)
{
    // The timer repeats, and its first tick comes one full interval after the start.
    auto* timer = new QTimer(this);
    timer->setInterval(interval);
    timer->start();
    return timer;
}

QCoro::Task<> VpnDiagnosticController::connectionTest()
{
    // The controller may be destroyed while the coroutine is suspended; this pointer then turns
    // null and tells the resumed code not to touch members.
    QPointer<VpnDiagnosticController> self(this);
    const QList<Server> servers = _vpn->servers();
    if (servers.isEmpty()) {
        addToLog(QStringLiteral("No servers available for testing"));
        emit testFinished();
        co_return;
    }
    addToLog(QStringLiteral("Starting VPN connection test..."));
    addToLog(QStringLiteral("Selecting first available server"));
    std::optional<QString> failure;
    try {
        const Server server = servers.first();
        addToLog("Selected server: " + server.name + " (" + server.id + ")");
        addToLog(QStringLiteral("Connecting to server..."));
        // The copy in the coroutine frame keeps the control alive during the await even if the
        // controller goes.
        std::shared_ptr<DiagnosticVpnControl> vpn = _vpn;
        co_await vpn->connect(server);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Must precede every member access after the await, including the logging of a failure.
    if (!self)
        co_return;
    if (failure) {
        addToLog("Error testing connection: " + *failure);
        emit testFinished();
        co_return;
    }
    QTimer* timer = startTicks(_timings.connectTick);
    // The count lives on the heap, shared by the lambda's copies, because the coroutine ends
    // before the first tick.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, ticks] { onConnectTick(timer, ++*ticks); });
}

void VpnDiagnosticController::onConnectTick(QTimer* timer, int tick)
{
    const VpnStatus status = _vpn->status();
    addToLog("VPN status: " + vpnStatusText(status));
    // Disconnected counts as not settled yet, so the wait goes on. With the defaults, tick 15
    // still waits (15 < 16) and tick 16, about 32 seconds in, ends the test whatever the status.
    if (status != VpnStatus::connected && status != VpnStatus::error && tick < _timings.connectTickLimit)
        return;
    // Deletion waits for the event loop because this runs inside the timer's own timeout signal;
    // the timer is therefore still valid for stop().
    timer->deleteLater();
    timer->stop();
    if (status == VpnStatus::connected) {
        addToLog(QStringLiteral("✓ Connection successful"));
        const std::optional<QString> address = _tunnel ? _tunnel->getVpnIp() : std::nullopt;
        addToLog(address ? "VPN IP: " + *address : QStringLiteral("Could not determine VPN IP"));
    } else if (status == VpnStatus::error) {
        addToLog("✗ Connection failed: " + _vpn->errorMessage().value_or(QStringLiteral("null")));
    } else {
        addToLog(QStringLiteral("? Connection status unclear after timeout"));
    }
    emit testFinished();
}

QCoro::Task<> VpnDiagnosticController::disconnectionTest()
{
    QPointer<VpnDiagnosticController> self(this);
    addToLog(QStringLiteral("Disconnecting VPN..."));
    std::optional<QString> failure;
    try {
        std::shared_ptr<DiagnosticVpnControl> vpn = _vpn;
        co_await vpn->disconnect();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // As in connectionTest, the controller may have gone during the await.
    if (!self)
        co_return;
    if (failure) {
        addToLog("Error disconnecting: " + *failure);
        emit testFinished();
        co_return;
    }
    addToLog(QStringLiteral("Disconnect command sent"));
    QTimer* timer = startTicks(_timings.disconnectTick);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, ticks] { onDisconnectTick(timer, ++*ticks); });
}

void VpnDiagnosticController::onDisconnectTick(QTimer* timer, int tick)
{
    const VpnStatus status = _vpn->status();
    addToLog("VPN status: " + vpnStatusText(status));
    // The comparison is <=, unlike the connect test's. With the defaults, tick 10 still waits and
    // tick 11, about 11 seconds in, ends the test.
    if (status != VpnStatus::disconnected && status != VpnStatus::error && tick <= _timings.disconnectTickLimit)
        return;
    timer->stop();
    timer->deleteLater();
    // An error status and a wait that ran out share the second message.
    addToLog(status == VpnStatus::disconnected ? QStringLiteral("✓ Disconnection successful")
                                               : QStringLiteral("✗ Disconnection may have failed"));
    emit testFinished();
}
