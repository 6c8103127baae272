/*
 * Starts the VPN controller, decides which server the next connect uses, and offers these
 * operations to QML. Start-up runs from the event loop: it waits for the server list, opens the
 * preferences, sets up the services, then listens to the tunnel status and restores the stored
 * server. Changes of the server list and of the sign-in both work on the same selection, and
 * _selectionAccount records under which account it was made, which decides whether it may be
 * replaced. Coroutines keep a QPointer to the controller, since it can be deleted while they are
 * suspended.
 */
#include "providers/vpn/VpnProvider.h"

#include "BuildConfig.h"
#include "base/Console.h"
#include "logging/StartupLog.h"
#include "models/User.h"
#include "platform/PlatformContext.h"
#include "providers/account/AccountSession.h"
#include "providers/account/AutoLogUpload.h"
#include "providers/servers/LastSelectedServerStore.h"
#include "providers/QmlReply.h"
#include "providers/servers/ServerDisplay.h"
#include "providers/account/AuthProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/vpn/TempVpnConnector.h"
#include "services/tunnel/TrafficMeter.h"
#include "services/tunnel/TunnelFacade.h"
#include "services/tunnel/UsageWatcher.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

void say(const QString& message)
{
    Console::print(QStringLiteral("VpnProvider: ") + message);
}

void note(const QString& message)
{
    Console::print(QStringLiteral("[VpnProvider] ") + message);
}

QString failureText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

VpnProvider::VpnProvider(ServerProvider* serverProvider, QObject* parent)
    : VpnProvider(serverProvider, VpnProviderServices::standard(), Options(), parent)
{
}

VpnProvider::VpnProvider(ServerProvider* serverProvider, VpnProviderServices services, Options options,
                         QObject* parent)
    : QObject(parent), _services(services), _options(std::move(options)), _serverProvider(serverProvider)
{
    // The warm-up asks through this callback whether the tunnel is still connected, so it needs no
    // status copy of its own.
    _warmup = new ConnectionWarmup(_options.timings.warmup, _options.warmupSites,
                                   [this] { return _connection.status() == VpnStatus::connected; }, this);
    QObject::connect(_warmup, &ConnectionWarmup::reached, this, &VpnProvider::_markWarmedUp);
    QObject::connect(_warmup, &ConnectionWarmup::capReached, this, &VpnProvider::_onWarmupCap);
    if (serverProvider)
        QObject::connect(serverProvider, &ServerProvider::changed, this, &VpnProvider::_onServerListChanged);
    // After the first frame: the window shows before the tunnel service is set up.
    QTimer::singleShot(0, this, [this] { Async::fireAndForget(_initialize()); });
}

VpnProvider::~VpnProvider()
{
    // After dispose the subscription is already cancelled, and 0 means that start-up never got as
    // far as subscribing.
    if (!_disposed && _statusSubscription != 0)
        _services.facade->statusStream().cancel(_statusSubscription);
}

VpnProvider* VpnProvider::update(AuthProvider* auth, SettingsProvider* settings)
{
    // The state tree runs this step inside the auth state's own notifications: the listener
    // registered anew there would miss the notification under way (a sign-in among them), so
    // the same auth state keeps its one registration.
    if (auth != _authProvider || !_authConnection) {
        // The old registration goes first, so that a change in the previous auth state no longer
        // reaches _onAuthChanged.
        if (_authConnection)
            QObject::disconnect(_authConnection);
        _authProvider = auth;
        if (auth)
            _authConnection = QObject::connect(auth, &AuthProvider::changed, this, &VpnProvider::_onAuthChanged);
    }
    _settingsProvider = settings;
    _notify();
    return this;
}

bool VpnProvider::isBusy() const
{
    return _activity.busy();
}

QStringList VpnProvider::conflictingAdapters() const
{
    return _services.facade->conflictingAdapters();
}

bool VpnProvider::isPreLoginTimerRunning() const
{
    return _tempVpnTimer != nullptr && _tempVpnTimer->isActive();
}

bool VpnProvider::_isSignedIn() const
{
    return _authProvider && _authProvider->isAuthenticated();
}

std::optional<QString> VpnProvider::_token() const
{
    // A token the auth state may still hold is not handed out unless the user counts as
    // authenticated.
    return _isSignedIn() ? _authProvider->token() : std::nullopt;
}

QString VpnProvider::_uploadEmail() const
{
    // The nullptr arm makes the conditional produce a temporary shared_ptr. The const reference
    // extends its life, so the user stays alive until the function returns.
    const std::shared_ptr<User>& user = _authProvider ? _authProvider->user() : nullptr;
    if (!user || user->email.isEmpty())
        return QString::fromUtf8(BuildConfig::placeholderEmail);
    return user->email;
}

void VpnProvider::_setStatus(VpnStatus status)
{
    // Swaps the snapshot for a copy that differs in its status only. It does not notify, so views
    // learn of it at the next changed signal.
    _connection = _connection.copyWith({.status = status});
}

QCoro::Task<> VpnProvider::_initialize()
{
    QPointer<VpnProvider> self(this);
    try {
        co_await _initializeServices();
        if (!self)
            co_return;
        _isInitialized = true;
        _notify();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        _errorMessage = QStringLiteral("Failed to initialize VPN: ") + failureText(error);
        // Set after a failure too: the flag says that start-up is over, not that it succeeded. The
        // adapter check and the address lookup below are skipped in that case.
        _isInitialized = true;
        _notify();
        co_return;
    }
    Async::fireAndForget(refreshAdapterConflicts());
    const Millis watch = _options.timings.initialIpWatch;
    // Owner and bound are parameters rather than captures, because a coroutine copies its
    // parameters into its frame, while captures would vanish with this temporary lambda at the
    // first suspension. The wait is bounded by initialIpWatch, 5 s by default, and running over it
    // is only logged.
    Async::fireAndForget([](QPointer<VpnProvider> owner, Millis bound) -> QCoro::Task<> {
        if (!owner)
            co_return;
        QCoro::Task<> refresh = owner->updatePublicIp();
        const bool finished = co_await Async::withTimeout(std::move(refresh), bound);
        if (!finished)
            Console::print(QStringLiteral("updatePublicIp timed out - continuing anyway"));
    }(self, watch));
}

QCoro::Task<> VpnProvider::_initializeServices()
{
    QPointer<VpnProvider> self(this);
    if (_serverProvider) {
        const Async::Completer<> serverListReady = _serverProvider->initCompleter();
        co_await serverListReady.wait();
        if (!self)
            co_return;
    }
    _prefs = co_await _options.openPreferences();
    if (!self)
        co_return;
    _preferencesOpened = true;
    // A server chosen while the store was opening is written now, and the exchange empties the
    // slot so that it is written once. This comes before _loadInitialData, which then finds this
    // choice in the store and not an older one.
    if (std::optional<Server> awaiting = std::exchange(_selectionAwaitingStore, std::nullopt))
        _saveSelectedServer(*awaiting);
    co_await _services.facade->initialize();
    co_await _services.account->initialize();
    co_await _services.usageWatcher->initialize();
    if (!self)
        co_return;
    if (_authProvider) {
        // Both values are locals in the coroutine frame, so they stay valid during the wait even
        // if the auth state changes meanwhile.
        const QString email = _uploadEmail();
        const std::optional<QString> token = _authProvider->token();
        co_await _services.logUpload->initialize(email, token);
        if (!self)
            co_return;
        _services.logUpload->onAppStartup();
    }
    _statusSubscription = _services.facade->statusStream().listen([self](const VpnStatus& status) {
        if (self)
            self->_handleStatusChange(status);
    });
    // Runs the status the facade already holds through the same handler, so the controller need
    // not wait for the next event to learn it.
    _handleStatusChange(_services.facade->status());
    _loadInitialData();
}

void VpnProvider::_loadInitialData()
{
    // A server assigned while start-up was still waiting is newer than the stored one and came
    // from the current list, so the store is not read over it.
    if (_autoAssignedServer)
        return;
    const LastSelectedServerStore::Loaded loaded =
        LastSelectedServerStore::load(_prefs, PlatformContext::current().dataProtector.get());
    if (loaded.server) {
        _selectedServer = loaded.server;
        // The store does not say which account chose it.
        _selectionAccount = storedSelectionAccount;
        say(QStringLiteral("Successfully loaded last selected server from cache"));
    } else if (loaded.removed) {
        _selectedServer.reset();
        say(QStringLiteral("Removed an unreadable last selected server"));
    }
    _notify();
    _adoptAccountSelection();
}

void VpnProvider::selectServer(const Server& server)
{
    // This flag keeps _autoAssignLeastLoaded from replacing the user's own pick. The account key
    // stored below does the same for _adoptAccountSelection for as long as the key stays the same.
    _userSelectedServer = true;
    _selectedServer = server;
    _selectionAccount = _accountKey();
    _saveSelectedServer(server);
    _notify();
}

void VpnProvider::_saveSelectedServer(const Server& server)
{
    // The server list usually notifies (and so assigns a server) while the store is still opening.
    if (!_preferencesOpened) {
        // Only the latest choice is held; an earlier one waiting here is overwritten.
        // _initializeServices saves it once the store is open.
        _selectionAwaitingStore = server;
        return;
    }
    try {
        LastSelectedServerStore::save(_prefs, server, PlatformContext::current().dataProtector.get());
    } catch (const std::exception& error) {
        // A failed save costs only the memory across restarts; the selection in use stays as it
        // is.
        say(QStringLiteral("Error saving server: ") + failureText(error));
    }
}

void VpnProvider::_onServerListChanged()
{
    // The order matters: a server assigned here is tagged with the current account, so the account
    // check at the end sees equal keys and leaves it alone.
    _autoAssignLeastLoaded();
    updateSelectedServerFromList();
    _adoptAccountSelection();
}

void VpnProvider::_autoAssignLeastLoaded()
{
    // Once a server has been assigned, later lists with other loads do not move the user to a
    // different one. A server the user picked and a connected tunnel are left alone as well.
    if (_userSelectedServer || _autoAssignedServer || _connection.status() == VpnStatus::connected)
        return;
    const QList<Server> shown = _serverProvider ? _serverProvider->filteredServers() : QList<Server>();
    if (shown.isEmpty())
        return;
    // A free account is never started on a premium server it did not pick.
    const std::optional<Server> chosen = _isFreeAccount() ? _leastLoadedFreeServer() : ServerDisplay::leastLoaded(shown);
    if (!chosen)
        return;
    _autoAssignedServer = true;
    _selectedServer = chosen;
    _selectionAccount = _accountKey();
    _saveSelectedServer(*chosen);
    _notify();
}

void VpnProvider::updateSelectedServerFromList()
{
    if (!_selectedServer || !_serverProvider || _serverProvider->servers().isEmpty())
        return;
    // Replaces the selected record with the list's record of the same id, so the next connect uses
    // current values. If the id is no longer listed the old record stays, and the views are
    // notified in either case.
    for (const Server& fresh : _serverProvider->servers()) {
        if (fresh.id != _selectedServer->id)
            continue;
        if (fresh.isPremium != _selectedServer->isPremium)
            note(QStringLiteral("Updating selected server %1: isPremium changed from %2 to %3")
                     .arg(fresh.name, _selectedServer->isPremium ? "true" : "false", fresh.isPremium ? "true" : "false"));
        _selectedServer = fresh;
        break;
    }
    _notify();
}

QString VpnProvider::_accountKey() const
{
    // Gives an empty key when signed out, "user:42" for a user with id 42, and "signed-in" while
    // the user record is not there yet. The key can therefore change within one sign-in, which
    // makes _adoptAccountSelection look at the selection again.
    if (!_isSignedIn())
        return {};
    const std::shared_ptr<User>& user = _authProvider->user();
    return user ? QStringLiteral("user:") + user->id : QStringLiteral("signed-in");
}

// A selection made before this user signed in (by the pre-login tunnel or from the list shown
// before sign-in, which carries no credentials) is not this account's server: a connect to it
// fails. While the user has not picked one, a server that the signed-in list no longer holds
// gives way to the automatic choice from that list. A premium server left by another account
// gives way likewise for a free account, to a free server, so that its first connect does not
// meet the premium check-in it never asked for. A running tunnel keeps its server until it is
// taken down.
void VpnProvider::_adoptAccountSelection()
{
    // Equal keys mean the selection was made under this account, so it is kept even if its server
    // has left the list.
    if (!_selectedServer || !_isSignedIn() || _selectionAccount == _accountKey() || !_serverProvider
        || _connection.status() == VpnStatus::connected || _connection.status() == VpnStatus::connecting)
        return;
    const QList<Server>& listed = _serverProvider->servers();
    const bool stillListed = std::any_of(listed.begin(), listed.end(),
                                         [this](const Server& server) { return server.id == _selectedServer->id; });
    const bool premiumForFree = _selectedServer->isPremium && _isFreeAccount();
    // The account key is deliberately not updated here: if a later list drops this server, the
    // keys still differ and the selection can then be replaced.
    if (stillListed && !premiumForFree)
        return;
    const std::optional<Server> chosen =
        premiumForFree ? _leastLoadedFreeServer() : ServerDisplay::leastLoaded(_serverProvider->filteredServers());
    if (!chosen)
        return;
    note(premiumForFree
             ? QStringLiteral("A premium server chosen by another account is not kept for a free account — choosing %1").arg(chosen->name)
             : QStringLiteral("Selection made before sign-in is not in the account's server list — choosing %1").arg(chosen->name));
    _selectedServer = chosen;
    // Only the switch to a free server is tagged with the account. In the other case the old key
    // stays, so the replacement is checked again at each list or sign-in change and gives way too
    // if it disappears from the list.
    if (premiumForFree)
        _selectionAccount = _accountKey();
    _saveSelectedServer(*chosen);
    _notify();
}

bool VpnProvider::keepsPremiumWithoutFreeServer() const
{
    // These conditions follow _adoptAccountSelection, so the answer is true only where that method
    // wanted a free server and found none. The empty list is excluded because before the list
    // arrives no free server is found either, which says nothing about the account.
    if (!_selectedServer || !_selectedServer->isPremium || !_isFreeAccount() || _selectionAccount == _accountKey()
        || !_serverProvider || _serverProvider->servers().isEmpty() || _connection.status() == VpnStatus::connected
        || _connection.status() == VpnStatus::connecting)
        return false;
    return !_leastLoadedFreeServer();
}

// Of the shown list, else (a filter shows only premium servers) of the whole list.
std::optional<Server> VpnProvider::_leastLoadedFreeServer() const
{
    if (!_serverProvider)
        return std::nullopt;
    // The list is taken by value, so removeIf works on a copy and the provider's own list keeps
    // its premium servers.
    const auto freeOf = [](QList<Server> servers) {
        servers.removeIf([](const Server& server) { return server.isPremium; });
        return servers;
    };
    if (std::optional<Server> shown = ServerDisplay::leastLoaded(freeOf(_serverProvider->filteredServers())))
        return shown;
    return ServerDisplay::leastLoaded(freeOf(_serverProvider->servers()));
}

bool VpnProvider::_isFreeAccount() const
{
    // Also false while the user record is missing, so premium servers are not held back until the
    // account is known to be free.
    const std::shared_ptr<User>& user = _isSignedIn() ? _authProvider->user() : nullptr;
    return user && user->isFreeUser();
}

void VpnProvider::_onAuthChanged()
{
    if (!_isSignedIn())
        return;
    // The timer limits a tunnel opened before sign-in, 120 s by default. Stopping it lets that
    // tunnel run on for the signed-in user.
    if (isPreLoginTimerRunning()) {
        _tempVpnTimer->stop();
        note(QStringLiteral("User authenticated — temp VPN timeout cancelled"));
    }
    if (_isInCooldown) {
        _cancelCooldown();
        note(QStringLiteral("User authenticated — disconnect cooldown cleared"));
    }
    _startSessionOnRunningTunnel();
    _adoptAccountSelection();
}

void VpnProvider::_startSessionOnRunningTunnel()
{
    // The auth state may notify repeatedly. The account service must know the user before a
    // session can start, and isTracking keeps a second notification from restarting a session
    // already running.
    if (_connection.status() != VpnStatus::connected || !_services.account->currentUser() ||
        _services.account->isTracking())
        return;
    const QString line = QStringLiteral("[VpnProvider] Auth became ready while VPN connected — starting session now");
    Console::print(line);
    StartupLog::write(line);
    // With no selected server the session is started as a non-premium one.
    _services.account->restartSession(_token(), _selectedServer ? _selectedServer->isPremium : false);
    _services.usageWatcher->startTracking();
}

void VpnProvider::clearError()
{
    _errorMessage.reset();
    _notify();
}

QCoro::Task<> VpnProvider::refreshAdapterConflicts()
{
    QPointer<VpnProvider> self(this);
    try {
        co_await _services.facade->refreshConflictingAdapters();
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("refreshAdapterConflicts failed: ") + failureText(error));
    }
    // Views are notified after a failure as well, and then read whatever adapter list the facade
    // holds.
    if (self)
        _notify();
}

QCoro::Task<> VpnProvider::reinitializeAutoLogUpload()
{
    if (!_authProvider)
        co_return;
    QPointer<VpnProvider> self(this);
    const QString email = _uploadEmail();
    const std::optional<QString> token = _authProvider->token();
    co_await _services.logUpload->initialize(email, token);
    if (self)
        _services.logUpload->onAppStartup();
}

void VpnProvider::dispose()
{
    if (_disposed)
        return;
    // Set before anything else, so that a second call does nothing and the destructor does not
    // cancel the subscription again.
    _disposed = true;
    if (_authConnection)
        QObject::disconnect(_authConnection);
    // The auth and status listeners are removed before the services stop, so that their shutdown
    // does not run this controller's handlers for those events.
    if (_statusSubscription != 0)
        _services.facade->statusStream().cancel(_statusSubscription);
    _stopStatsMonitoring();
    // A timer pointer can still be null here if nothing has needed that timer yet.
    for (QTimer* timer : {_tempVpnTimer, _cooldownTimer, _postDisconnectIpTimer})
        if (timer)
            timer->stop();
    _services.account->stopSession(_token());
    _services.usageWatcher->stopTracking();
    _services.trafficMeter->dispose();
    _services.logUpload->dispose();
}

QString VpnProvider::statusName() const
{
    return vpnStatusName(_connection.status());
}

QVariant VpnProvider::selectedServerValue() const
{
    // An invalid QVariant reaches QML as undefined, which lets a view tell that no server is
    // selected.
    return _selectedServer ? QVariant(ServerProvider::viewValue(*_selectedServer)) : QVariant();
}

QVariant VpnProvider::connectedServerValue() const
{
    const std::optional<Server>& server = _connection.connectedServer();
    return server ? QVariant(ServerProvider::viewValue(*server)) : QVariant();
}

std::optional<Server> VpnProvider::_serverById(const QString& serverId) const
{
    if (_serverProvider)
        for (const Server& server : _serverProvider->servers())
            if (server.id == serverId)
                return server;
    // The list is searched first because its record is the fresher one. This fallback covers a
    // selected server that is not listed, such as one restored from the store.
    if (_selectedServer && _selectedServer->id == serverId)
        return _selectedServer;
    return std::nullopt;
}

void VpnProvider::connectToServer(const QString& serverId, const QJSValue& done)
{
    const std::optional<Server> server = _serverById(serverId);
    if (!server) {
        say(QStringLiteral("No server with id %1 to connect to").arg(serverId));
        // An empty coroutine stands in for the connect, so that the QML callback is answered the
        // same way for an unknown id. The miss is only logged; no error text is set.
        QmlReply::deliver(this, []() -> QCoro::Task<> { co_return; }(), done);
        return;
    }
    QmlReply::deliver(this, connect(*server), done);
}

void VpnProvider::disconnectTunnel(const QJSValue& done)
{
    QmlReply::deliver(this, disconnect(), done);
}

void VpnProvider::selectServerById(const QString& serverId)
{
    // An unknown id leaves the selection unchanged. A known one counts as the user's own pick,
    // with all that selectServer attaches to it.
    if (const std::optional<Server> server = _serverById(serverId))
        selectServer(*server);
}

void VpnProvider::refreshAdapterConflicts(const QJSValue& done)
{
    QmlReply::deliver(this, refreshAdapterConflicts(), done);
}

void VpnProvider::reinitializeAutoLogUpload(const QJSValue& done)
{
    QmlReply::deliver(this, reinitializeAutoLogUpload(), done);
}

void VpnProvider::connectPreLogin(const QJSValue& done)
{
    // The connector calls back into this controller's connect. The converter turns its missing
    // text, which means a tunnel is up, into an invalid QVariant, and passes a failure text on as
    // a string.
    QmlReply::deliver(this, TempVpnConnector::connect(this), done,
                      [](const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); });
}
