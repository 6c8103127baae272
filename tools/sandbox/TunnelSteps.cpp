#include "TunnelSteps.h"

#include "SandboxDriver.h"
#include "SandboxNetwork.h"
#include "ShellSteps.h"
#include "base/Console.h"
#include "support/ProxyProbe.h"
#include "ui/QuorviaAppState.h"
#include "ui/ShellVpnControl.h"

namespace {
const QString green = QStringLiteral("#2E7D32");
const QString red = QStringLiteral("#C62828");

// The connect runs the whole engine start (extraction, the stand-ins, routes, DNS) on the
// host's default time-outs; a minute covers it on a slow machine.
constexpr Millis connectBound = 60000ms;
constexpr Millis restoreBound = 10000ms;

void report(SandboxDriver& driver, const QString& text, bool ok)
{
    Console::print(QStringLiteral("[Sandbox] ") + text);
    driver.call(QString(), "showSnackBar", {text, ok ? green : red});
}

QCoro::Task<bool> connect(SandboxDriver& driver, ShellVpnControl* vpn)
{
    // The home tab's button: its connect passes the connect gate first.
    driver.call("HomeFragment", "toggleConnection");
    auto connecting = driver.waitFor(
        [vpn] { return (vpn->isConnected() && !vpn->isBusy()) || !vpn->errorMessage().isEmpty(); }, connectBound);
    co_await std::move(connecting);
    const bool connected = vpn->isConnected();
    if (!connected)
        Console::print(QStringLiteral("[Sandbox] the connect failed: ")
                       + (vpn->errorMessage().isEmpty() ? QStringLiteral("no answer in time") : vpn->errorMessage()));
    auto shot = driver.shoot("connect");
    co_await std::move(shot);
    co_return connected;
}

QCoro::Task<bool> carryTraffic(SandboxDriver& driver, const SandboxNetwork& network)
{
    // What the restore check later has to undo: the tunnel's adapter, routes and DNS.
    const QString changes = network.machineChanges();
    Console::print(QStringLiteral("[Sandbox] while connected, %1 network settings differ from before the connect")
                       .arg(changes.isEmpty() ? 0 : changes.count(QLatin1Char('\n')) + 1));
    auto fetching = network.fetchThroughTunnel();
    const QByteArray response = co_await std::move(fetching);
    const bool carried = !response.isEmpty() && ProxyProbe::okBody(response) == network.originBody();
    report(driver,
           carried ? QStringLiteral("Traffic through the tunnel: %1 bytes from the origin at 127.0.0.1:%2")
                         .arg(response.size())
                         .arg(network.originPort())
                   : QStringLiteral("No traffic through the tunnel to 127.0.0.1:%1").arg(network.originPort()),
           carried);
    auto shot = driver.shoot("traffic");
    co_await std::move(shot);
    driver.call("snackBar", "close");
    co_return carried;
}

QCoro::Task<bool> disconnect(SandboxDriver& driver, SandboxNetwork& network, ShellVpnControl* vpn)
{
    if (vpn->isConnected()) {
        vpn->toggleConnection();
        auto disconnecting = driver.waitFor([vpn] { return !vpn->isConnected() && !vpn->isBusy(); }, connectBound);
        co_await std::move(disconnecting);
    } else if (vpn->isBusy()) {
        auto stopping = vpn->disconnect();
        co_await std::move(stopping);
    }
    auto restoring = driver.waitFor([&network] { return network.machineChanges().isEmpty(); }, restoreBound);
    const bool restored = co_await std::move(restoring);
    report(driver,
           restored ? QStringLiteral("Disconnected: the machine's network settings are as before the connect")
                    : QStringLiteral("Disconnected, but the network settings differ:\n") + network.machineChanges(),
           restored && !vpn->isConnected());
    auto shot = driver.shoot("disconnect");
    co_await std::move(shot);
    driver.call("snackBar", "close");
    co_return restored && !vpn->isConnected();
}
} // namespace

namespace TunnelSteps {

QCoro::Task<bool> connectCarryAndDisconnect(SandboxDriver& driver, SandboxNetwork& network)
{
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    ShellVpnControl* vpn = driver.state().vpnControl();
    network.rememberMachine();

    auto connecting = connect(driver, vpn);
    const bool connected = co_await std::move(connecting);
    bool carried = false;
    if (connected) {
        auto carrying = carryTraffic(driver, network);
        carried = co_await std::move(carrying);
    }
    auto disconnecting = disconnect(driver, network, vpn);
    const bool restored = co_await std::move(disconnecting);
    co_return connected && carried && restored;
}

} // namespace TunnelSteps
