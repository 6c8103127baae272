/*
 * Feeds the server list screen and runs the flows that its taps start. List values are computed
 * afresh on each read from the provider's servers and the stored query, and changed() tells the
 * view to read again. A tap runs as a coroutine that asks for an upgrade, goes to the home tab or
 * offers a connection in a dialog. The tab, its view and the application state can go during a
 * wait, so what follows one works on guarded pointers and screen contexts taken beforehand.
 */
#include "ui/servers/ServerListController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/NavigationProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "ui/connection/ShortServerListWarning.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/connection/StateConnectionFlowServices.h"
#include "ui/l10n/AppLocalizations.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <exception>

namespace {

// Positions in the navigation's tab order; a change of that order has to be carried over to both
// constants.
constexpr int serverListHomeTab = 0;
constexpr int serverListPlansTab = 2;
constexpr auto serverListNoNavigation = "the application state has ended";

QString serverListPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

QLocale serverListControllerLocale(bool chinese)
{
    return chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
}

// The root view of the tab's window: the context a flow takes when it must outlive the tab.
QObject* serverListRootOf(QObject* view)
{
    if (auto* item = qobject_cast<QQuickItem*>(view); item && item->window())
        return item->window();
    // A view that is in no window is returned as it is, so null stays null.
    return view;
}

} // namespace

ServerListController::ServerListController(QObject* parent) : QObject(parent) {}

void ServerListController::setAppState(QuorviaAppState* state)
{
    // Setting the same state again must not connect a second time, or one change would be
    // announced twice.
    if (_appState == state)
        return;
    // The former state may live on after it is replaced; without this its providers would go on
    // triggering changed() here.
    for (const auto& subscription : std::as_const(_subscriptions))
        QObject::disconnect(subscription);
    _subscriptions.clear();
    _appState = state;
    if (state) {
        _subscriptions << connect(state->serverProvider(), &ServerProvider::changed, this, &ServerListController::changed)
                       << connect(state->vpnControl(), &ShellVpnControl::changed, this, &ServerListController::changed)
                       << connect(state, &QuorviaAppState::frameChanged, this, &ServerListController::changed);
    }
    // Sent last, so a handler that reads back finds the new state already connected. They go out
    // for a null state too, which empties the list.
    emit appStateChanged();
    emit changed();
}

// The query is stored before the signals, so handlers read the new value. An equal value returns
// early, which also keeps a two-way binding from going round in circles. The setters below follow
// the same order.
void ServerListController::setSearchQuery(const QString& text)
{
    if (_query.search == text)
        return;
    _query.search = text;
    emit queryChanged();
    emit changed();
}

void ServerListController::setSelectedFilter(const QString& key)
{
    if (_query.filter == key)
        return;
    _query.filter = key;
    emit queryChanged();
    emit changed();
}

void ServerListController::setSortBy(const QString& key)
{
    if (_query.sortBy == key)
        return;
    _query.sortBy = key;
    emit queryChanged();
    emit changed();
}

void ServerListController::setSortAscending(bool ascending)
{
    if (_query.ascending == ascending)
        return;
    _query.ascending = ascending;
    emit queryChanged();
    emit changed();
}

// Grouping affects more than the list: _tap also hands this flag to the rules that choose the
// offered server and decide whether the preferred country is stored.
void ServerListController::setGroupByCountry(bool grouped)
{
    if (_query.groupByCountry == grouped)
        return;
    _query.groupByCountry = grouped;
    emit queryChanged();
    emit changed();
}

// Lets the localizations choose between two marker words and looks at which came back, so the
// answer follows their own language choice. Without a state it is false.
bool ServerListController::_chinese() const
{
    return _appState && AppLocalizations::pick(_appState->appLocalizations(), "en", "zh") == QLatin1String("zh");
}

// The provider's filter has been applied here, but not this screen's query, which entries() adds.
QList<Server> ServerListController::_all() const
{
    return _appState ? _appState->serverProvider()->filteredServers() : QList<Server>();
}

bool ServerListController::isLoading() const
{
    return _appState && _appState->serverProvider()->isLoading();
}

QString ServerListController::errorText() const
{
    // No error and no state both give an empty text, which listState() takes as no error.
    return _appState ? _appState->serverProvider()->error().value_or(QString()) : QString();
}

// The order of the tests matters. A reload with 5 servers already present is not "loading", so the
// list stays up; an error wins even over a list that has servers. "empty" is judged after the
// query, so 12 servers of which a search leaves none give "empty".
QString ServerListController::listState() const
{
    if (isLoading() && _all().isEmpty())
        return QStringLiteral("loading");
    if (!errorText().isEmpty())
        return QStringLiteral("error");
    return entries().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QList<Server> ServerListController::entries() const
{
    return ServerListRules::entries(_all(), _query);
}

QVariantList ServerListController::entryValues() const
{
    const bool chinese = _chinese();
    const QList<Server> all = _all();
    // Numbered over the whole list, not the entries, so a label survives any search.
    const QHash<QString, QString> labels = ServerListRules::labels(all, chinese);
    // One snapshot for the whole loop, so every card is compared with the same selected server.
    const VpnViewState vpn = _appState ? _appState->vpnControl()->viewState() : VpnViewState{};
    QVariantList values;
    for (const Server& server : entries()) {
        // A plain lookup would return an empty string for a missing id; nullopt lets cardTitle()
        // tell "no label" from an empty one.
        const auto label = labels.contains(server.id) ? std::optional<QString>(labels.value(server.id)) : std::nullopt;
        values.append(QVariantMap{{"id", server.id},
                                  {"title", ServerListRules::cardTitle(server, label, chinese)},
                                  {"status", ServerListRules::connectionStatus(server, chinese)},
                                  {"isPremium", server.isPremium},
                                  {"isActive", server.isActive},
                                  {"selected", vpn.selectedServer && vpn.selectedServer->id == server.id},
                                  {"countryCode", server.countryCode.toUpper()},
                                  {"imageSource", ServerListRules::imageSource(server.flagUrl)}});
    }
    return values;
}

// Looks in the list before the query, so a card is still found if the search has changed since it
// was drawn. An unknown id prints nothing.
void ServerListController::noteCardDrawn(const QString& serverId) const
{
    const std::optional<Server> selected = _appState ? _appState->vpnControl()->viewState().selectedServer : std::nullopt;
    const std::optional<QString> selectedId = selected ? std::optional<QString>(selected->id) : std::nullopt;
    for (const Server& server : _all()) {
        if (server.id == serverId) {
            Console::print(ServerListRules::cardDrawnLine(server, selectedId));
            return;
        }
    }
}

// Counts the servers before the query, so a narrow search does not shrink the number. The line is
// built even when it is not visible; with 3 servers it reads "只检测到 3 个服务器" and so on.
QVariantMap ServerListController::shortListWarning() const
{
    const int count = int(_all().size());
    const bool visible = ShortServerListWarning::shows(isLoading(), count);
    return {{"visible", visible},
            {"line", QStringLiteral("只检测到 ") + QString::number(count) + QStringLiteral(" 个服务器。正常情况应该有 7+ 个服务器。")}};
}

// The task's outcome is not looked at here; news of the list comes by the provider's changed
// signal, connected in setAppState().
void ServerListController::load()
{
    if (_appState)
        Async::fireAndForget(_appState->serverProvider()->refreshServers(false));
}

void ServerListController::forceRefresh()
{
    if (_appState)
        Async::fireAndForget(_appState->serverProvider()->forceRefreshServers());
}

void ServerListController::refreshFromTitle(QObject* view)
{
    Async::fireAndForget(_refreshFromTitle(view));
}

QCoro::Task<> ServerListController::_refreshFromTitle(QObject* view)
{
    if (!_appState)
        co_return;
    // Taken before the wait, together with the guarded provider, so that nothing after the wait
    // reads a member of the controller.
    const ScreenContext screen = ScreenContext::forView(view, _appState);
    QPointer<ServerProvider> servers = _appState->serverProvider();
    screen.notify(QStringLiteral("刷新服务器列表..."), NoticeKind::neutral, Millis(2000));
    co_await servers->forceRefreshServers();
    // Ends without a notice when the view or the provider went during the refresh.
    if (!screen.isAlive() || !servers)
        co_return;
    const int count = int(servers->filteredServers().size());
    // The outcome is judged by the count alone: 0 or 1 gives the warning, 2 or more the success.
    if (count < 2)
        screen.notify(QStringLiteral("服务器刷新失败，请检查网络连接"), NoticeKind::warning, Millis(3000));
    else
        screen.notify(QStringLiteral("服务器已刷新: ") + QString::number(count) + QStringLiteral(" 个服务器可用"),
                      NoticeKind::success, Millis(3000));
}

// The part shared by the upgrade and connect requests; each then inserts its own name, texts and
// buttons into the map.
QVariantMap ServerListController::serverBox(const Server& server, bool chinese)
{
    return {{"serverName", server.getLocalizedName(serverListControllerLocale(chinese))},
            {"serverPlace", server.city + ", " + server.country},
            {"serverImage", ServerListRules::imageSource(server.flagUrl)}};
}

DialogRequest ServerListController::premiumRequiredRequest(const Server& server, bool chinese)
{
    // The final true lets a click outside close the dialog. That yields an invalid value, which
    // toBool() reads as false, so it counts as a cancel.
    DialogRequest request{QStringLiteral("ServerDialog"), serverBox(server, chinese), true};
    request.properties.insert("name", "premiumRequired");
    request.properties.insert("title", serverListPick(chinese, "Premium Required", "需要高级版"));
    request.properties.insert("text", serverListPick(chinese,
                                                     "This is a premium server. Upgrade to access premium servers with "
                                                     "higher speeds and more features.",
                                                     "这是高级服务器。升级以访问更高速度和更多功能的高级服务器。"));
    request.properties.insert("cancelText", serverListPick(chinese, "Cancel", "取消"));
    request.properties.insert("confirmText", serverListPick(chinese, "Upgrade Now", "立即升级"));
    return request;
}

// isSwitch changes only the name and the wording; the properties and the meaning of the answer are
// the same for both.
DialogRequest ServerListController::connectRequest(const Server& server, bool isSwitch, bool chinese)
{
    DialogRequest request{QStringLiteral("ServerDialog"), serverBox(server, chinese), true};
    request.properties.insert("name", isSwitch ? "switchServer" : "connectServer");
    request.properties.insert("followsVpn", true);
    request.properties.insert("title", isSwitch ? serverListPick(chinese, "Switch Server", "切换服务器")
                                                : serverListPick(chinese, "Connect to Server", "连接到服务器"));
    request.properties.insert("text", isSwitch ? serverListPick(chinese,
                                                                "This will disconnect the current node and reconnect to "
                                                                "the selected server. Continue?",
                                                                "这将断开当前节点并重新连接到所选服务器。是否继续？")
                                               : serverListPick(chinese, "Do you want to connect to this server?",
                                                                "您想连接到此服务器吗？"));
    request.properties.insert("cancelText", serverListPick(chinese, "Cancel", "取消"));
    request.properties.insert("confirmText",
                              isSwitch ? serverListPick(chinese, "Switch", "切换") : serverListPick(chinese, "Connect", "连接"));
    return request;
}

// Searches the entries as the query leaves them now, so a tap on a card that has just been
// filtered out does nothing. The server goes to _tap by value, because the list it comes from is
// gone before a waiting coroutine resumes.
void ServerListController::tap(const QString& serverId, QObject* view)
{
    for (const Server& server : entries()) {
        if (server.id == serverId) {
            Async::fireAndForget(_tap(server, view));
            return;
        }
    }
}

// Applies the tap rule twice: first to the tapped server with the user's premium status, then to
// the server really offered, with the VPN state as it is by then.
QCoro::Task<> ServerListController::_tap(Server tapped, QObject* view)
{
    Console::print(QStringLiteral("ServerCard tapped for: ") + tapped.name);
    // Becomes null if the state is destroyed during a wait; each use after a wait tests it first.
    QPointer<QuorviaAppState> state = _appState;
    if (!state)
        co_return;
    const bool chinese = _chinese();
    const ScreenContext screen = ScreenContext::forView(view, state);
    // Taken now: the tab's view may be gone once the preference below has been stored.
    QPointer<QObject> rootView = serverListRootOf(view);
    const VpnViewState vpn = state->vpnControl()->viewState();
    // Only premiumRequired is acted on here. Whether to show home or a switch dialog has to wait
    // until the server to offer is known.
    if (ServerListRules::tapOutcome(tapped, state->userGroupProvider()->isPremiumUser(), vpn) ==
        ServerListRules::TapOutcome::premiumRequired) {
        Console::print(QStringLiteral("Non-premium user tapped Hysteria 2 server — prompting upgrade"));
        const DialogRequest request = premiumRequiredRequest(tapped, chinese);
        const QVariant answer = co_await screen.dialogs->open(request);
        // The state may have ended while the dialog was open; a yes is then only logged.
        if (answer.toBool() && state)
            state->navigationProvider()->setIndex(serverListPlansTab);
        else if (answer.toBool())
            Console::print(QStringLiteral("Navigation provider not available: ") + serverListNoNavigation);
        co_return;
    }

    Server offered = tapped;
    const bool smart = state->settingsProvider()->smartServerSelectionEnabled();
    const bool grouped = _query.groupByCountry;
    // A failure here does not stop the tap. If the choice throws, offered still holds the tapped
    // server; if storing the country throws, the choice already made is kept.
    try {
        offered = ServerListRules::offeredServer(tapped, _all(), smart, grouped);
        if (offered.id != tapped.id)
            Console::print(QStringLiteral("Smart selection: User tapped ") + tapped.name + QStringLiteral(", connecting to ") +
                           offered.name + QStringLiteral(" (least loaded)"));
        // The country stored is that of the tapped server, also when smart selection offers
        // another one.
        if (ServerListRules::storesPreferredCountry(smart, grouped))
            co_await state->settingsProvider()->setPreferredCountryCode(tapped.countryCode);
    } catch (const std::exception& e) {
        Console::print(QStringLiteral("Smart selection not available: ") + QString::fromUtf8(e.what()));
    }
    // The tab may have ended while the preference was stored: the offer goes on in the root
    // view, which the dialog and the connect use anyway.
    if (!state || !rootView)
        co_return;
    // Read again, since the connection may have changed while the preference was being stored.
    const VpnViewState now = state->vpnControl()->viewState();
    const auto outcome = ServerListRules::tapOutcome(offered, true, now);
    // Nothing needs to be offered in this case, so the tap only leads to the home tab.
    if (outcome == ServerListRules::TapOutcome::showHome) {
        state->navigationProvider()->setIndex(serverListHomeTab);
        co_return;
    }
    ConnectionFlow::Context root{ScreenContext::forView(rootView, state),
                                 std::make_shared<StateConnectionFlowServices>(state), {}};
    // The context is moved in, so offerConnect holds it through its own waits. The outcome now
    // only decides between the switch and the connect wording.
    co_await offerConnect(std::move(root), offered, outcome == ServerListRules::TapOutcome::switchDialog);
}

QCoro::Task<> ServerListController::offerConnect(ConnectionFlow::Context root, Server server, bool isSwitch)
{
    const DialogRequest request = connectRequest(server, isSwitch, root.screen.chinese());
    // Not a conditional expression: GCC 12 miscompiles a co_await inside one.
    QVariant answer;
    // Without a dialog host the answer stays invalid and counts as a no, so no connection starts
    // unasked.
    if (root.screen.dialogs)
        answer = co_await root.screen.dialogs->open(request);
    if (!answer.toBool())
        co_return;
    // Home first, which ends the server tab; the connect then runs on the root's context.
    if (!root.services->setNavigationIndex(serverListHomeTab))
        Console::print(QStringLiteral("Navigation provider not available: ") + serverListNoNavigation);
    // Checked against the root view, not the tab: leaving the server tab does not stop the
    // connect, but a window that closed during the dialog does.
    if (!root.screen.isAlive())
        co_return;
    // The last use of both values, so they can be moved into the connect.
    co_await ConnectionFlow::connect(std::move(root), std::move(server));
}
