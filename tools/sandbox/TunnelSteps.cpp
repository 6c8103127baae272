#include "TunnelSteps.h"

#include "FreeAccountSteps.h"
#include "SandboxDriver.h"
#include "SandboxNetwork.h"
#include "ShellSteps.h"
#include "base/Console.h"
#include "support/ProxyProbe.h"
#include "models/VpnStatus.h"
#include "providers/LanguageProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"

namespace {
const QString green = QStringLiteral("green");
const QString red = QStringLiteral("red");

// The connect runs the whole engine start (extraction, the stand-ins, routes, DNS) on the
// host's default time-outs; a minute covers it on a slow machine.
constexpr Millis connectBound = 60000ms;
constexpr Millis restoreBound = 10000ms;
// The warm-up's first round starts 3 s after the connect and its cap ends it at 30 s.
constexpr Millis warmupBound = 30000ms;

void report(SandboxDriver& driver, const QString& text, bool ok)
{
    Console::print(QStringLiteral("[Sandbox] ") + text);
    driver.call(QString(), "showSnackBar", {text, ok ? green : red});
}

// A free account on a premium server counts its time: the home tab's time card in both
// languages.
QCoro::Task<> shootFreeTimeCounting(SandboxDriver& driver, FakeBackend& backend)
{
    auto counting = FreeAccountSteps::asFreeAccount(driver, backend, FreeAccountSteps::Checkin::done, [&driver]() -> QCoro::Task<> {
        LanguageProvider* language = driver.state().languageProvider();
        const QString before = language->locale();
        const QStringList languages = {QStringLiteral("en"), QStringLiteral("zh")};
        for (const QString& code : languages) {
            auto switching = ShellSteps::setLanguage(driver, code);
            co_await std::move(switching);
            auto shot = driver.shoot(QStringLiteral("home-free-time-counting-") + code);
            co_await std::move(shot);
        }
        auto back = ShellSteps::setLanguage(driver, before);
        co_await std::move(back);
    });
    co_await std::move(counting);
}

// The protected home tab in both languages and both themes; the language and theme of before
// are back afterwards.
QCoro::Task<> shootProtected(SandboxDriver& driver)
{
    LanguageProvider* language = driver.state().languageProvider();
    SettingsProvider* settings = driver.state().settingsProvider();
    const QString languageBefore = language->locale();
    const bool darkBefore = settings->darkMode();
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("zh")};
    for (const bool dark : {false, true}) {
        auto theming = settings->setDarkMode(dark);
        co_await std::move(theming);
        for (const QString& code : languages) {
            auto switching = ShellSteps::setLanguage(driver, code);
            co_await std::move(switching);
            auto shot = driver.shoot(QStringLiteral("home-protected-%1%2").arg(code, dark ? QStringLiteral("-dark") : QString()));
            co_await std::move(shot);
        }
    }
    auto theming = settings->setDarkMode(darkBefore);
    co_await std::move(theming);
    auto switching = ShellSteps::setLanguage(driver, languageBefore);
    co_await std::move(switching);
}

QCoro::Task<bool> connect(SandboxDriver& driver, ShellVpnControl* vpn, FakeBackend& backend)
{
    // A premium server, so that the free account's time card later counts on this tunnel.
    for (const Server& server : driver.state().serverProvider()->servers())
        if (server.isPremium) {
            vpn->selectServer(server);
            break;
        }
    // The home tab's round button: its connect passes the connect gate first. Each state the
    // button and the status card go through is shot once it shows.
    driver.call("connectionButton", "tap");
    auto connecting = driver.waitFor([vpn] { return vpn->viewState().status != VpnStatus::disconnected; }, 5000ms);
    co_await std::move(connecting);
    if (vpn->viewState().status == VpnStatus::connecting) {
        auto shot = driver.shoot("home-connecting");
        co_await std::move(shot);
    }
    auto connected = driver.waitFor(
        [vpn] { return (vpn->isConnected() && !vpn->isBusy()) || !vpn->errorMessage().isEmpty(); }, connectBound);
    co_await std::move(connected);
    const bool up = vpn->isConnected();
    if (!up) {
        Console::print(QStringLiteral("[Sandbox] the connect failed: ")
                       + (vpn->errorMessage().isEmpty() ? QStringLiteral("no answer in time") : vpn->errorMessage()));
        auto failed = driver.shoot("connect");
        co_await std::move(failed);
        co_return false;
    }
    // The sandbox answers the warm-up's sites on loopback, so the tunnel turns protected once
    // a warm-up round reaches them.
    if (!vpn->viewState().warmedUp) {
        auto shot = driver.shoot("home-warming-up");
        co_await std::move(shot);
    }
    auto warming = driver.waitFor([vpn] { return vpn->viewState().warmedUp || !vpn->isConnected(); }, warmupBound);
    co_await std::move(warming);
    const bool warmedUp = vpn->isConnected() && vpn->viewState().warmedUp;
    Console::print(warmedUp ? QStringLiteral("[Sandbox] The warm-up reached its sites: the tunnel is protected")
                            : QStringLiteral("[Sandbox] The tunnel never left warming up"));
    if (warmedUp) {
        auto protectedShots = shootProtected(driver);
        co_await std::move(protectedShots);
        const std::optional<Server> server = vpn->viewState().selectedServer;
        if (server && server->isPremium) {
            auto counting = shootFreeTimeCounting(driver, backend);
            co_await std::move(counting);
        }
    }
    co_return warmedUp;
}

// The server tab: a search, a sort, the grouping, then a server picked there connects through
// its dialog and the tour is back on the home tab.
QCoro::Task<bool> connectFromServerList(SandboxDriver& driver, ShellVpnControl* vpn)
{
    auto servers = ShellSteps::showTab(driver, 1);
    co_await std::move(servers);
    auto listed = driver.waitFor([&driver] { return driver.find("serverList") != nullptr; }, 5000ms);
    co_await std::move(listed);
    const struct
    {
        const char* property;
        QVariant value;
        const char* shot;
    } looks[] = {{"searchQuery", QStringLiteral("o"), "servers-search"},
                 {"sortBy", QStringLiteral("name"), nullptr},
                 {"sortAscending", false, "servers-sorted"},
                 {"groupByCountry", true, "servers-grouped"},
                 {"groupByCountry", false, nullptr}};
    for (const auto& look : looks) {
        driver.setProperty("serverListController", look.property, look.value);
        if (look.shot) {
            auto shot = driver.shoot(QString::fromLatin1(look.shot));
            co_await std::move(shot);
        }
    }
    driver.setProperty("serverListController", "searchQuery", QString());
    // The disconnect before leaves the controller's cooldown to run out first.
    auto cooled = driver.waitFor([vpn] { return !vpn->inCooldown() && !vpn->isBusy(); }, 10000ms);
    co_await std::move(cooled);
    // Hong Kong 1, as a tap on its card does.
    QMetaObject::invokeMethod(driver.find("serverListController"), "tap", Q_ARG(QString, QStringLiteral("5")),
                              Q_ARG(QObject*, driver.find("ServersFragment")));
    auto dialog = driver.waitForOpened("serverDialog", 5000ms);
    if (!co_await std::move(dialog)) {
        report(driver, QStringLiteral("The server list offered no connect dialog"), false);
        co_return false;
    }
    auto offer = driver.shoot("servers-connect-dialog");
    co_await std::move(offer);
    driver.call("serverDialog", "finish", {true});
    auto home = driver.waitFor([&driver] { return driver.find("HomeFragment") != nullptr; }, 3000ms);
    co_await std::move(home);
    // The gate's checks first; the error of the earlier tunnel stays until the hand-over.
    auto started = driver.waitFor([vpn] { return vpn->viewState().isTransient() || vpn->isConnected(); }, 15000ms);
    co_await std::move(started);
    auto connected = driver.waitFor(
        [vpn] { return (vpn->isConnected() && !vpn->isBusy()) || !vpn->errorMessage().isEmpty(); }, connectBound);
    co_await std::move(connected);
    const std::optional<Server> selected = vpn->selectedServer();
    const bool ok = vpn->isConnected() && selected && selected->id == QLatin1String("5");
    report(driver,
           ok ? QStringLiteral("Connected from the server list to ") + selected->name
              : QStringLiteral("The server list's connect did not come up"),
           ok);
    auto shot = driver.shoot("servers-connected-home");
    co_await std::move(shot);
    driver.call("snackBar", "close");
    co_return ok;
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

QCoro::Task<bool> connectCarryAndDisconnect(SandboxDriver& driver, SandboxNetwork& network, FakeBackend& backend)
{
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    ShellVpnControl* vpn = driver.state().vpnControl();
    network.rememberMachine();

    auto connecting = connect(driver, vpn, backend);
    const bool connected = co_await std::move(connecting);
    bool carried = false;
    if (connected) {
        auto carrying = carryTraffic(driver, network);
        carried = co_await std::move(carrying);
    }
    auto disconnecting = disconnect(driver, network, vpn);
    const bool restored = co_await std::move(disconnecting);
    auto picking = connectFromServerList(driver, vpn);
    const bool picked = co_await std::move(picking);
    auto again = disconnect(driver, network, vpn);
    const bool restoredAgain = co_await std::move(again);
    co_return connected && carried && restored && picked && restoredAgain;
}

} // namespace TunnelSteps
