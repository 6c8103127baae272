/*
 * Turns the state held by the app state's providers into QVariantMaps for the home view and runs
 * the tab's actions. Setting the app state subscribes to its providers; their change signals are
 * passed on as changed and timeCardChanged, after which bindings read maps built afresh from the
 * current values. The rule classes decide texts and colours, while this code gathers their inputs
 * and flattens their results. Longer actions run as detached coroutines that hold QPointers or a
 * ScreenContext, because the view or the state can go away while they wait. Without an app state
 * the getters give placeholder maps and the actions do nothing.
 */
#include "ui/home/HomeController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "services/account/UserService.h"
#include "ui/display/AccountCardRules.h"
#include "ui/display/FlagImages.h"
#include "ui/connection/ShortServerListWarning.h"
#include "ui/home/HomeRules.h"
#include "ui/home/MembershipSectionRules.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/l10n/AppLocalizations.h"

#include <exception>

namespace {

// Positions that openServers and openPlans hand to NavigationProvider::setIndex; they have to stay
// in step with the tab order used there.
constexpr int homeServersTab = 1;
constexpr int homePlansTab = 2;

// The literals hold UTF-8 bytes, hence fromUtf8 for both; only the chosen text is converted.
QString homeControllerPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

HomeController::HomeController(QObject* parent) : QObject(parent)
{
    // The time card redraws every second while the tab is shown.
    _tick.setInterval(1000);
    // Signal to signal: a tick makes the view read the time card alone again, while the other
    // cards wait for changed.
    connect(&_tick, &QTimer::timeout, this, &HomeController::timeCardChanged);
    _tick.start();
}

void HomeController::setAppState(QuorviaAppState* state)
{
    // Setting the same state again must not rebuild the subscriptions or make the view redraw.
    if (_appState == state)
        return;
    // Assigned before _subscribe(), which reads the member to find the providers, and before the
    // signals, whose receivers read the getters at once.
    _appState = state;
    _subscribe();
    emit appStateChanged();
    emit changed();
    emit timeCardChanged();
}

void HomeController::_subscribe()
{
    // Dropped by handle, since the providers of a replaced state may live on and would keep
    // triggering redraws. A null state leaves the list empty.
    for (const auto& subscription : std::as_const(_subscriptions))
        QObject::disconnect(subscription);
    _subscriptions.clear();
    if (!_appState)
        return;
    // Both signals are needed: timeCard has its own notify signal, so changed alone would leave it
    // stale until the next tick.
    auto redraw = [this] {
        emit changed();
        emit timeCardChanged();
    };
    // UserService is tied to timeCardChanged only, because no other card reads it. With this as
    // the receiver, Qt ends the connections when the controller is destroyed.
    _subscriptions << connect(_appState->vpnControl(), &ShellVpnControl::changed, this, redraw)
                   << connect(_appState->serverProvider(), &ServerProvider::changed, this, redraw)
                   << connect(_appState->userGroupProvider(), &UserGroupProvider::changed, this, redraw)
                   << connect(_appState->authProvider(), &AuthProvider::changed, this, redraw)
                   << connect(&_appState->userService(), &UserService::changed, this, &HomeController::timeCardChanged)
                   << connect(_appState, &QuorviaAppState::frameChanged, this, redraw);
}

bool HomeController::_chinese() const
{
    // Asks pick() with marker texts, so the cards follow the same language rule as texts chosen
    // through it: a null localisation, like a missing app state, counts as not Chinese.
    return _appState && AppLocalizations::pick(_appState->appLocalizations(), "en", "zh") == QLatin1String("zh");
}

bool HomeController::twoColumns(double width, double height)
{
    return HomeRules::twoColumns(width, height);
}

QVariantMap HomeController::banner() const
{
    // Without a state the map has no title or body key at all, rather than empty ones.
    if (!_appState)
        return {{"visible", false}};
    const VpnViewState vpn = _appState->vpnControl()->viewState();
    const HomeRules::Banner banner = HomeRules::adapterBanner(vpn.conflictingAdapters, vpn.errorMessage, _chinese());
    return {{"visible", banner.visible}, {"title", banner.title}, {"body", banner.body}};
}

QVariantMap HomeController::statusCard() const
{
    // A default VpnViewState stands in for a missing app state, so the rule still yields a card
    // with every key.
    const VpnViewState vpn = _appState ? _appState->vpnControl()->viewState() : VpnViewState{};
    const HomeRules::StatusCard card = HomeRules::statusCard(vpn, _chinese());
    // Speeds and time are passed on in every state; showsSpeeds tells the view whether they belong
    // on the card.
    return {{"accent", card.accent},           {"title", card.title},
            {"note", card.note},               {"showsSpeeds", card.showsSpeeds},
            {"filledShield", card.filledShield}, {"connected", vpn.isConnected()},
            {"download", vpn.downloadSpeed},   {"upload", vpn.uploadSpeed},
            {"time", vpn.connectionTime}};
}

QVariantMap HomeController::serverCard() const
{
    const bool chinese = _chinese();
    const VpnViewState vpn = _appState ? _appState->vpnControl()->viewState() : VpnViewState{};
    QVariantMap card{{"label", homeControllerPick(chinese, "Selected Server", "已选服务器")}};
    // This branch returns early, so the note and flagSource keys exist only when a server is
    // selected.
    if (!vpn.selectedServer) {
        card.insert("selected", false);
        card.insert("name", homeControllerPick(chinese, "No Server Selected", "未选择服务器"));
        card.insert("hasCountry", false);
        return card;
    }
    card.insert("selected", true);
    card.insert("name", vpn.selectedServer->name);
    AppLocalizations* texts = _appState ? _appState->appLocalizations() : nullptr;
    // The text comes from the localisation object itself, not from an English and Chinese pair, so
    // without that object the note stays empty.
    card.insert("note", vpn.premiumKeptWithoutFreeServer && texts ? texts->premiumServerKeptForFreeAccount() : QString());
    card.insert("hasCountry", !vpn.selectedServer->countryCode.isEmpty());
    card.insert("flagSource", FlagImages::source(vpn.selectedServer->countryCode));
    return card;
}

QVariantMap HomeController::shortListWarning() const
{
    ServerProvider* servers = _appState ? _appState->serverProvider() : nullptr;
    const int count = servers ? int(servers->filteredServers().size()) : 0;
    // The provider is tested first, so that a missing app state, which also gives a count of 0, is
    // not shown as a short list.
    const bool visible = servers && ShortServerListWarning::shows(servers->isLoading(), count);
    return {{"visible", visible}, {"title", visible ? ShortServerListWarning::title(count) : QString()}};
}

QVariantMap HomeController::welcome() const
{
    // The local shared_ptr keeps the user alive while the rule works on the raw pointer. Null is
    // allowed and gives the signed-out greeting.
    const std::shared_ptr<User> user = _appState ? _appState->authProvider()->user() : nullptr;
    const auto welcome = MembershipSectionRules::welcome(user.get(), _chinese());
    return {{"greeting", welcome.greeting}, {"badge", welcome.badge}, {"star", welcome.starBadge}};
}

QVariantMap HomeController::membership() const
{
    if (!_appState)
        return {{"variant", "none"}};
    const bool chinese = _chinese();
    const std::shared_ptr<User> user = _appState->authProvider()->user();
    UserGroupProvider* group = _appState->userGroupProvider();
    const auto variant = MembershipSectionRules::variant(user.get(), group->isPremiumUser(), group->isFreeUser());
    // Indexed by the enumerator's value, so the order must match MembershipSectionRules::Variant:
    // premium is 1 and picks "premium". A new or moved enumerator needs the same change here.
    static const char* names[] = {"none", "premium", "freeOrBasic", "other"};
    QVariantMap section{{"variant", names[int(variant)]}};
    // variant() gives none for a null user, so the map then holds just that key. Everything below
    // dereferences the user.
    if (!user)
        return section;
    const VpnViewState vpn = _appState->vpnControl()->viewState();
    // No selected server and a server without a limit both become 0, which speedLine() takes as no
    // limit.
    const qint64 limit = vpn.selectedServer ? vpn.selectedServer->reducedSpeedLimit.value_or(0) : 0;
    const auto line = MembershipSectionRules::speedLine(group->userGroupResponse(), limit,
                                                        variant == MembershipSectionRules::Variant::premium, chinese);
    section.insert("speedText", line.text);
    section.insert("speedColor", line.color);
    section.insert("throttled", line.throttled);
    section.insert("speedIcon", line.icon);
    section.insert("needsCheckin", MembershipSectionRules::needsCheckin(group->userGroupResponse()));
    section.insert("checkinStreak", user->checkinStreak);
    section.insert("lastCheckinText",
                   user->lastCheckinDate ? AccountCardRules::checkinDate(*user->lastCheckinDate, chinese) : QString());
    const auto card = AccountCardRules::membershipCard(*user, Clock::current().now(), chinese);
    section.insert("card", QVariantMap{{"expired", card.expired},
                                       {"pill", card.pill},
                                       {"figure", card.figure},
                                       {"figureLabel", card.figureLabel},
                                       {"expiryLine", card.expiryLine}});
    return section;
}

QVariantMap HomeController::timeCard() const
{
    if (!_appState)
        return {};
    const VpnViewState vpn = _appState->vpnControl()->viewState();
    UserGroupProvider* group = _appState->userGroupProvider();
    // The two users come from separate sources and either may be null. Holding both shared_ptrs
    // here keeps the raw pointers valid during the call below.
    const std::shared_ptr<User> accountUser = _appState->userService().currentUser();
    const std::shared_ptr<User> groupUser = group->currentUser();
    const bool premiumServer = vpn.selectedServer && vpn.selectedServer->isPremium;
    AccountCardRules::TimeCard card;
    try {
        // If this throws, the assignment never happens and card keeps its default values, so a
        // complete map is still returned. The exception must not leave the getter, because Qt does
        // not support exceptions passing through its property system.
        card = AccountCardRules::timeCard(accountUser.get(), groupUser.get(), group->getRemainingTime(), vpn.isConnected(),
                                          premiumServer, _chinese());
    } catch (const std::exception& e) {
        card.progress = 0.0;
        Console::print(QStringLiteral("Error in progress bar: ") + QString::fromUtf8(e.what()));
    }
    return {{"premium", card.premium},       {"counting", card.counting},
            {"figure", card.figure},         {"color", card.color},
            {"progress", card.progress},     {"serverNote", card.serverNote},
            {"serverNoteColor", card.serverNoteColor}};
}

void HomeController::start()
{
    if (!_appState)
        return;
    UserGroupProvider* group = _appState->userGroupProvider();
    // The token is handed over before the check starts, so that the check finds the current one.
    group->setAuthToken(_appState->authProvider()->token());
    Async::fireAndForget(group->checkUserGroup());
}

void HomeController::refresh()
{
    Async::fireAndForget(_refresh());
}

QCoro::Task<> HomeController::_refresh()
{
    if (!_appState)
        co_return;
    // The controller can be destroyed during the awaits below, so after them its members are
    // reached only through self.
    QPointer<HomeController> self = this;
    QPointer<QuorviaAppState> state = _appState;
    // A counter rather than a flag, because refreshes can overlap: two pulls raise it to 2, the
    // first to finish lowers it to 1 and refreshing() stays true until the second brings it to 0.
    ++_refreshing;
    emit refreshingChanged();
    state->userGroupProvider()->setAuthToken(state->authProvider()->token());
    // The three run side by side; the indicator goes once all have completed.
    QCoro::Task<> servers = state->serverProvider()->refreshServers(false);
    // The state is a parameter, not a capture: parameters are copied into the coroutine frame,
    // whereas captures live in the temporary lambda object, which is gone after this statement
    // while the coroutine may still be suspended.
    QCoro::Task<> address = [](QPointer<QuorviaAppState> tree) -> QCoro::Task<> {
        if (tree)
            co_await tree->vpnControl()->updatePublicIp();
        co_return;
    }(state);
    QCoro::Task<> group = state->userGroupProvider()->checkUserGroup();
    // A QCoro task starts when it is called, so all three are already under way and awaiting them
    // in turn takes about as long as the slowest: 1, 3 and 2 seconds end after 3, not 6.
    co_await servers;
    co_await address;
    co_await group;
    if (self) {
        --self->_refreshing;
        emit self->refreshingChanged();
    }
}

void HomeController::forceRefresh(QObject* view)
{
    if (!_appState)
        return;
    // Both callbacks run later and may outlive the provider; the refresh then does nothing and the
    // count is 0.
    QPointer<ServerProvider> servers = _appState->serverProvider();
    Async::fireAndForget(forceRefreshFlow(
        ScreenContext::forView(view, _appState),
        [servers]() -> QCoro::Task<> {
            if (servers)
                co_await servers->forceRefreshServers();
        },
        [servers] { return servers ? int(servers->filteredServers().size()) : 0; }));
}

QCoro::Task<> HomeController::forceRefreshFlow(ScreenContext screen, std::function<QCoro::Task<>()> refresh,
                                               std::function<int()> serverCount)
{
    // The callback is a by-value parameter and so lives in this coroutine's frame, which keeps its
    // captures valid while its own coroutine is suspended.
    co_await refresh();
    if (!screen.isAlive())
        co_return;
    // The count is asked for only now, which is why it comes as a function: a number passed in
    // would date from before the refresh.
    const HomeRules::Notice notice = HomeRules::forcedRefreshNotice(serverCount());
    screen.notify(notice.text, notice.kind == QLatin1String("success") ? NoticeKind::success : NoticeKind::warning);
}

void HomeController::cleanCache(QObject* view)
{
    if (!_appState)
        return;
    QPointer<ServerProvider> servers = _appState->serverProvider();
    Async::fireAndForget(cleanCacheFlow(ScreenContext::forView(view, _appState), [servers]() -> QCoro::Task<> {
        if (servers)
            co_await servers->cleanupCache();
    }));
}

DialogRequest HomeController::cleanCacheRequest(bool chinese)
{
    DialogRequest request;
    request.view = QStringLiteral("ConfirmDialog");
    // The dialog can thus close without either button; cleanCacheFlow() takes any answer but a
    // true bool as a refusal.
    request.dismissible = true;
    request.properties = {
        {"name", "cleanCache"},
        {"title", homeControllerPick(chinese, "Clean Server Cache", "清理服务器缓存")},
        {"text", homeControllerPick(chinese,
                                    "This will delete the local server cache and fetch a fresh list from the server.\n\n"
                                    "If you cannot load the server list, try this.\n\nContinue?",
                                    "这将删除本地服务器缓存并重新从服务器获取列表。\n\n如果您无法加载服务器列表，请尝试此操作。\n\n继续吗？")},
        {"cancelText", homeControllerPick(chinese, "Cancel", "取消")},
        {"confirmText", homeControllerPick(chinese, "Clean Cache", "清理缓存")},
        {"confirmColor", "orange"}};
    return request;
}

QCoro::Task<> HomeController::cleanCacheFlow(ScreenContext screen, std::function<QCoro::Task<>()> cleanup)
{
    // Read once, so the dialog and all notices of one run keep the same language.
    const bool chinese = screen.chinese();
    const DialogRequest request = cleanCacheRequest(chinese);
    // Not a conditional expression: GCC 12 miscompiles a co_await inside one.
    QVariant answer;
    // Without a dialog host the answer stays an invalid QVariant and the next check ends the flow:
    // nothing is cleaned unconfirmed.
    if (screen.dialogs)
        answer = co_await screen.dialogs->open(request);
    // The type is checked first because toBool() converts: a non-empty string such as "ok" would
    // also come out true.
    if (answer.metaType() != QMetaType::fromType<bool>() || !answer.toBool() || !screen.isAlive())
        co_return;
    screen.notify(homeControllerPick(chinese, "Cleaning cache...", "正在清理缓存..."), NoticeKind::neutral, Millis(2000));
    // The handlers only record what happened, so both kinds of exception share the reporting
    // below.
    std::exception_ptr failure;
    QString error;
    try {
        co_await cleanup();
    } catch (const std::exception& e) {
        error = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
        failure = std::current_exception();
    } catch (...) {
        error = QStringLiteral("unknown error");
        failure = std::current_exception();
    }
    // The failure is logged even when the screen has gone; only the notice needs a living one.
    if (failure) {
        Console::print(QStringLiteral("Error cleaning cache: ") + error);
        if (screen.isAlive())
            screen.notify(homeControllerPick(chinese, "Failed to clean cache: ", "清理缓存失败: ") + error, NoticeKind::failure);
        co_return;
    }
    if (screen.isAlive())
        screen.notify(homeControllerPick(chinese, "Cache cleaned! Server list refreshed.", "缓存已清理！服务器列表已刷新。"),
                      NoticeKind::success, Millis(3000));
}

void HomeController::openServers()
{
    if (_appState)
        _appState->navigationProvider()->setIndex(homeServersTab);
}

void HomeController::openPlans()
{
    if (_appState)
        _appState->navigationProvider()->setIndex(homePlansTab);
}
