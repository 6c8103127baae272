/*
 * Holds the server list for the views, fills it from the cache box at start-up and refreshes it
 * through the backend client. Start-up opens the preferences and the box, loads cached servers,
 * waits a limited time for the account, fetches, and then starts ping monitoring. A box that does
 * not open goes through ever stronger repairs, and the list works without a cache if they all
 * fail. Fewer than three servers counts as an incomplete list and leads to further fetches.
 * Coroutines that wait check a QPointer afterwards, because the provider may have been destroyed
 * meanwhile.
 */
#include "providers/servers/ServerProvider.h"

#include "platform/UserFolders.h"
#include "base/Console.h"
#include "logging/StartupLog.h"
#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"
#include "base/SafeFolder.h"
#include "providers/account/AuthProvider.h"
#include "providers/QmlReply.h"
#include "storage/PreferenceStore.h"
#include "storage/records/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace {

const QString tag = QStringLiteral("ServerProvider");

void say(const QString& line)
{
    Console::log(tag, line);
}

void sayAndLog(const QString& line)
{
    Console::log(tag, line);
    StartupLog::write(line);
}

} // namespace

ServerProvider::ServerProvider(QObject* parent)
    : ServerProvider(Timings{}, PreferenceOpeners::standard(), nullptr, parent)
{
}

// A null store selects the shared RecordStore. The provider does not own the store, which must
// still exist when dispose() closes the box through it.
ServerProvider::ServerProvider(Timings timings, PreferenceOpener opener, RecordStore* store, QObject* parent)
    : QObject(parent), _timings(timings), _openPreferences(std::move(opener)),
      _store(store ? store : &RecordStore::instance()), _apiService(std::make_shared<ApiService>(timings.api))
{
    // Deferred to the event loop, so the constructor returns and update() can hand in the auth
    // provider before start-up looks for it. The timer is bound to this object and does not fire
    // after its destruction.
    QTimer::singleShot(0, this, [this] { Async::fireAndForget(_initializeServers()); });
    _setupApiCallback();
}

ServerProvider::~ServerProvider()
{
    dispose();
}

// Takes the current auth state and returns this same provider. A refresh starts here when the
// provider moves from no auth state, or a signed-out one, to one that is already signed in.
ServerProvider* ServerProvider::update(AuthProvider* auth)
{
    // Read before _authProvider is replaced, as the comparison below needs the old state. With an
    // unchanged auth state both reads agree, so a later sign-in on it is picked up by
    // _onAuthChanged() instead.
    const bool wasAuthenticated = _authProvider && _authProvider->isAuthenticated();
    // The state tree runs this step inside the auth state's own notifications: the listener
    // registered anew there would miss the notification under way (a sign-in among them), so
    // the same auth state keeps its one registration.
    if (auth != _authProvider || !_authConnection) {
        if (_authConnection)
            disconnect(_authConnection);
        _authProvider = auth;
        if (auth)
            _authConnection = connect(auth, &AuthProvider::changed, this, &ServerProvider::_onAuthChanged);
    }
    const bool isAuthenticated = _authProvider && _authProvider->isAuthenticated();
    if (!wasAuthenticated && isAuthenticated)
        QTimer::singleShot(0, this, [this] { Async::fireAndForget(refreshServers()); });
    _setupApiCallback();
    return this;
}

void ServerProvider::_setupApiCallback()
{
    // The handler only reports. It captures nothing, so it stays valid if the client, which is
    // shared, outlives this provider.
    _apiService->onTokenExpired = [] { say("401 detected, auth provider will handle logout"); };
}

// Fetches again after an auth change, but only while a token is stored, the list is still short
// and no load is under way. A change that arrives during loading is dropped here, not queued.
void ServerProvider::_onAuthChanged()
{
    if (!_authProvider || !_authProvider->hasStoredToken() || _servers.size() >= 3 || _isLoading)
        return;
    // A sign-in notifies several times (the token, then the profile, then the account's data)
    // while its list is still on the way: one fetch per token is enough, and a forced one would
    // not skip itself.
    if (_tokensInFetch.contains(*_authProvider->token()))
        return;
    StartupLog::write(QStringLiteral("Init: Auth provider ready, refreshing servers (had %1)...").arg(_servers.size()));
    QPointer<ServerProvider> self(this);
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would vanish with the temporary lambda at the first wait.
    Async::fireAndForget([](QPointer<ServerProvider> self) -> QCoro::Task<> {
        co_await self->refreshServers(true);
        if (!self)
            co_return;
        // Still too short after a forced fetch, so the periodic retry takes over; a full list
        // stops that retry below.
        if (self->_servers.size() < 3) {
            self->_startPendingRefresh();
            co_return;
        }
        StartupLog::write(QStringLiteral("Init: ✓ Auth-triggered refresh succeeded: %1 servers").arg(self->_servers.size()));
        self->_stopPendingRefresh();
        self->_notifyAfterFrame();
    }(self));
}

void ServerProvider::_notifyAfterFrame()
{
    // Emitted from the event loop, not inside the caller, so listeners run after the current step
    // has finished its changes.
    QTimer::singleShot(0, this, [this] { emit changed(); });
}

// ---- start-up -------------------------------------------------------------------------------

QCoro::Task<> ServerProvider::_initializeServers()
{
    QPointer<ServerProvider> self(this);
    try {
        // A missing preference store is not an error: start-up goes on and skips
        // _loadPreferences().
        _prefs = co_await _openPreferences();
        if (!self)
            co_return;
        if (!_prefs)
            say("Preference store unavailable; filters keep their defaults");

        co_await _openBoxWithRepair();
        if (!self)
            co_return;
        // Cached servers are loaded before the account wait and the fetch, so a list exists while
        // those are pending.
        if (_serverBox)
            _loadCachedServers();
        // One or two servers are taken as a damaged cache. An empty box is left alone, as on a
        // first run, and simply waits for the fetch.
        if (_serverBox && (_servers.size() == 1 || _servers.size() == 2)) {
            sayAndLog(QStringLiteral("WARNING: Only %1 cached servers found. Cache may be corrupted.").arg(_servers.size()));
            sayAndLog(QStringLiteral("Cleaning up corrupted cache and forcing fresh API fetch..."));
            co_await _cleanupCorruptedCache();
            if (!self)
                co_return;
        }
        if (_prefs)
            _loadPreferences();
        if (_authProvider) {
            StartupLog::write(QStringLiteral("Init: Waiting for auth provider to be ready..."));
            const Async::Completer<> authReady = _authProvider->initCompleter();
            // The wait is bounded by authWait; when it runs out, the fetch goes ahead without the
            // account being ready.
            const auto ready = co_await authReady.wait(_timings.authWait);
            if (!self)
                co_return;
            if (!ready)
                StartupLog::write(QStringLiteral("Init: Auth provider not ready after 5s, proceeding anyway"));
        }
        co_await refreshServers();
        if (!self)
            co_return;
        if (_servers.size() < 3) {
            StartupLog::write(QStringLiteral("Init: Only %1 servers after first fetch, starting periodic retry...").arg(_servers.size()));
            _startPendingRefresh();
        }
        _startPingMonitoring();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        const QString what = QString::fromUtf8(e.what());
        say("Error initializing servers: " + what);
        StartupLog::write("Init: ❌ CRITICAL: " + what);
        // The list gets one fallback entry together with the error text, so the views have
        // something to show after a failed start.
        _error = QStringLiteral("Failed to initialize server list");
        _servers = {_createFallbackServer()};
        _filteredServers = _servers;
    }
    // Reached after success and after failure alike, so whoever waits on _initCompleter is
    // released in both cases.
    _isLoading = false;
    _initCompleter.complete();
    _notifyAfterFrame();
}

// On failure only the error text is written; _serverBox keeps its value, so callers that need it
// empty clear it themselves.
bool ServerProvider::_tryOpenBox(QString& error)
{
    BoxOpening<Server> opening = _store->openBox<Server>(boxName);
    if (opening.ok()) {
        _serverBox = opening.box;
        return true;
    }
    error = opening.error.message;
    return false;
}

// Tries a plain open, then three repairs, each reaching further than the last: the store's own
// delete, deleting the files directly, and ending other client processes first. Every repair gives
// up the cached content, which a later fetch has to bring back.
QCoro::Task<> ServerProvider::_openBoxWithRepair()
{
    QPointer<ServerProvider> self(this);
    QString error;
    if (_tryOpenBox(error))
        co_return;
    sayAndLog("Opening the server cache box failed: " + error);

    sayAndLog(QStringLiteral("Retry 1: deleteBoxFromDisk"));
    _store->deleteBoxFromDisk(boxName);
    if (_tryOpenBox(error)) {
        sayAndLog(QStringLiteral("✓ Retry 1 succeeded"));
        co_return;
    }
    sayAndLog("Retry 1 failed: " + error);

    sayAndLog(QStringLiteral("Retry 2: PowerShell force delete..."));
    co_await _forceDeleteBoxFiles();
    // A pause between deleting and reopening; the provider may be destroyed during it, hence the
    // check that follows.
    co_await Async::sleep(_timings.retry2Settle);
    if (!self)
        co_return;
    if (_tryOpenBox(error)) {
        sayAndLog(QStringLiteral("✓ Retry 2 succeeded"));
        co_return;
    }
    sayAndLog("Retry 2 failed: " + error);

    sayAndLog(QStringLiteral("Retry 3: Kill processes + force delete + wait..."));
    co_await _killLockingProcessesAndDelete();
    co_await Async::sleep(_timings.retry3Settle);
    if (!self)
        co_return;
    if (_tryOpenBox(error)) {
        sayAndLog(QStringLiteral("✓ Retry 3 succeeded"));
        co_return;
    }
    say("Retry 3 failed: " + error);
    StartupLog::write("Retry 3 failed: " + error + " — the server list works without its cache this run");
    // Null means running without a cache; the methods that use the box test for it.
    _serverBox = nullptr;
}

void ServerProvider::_loadCachedServers()
{
    if (!_serverBox)
        return;
    QList<Server> cached;
    for (const Server& server : _serverBox->values())
        cached.append(server);
    // An empty box leaves the current lists untouched.
    if (cached.isEmpty())
        return;
    _servers = cached;
    // Favorites and the filtered list are derived from _servers, so both are rebuilt after it is
    // replaced.
    _updateFavoriteServers();
    _applyFilters();
}

QCoro::Task<> ServerProvider::_cleanupCorruptedCache()
{
    sayAndLog(QStringLiteral("Starting corrupted cache cleanup..."));
    sayAndLog("Cache box file: " + _store->dataFilePath(boxName));
    if (_serverBox) {
        // Closed before its files are deleted, and the pointer is cleared with it so nothing reads
        // a closed box.
        _store->closeBox(boxName);
        _serverBox = nullptr;
        sayAndLog(QStringLiteral("Closed the server cache box"));
    }
    co_await _forceDeleteBoxFiles();
    QString error;
    if (_tryOpenBox(error))
        sayAndLog(QStringLiteral("Created a fresh server cache box"));
    else
        sayAndLog("Could not create a fresh server cache box: " + error);
    // Cleared even when no fresh box could be opened: the suspect servers must not stay on view,
    // and the fetch that follows in _initializeServers() fills the lists again.
    _servers.clear();
    _filteredServers.clear();
    _favoriteServers.clear();
    say("Cache cleanup completed successfully");
    StartupLog::write(QStringLiteral("✓ Cache cleanup completed successfully"));
}

// Lists the files a repair may delete: two names under each of two folders, four paths at most. A
// profile of C:/Users/a gives C:/Users/a/Documents/servers.box and servers.lock. An unset root
// adds none, so the list can be empty.
QStringList ServerProvider::boxFilePaths()
{
    const QStringList names{QStringLiteral("servers.box"), QStringLiteral("servers.lock")};
    QStringList paths;
    const auto addUnder = [&](const std::optional<QString>& root, const QString& folder) {
        if (!root || root->isEmpty())
            return;
        for (const QString& name : names)
            paths.append(QDir::cleanPath(*root + '/' + folder + '/' + name));
    };
    const UserFolders folders = UserFolders::current();
    addUnder(folders.userProfile, QStringLiteral("Documents"));
    addUnder(folders.appData, QStringLiteral("Quorvia"));
    return paths;
}

ServerProvider::HeldBoxFolders ServerProvider::_holdBoxFolders()
{
    // Each folder once, for the whole step: what a step deletes is decided and done on these
    // handles, so a folder swapped for a link while the step runs is never walked through.
    HeldBoxFolders held;
    for (const QString& path : boxFilePaths()) {
        const QString folder = SafeFolder::folderOf(path);
        // A folder that did not open is stored as well, with its reason, because _deleteFile()
        // expects an entry for every path.
        if (!held.count(folder))
            held.emplace(folder, SafeFolder::open(folder, SafeFolder::Missing::refuse));
    }
    return held;
}

// Only a plain file of the store's name goes, by its name inside the held folder. Where the
// file layer refuses (a link or another kind of entry on the way or at the name), nothing
// else acts on that path: the list goes on without that file this run.
ServerProvider::BoxFileOutcome ServerProvider::_deleteFile(const HeldBoxFolders& held, const QString& path,
                                                           QString* error)
{
    // The lookup throws for an unknown folder, so held must come from _holdBoxFolders(), which
    // covers the same paths.
    const SafeFolder::Opened& folder = held.at(SafeFolder::folderOf(path));
    if (!folder.folder) {
        // A missing folder means the file is missing too, which is no failure; any other reason
        // for not opening is a refusal.
        if (folder.missing)
            return BoxFileOutcome::absent;
        *error = folder.error;
        return BoxFileOutcome::refused;
    }
    const QString name = SafeFolder::nameOf(path);
    const SafeFolder::Entry entry = folder.folder->inspect(name);
    if (entry.kind == SafeFolder::Kind::missing)
        return BoxFileOutcome::absent;
    if (entry.kind != SafeFolder::Kind::file) {
        *error = path + (entry.kind == SafeFolder::Kind::link ? " is a link" : " is not a plain file");
        return BoxFileOutcome::refused;
    }
    // A failed removal of a plain file is reported as remains, not refused; only that outcome lets
    // the kill step try to empty the file.
    return folder.folder->remove(name, error) ? BoxFileOutcome::deleted : BoxFileOutcome::remains;
}

void ServerProvider::_sayRefusal(const QString& path, const QString& error)
{
    sayAndLog("Not deleting " + path + ": " + error + "; the server list works without that file this run");
}

QCoro::Task<> ServerProvider::_forceDeleteBoxFiles()
{
    sayAndLog(QStringLiteral("Deleting the server cache files through their held folders..."));
    const HeldBoxFolders held = _holdBoxFolders();
    for (const QString& path : boxFilePaths()) {
        QString error;
        switch (_deleteFile(held, path, &error)) {
        case BoxFileOutcome::deleted:
            say("Successfully deleted: " + path);
            StartupLog::write("✓ Deleted: " + path);
            break;
        case BoxFileOutcome::absent:
            say("Could not delete " + path + " (may not exist)");
            break;
        case BoxFileOutcome::refused:
            _sayRefusal(path, error);
            break;
        case BoxFileOutcome::remains:
            say("Could not delete " + path + " (may not exist): " + error);
            break;
        }
    }
    say("Force delete completed");
    StartupLog::write(QStringLiteral("✓ Force delete completed"));
    // Nothing above waits; this statement makes the function a coroutine, so callers can co_await
    // it like the other repair step.
    co_return;
}

QCoro::Task<> ServerProvider::_killLockingProcessesAndDelete()
{
    QPointer<ServerProvider> self(this);
    sayAndLog(QStringLiteral("Ending this user's other client processes, then deleting the cache files..."));
    // Opened before the waits below, so the deletion acts on the folders as they were when the
    // step began.
    const HeldBoxFolders held = _holdBoxFolders();
    // Only processes of the same executable in the same session: another user's client and
    // unrelated programs of the same name are left alone.
    const QString command =
        QStringLiteral("$me = Get-Process -Id %1; Get-Process -Name 'Quorvia' -ErrorAction SilentlyContinue | "
                       "Where-Object { $_.Id -ne $me.Id -and $_.SessionId -eq $me.SessionId -and $_.Path -eq $me.Path } | "
                       "Stop-Process -Force -ErrorAction SilentlyContinue")
            .arg(QCoreApplication::applicationPid());
    QStringList args;
    args << QStringLiteral("-NoProfile") << QStringLiteral("-NonInteractive") << QStringLiteral("-Command") << command;
    const CommandResult kill =
        co_await PlatformContext::current().commandRunner->run(QStringLiteral("powershell.exe"), args, _timings.killTimeout);
    // A failed or timed-out command is only logged; deleting is still attempted, since the files
    // may be free anyway.
    if (kill.timedOut || kill.failedToStart)
        StartupLog::write(QStringLiteral("Kill processes error: %1").arg(kill.timedOut ? "timed out" : "could not start"));
    else
        StartupLog::write(QStringLiteral("Kill other Quorvia processes: done"));
    // Leaves the ended processes time to let go of the files before the deletion starts.
    co_await Async::sleep(_timings.killSettle);
    if (!self)
        co_return;
    for (const QString& path : boxFilePaths()) {
        QString error;
        switch (_deleteFile(held, path, &error)) {
        case BoxFileOutcome::deleted:
        // A file already gone counts as success, because nothing is left at the path either way.
        case BoxFileOutcome::absent:
            StartupLog::write("✓ Deleted: " + path);
            break;
        case BoxFileOutcome::refused:
            _sayRefusal(path, error);
            break;
        case BoxFileOutcome::remains: {
            StartupLog::write("⚠ Could not delete: " + path);
            // Emptied in the same held folder, and only while it is still a plain file of one name.
            const SafeFolder::Opened& folder = held.at(SafeFolder::folderOf(path));
            // The last resort for a file that cannot be removed. The remains outcome is only given
            // after the folder was opened, so the handle exists here.
            if (folder.folder->truncate(SafeFolder::nameOf(path)))
                StartupLog::write("✓ Overwritten with empty: " + path);
            break;
        }
        }
    }
    StartupLog::write(QStringLiteral("Kill + force delete completed"));
}

// One atomic replace: overlapping fetches each leave a whole list, never a mix of two.
void ServerProvider::_cacheServers()
{
    if (!_serverBox)
        return;
    // A failed write is logged and nothing more; the list in memory stays in use and only the
    // cache misses it.
    if (!_serverBox->replaceAll(std::vector<Server>(_servers.begin(), _servers.end())))
        say(QStringLiteral("Error caching servers: the box could not be written"));
}

// Deletes the cache at the user's request, opens a new box and forces a fetch. Unlike the start-up
// repair it makes a single attempt, and a failure reaches the caller as an exception.
QCoro::Task<> ServerProvider::cleanupCache()
{
    say("User-initiated cache cleanup");
    _isLoading = true;
    emit changed();
    QPointer<ServerProvider> self(this);
    try {
        if (_serverBox) {
            _store->closeBox(boxName);
            _serverBox = nullptr;
            say("Closed the server cache box");
        }
        co_await _forceDeleteBoxFiles();
        if (!self)
            co_return;
        QString error;
        // Stops before the fetch, because a cleanup that ends without a usable box counts as
        // failed.
        if (!_tryOpenBox(error))
            throw std::runtime_error(error.toStdString());
        say("Opened a fresh server cache box");
        co_await refreshServers(true);
        if (!self)
            co_return;
        say(QStringLiteral("Cache cleanup completed. Server count: %1").arg(_servers.size()));
    } catch (const std::exception& e) {
        // The exception can arrive after the provider is gone, so _error is written only while it
        // exists; the rethrow happens in both cases.
        if (self) {
            const QString what = QString::fromUtf8(e.what());
            say("Error during cache cleanup: " + what);
            _error = "Failed to clean cache: " + what;
        }
        throw;
    }
}

void ServerProvider::dispose()
{
    // Lets an explicit dispose() be followed by the destructor's own call without closing anything
    // twice.
    if (_disposed)
        return;
    _disposed = true;
    if (_authConnection)
        disconnect(_authConnection);
    delete _pingTimer;
    _pingTimer = nullptr;
    _stopPendingRefresh();
    if (_serverBox) {
        // The store goes on living without this provider, so the box has to be handed back
        // explicitly.
        _store->closeBox(boxName);
        _serverBox = nullptr;
    }
}

// Builds the map a view receives. Fields are named one by one, so the host and the credentials
// stay on the C++ side, and a new Server field is not visible until it is added here. An absent
// nameCn or flagUrl becomes an invalid QVariant, which QML reads as undefined.
QVariantMap ServerProvider::viewValue(const Server& server)
{
    return QVariantMap{{"id", server.id},
                       {"name", server.name},
                       {"nameCn", server.nameCn ? QVariant(*server.nameCn) : QVariant()},
                       {"country", server.country},
                       {"countryCode", server.countryCode},
                       {"city", server.city},
                       {"flagUrl", server.flagUrl ? QVariant(*server.flagUrl) : QVariant()},
                       {"ping", server.ping},
                       {"load", server.load},
                       {"isActive", server.isActive},
                       {"isPremium", server.isPremium},
                       {"isFavorite", server.isFavorite},
                       {"activeConnections", server.activeConnections},
                       {"maxConnections", server.maxConnections}};
}

// Makes a fresh copy on every call, so changes made to it in QML do not reach _filteredServers.
QVariantList ServerProvider::filteredServerValues() const
{
    QVariantList values;
    for (const Server& server : _filteredServers)
        values.append(viewValue(server));
    return values;
}

void ServerProvider::refreshServers(bool forceRefresh, const QJSValue& done)
{
    // The call with one argument selects the coroutine overload; this overload only connects its
    // result to the QML callback.
    QmlReply::deliver(this, refreshServers(forceRefresh), done);
}

void ServerProvider::forceRefreshServers(const QJSValue& done)
{
    QmlReply::deliver(this, forceRefreshServers(), done);
}

void ServerProvider::cleanupCache(const QJSValue& done)
{
    QmlReply::deliver(this, cleanupCache(), done);
}
