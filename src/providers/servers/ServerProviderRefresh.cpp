// The fetch, the retry timers, the filters, the sort and the latency round of ServerProvider.
#include "providers/servers/ServerProvider.h"
#include "base/LogText.h"

#include "base/Console.h"
#include "base/SecretRedaction.h"
#include "logging/StartupLog.h"
#include "providers/account/AuthProvider.h"
#include "services/backend/ApiService.h"
#include "storage/PreferenceStore.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace {

// Fetches the server list with retries, falls back to one built-in server when that fails, and
// derives from the list what the views show. refreshServers guards and wraps _fetch; the periodic
// retry, the connect handler and the user's forced refresh all go through it. _servers is the
// source list: _updateFavoriteServers marks favourites in it, then _applyFilters copies and sorts
// the matching entries into _filteredServers, so any change to _servers needs that order again.
// Three servers is the threshold below which the list counts as incomplete. Coroutines hold a
// QPointer to the provider and test it after each wait, because the object may be destroyed
// meanwhile.
const QString tag = QStringLiteral("ServerProvider");

using LogText::flag;

// Returns a pointer into the given map, so the map must outlive it. A missing key and a non-object
// both give nullptr, while a key holding JSON null gives a valid pointer to a null value; text and
// typeName treat the two alike.
const Json* field(const Json& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Strings come out without quotes and other values as their JSON text, so true becomes "true" and
// the number 401 becomes "401".
QString text(const Json* value)
{
    if (!value || value->is_null())
        return QStringLiteral("null");
    if (value->is_string())
        return JsonUtil::toQString(value->get<std::string>());
    return JsonUtil::toQString(JsonUtil::dump(*value));
}

// Numbers are what remains after the other kinds are ruled out, so a new check has to go before
// the last return.
QString typeName(const Json* value)
{
    if (!value || value->is_null())
        return QStringLiteral("Null");
    if (value->is_array())
        return QStringLiteral("List");
    if (value->is_object())
        return QStringLiteral("Map");
    if (value->is_string())
        return QStringLiteral("String");
    if (value->is_boolean())
        return QStringLiteral("bool");
    return QStringLiteral("num");
}

// Matches fixed phrases anywhere in the lowercased text. This catches a rejection that arrives as
// an exception from the API call, where there is no answer with a status code to look at.
bool mentionsAuthRejection(const QString& error)
{
    const QString lower = error.toLower();
    return lower.contains("401") || lower.contains("unauthorized") || lower.contains("authorization token required")
        || lower.contains("invalid or expired token");
}

// The attempt failed; the text is what the log lines show.
struct AttemptFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

} // namespace

// Yields a list of one, which is below the threshold of three, so the pending refresh and the
// connect handler still count the list as incomplete. The designated initializers have to follow
// the order in which Server declares its fields; fields not named here keep their defaults.
Server ServerProvider::_createFallbackServer()
{
    return Server{.id = "9", .name = "Hong Kong 1", .location = "Hong Kong, China", .countryCode = "HK",
                  .city = "Hong Kong", .country = "Hong Kong", .host = fallbackHost, .port = 443,
                  .protocol = "tcp", .isActive = true, .isPremium = false, .vpnType = QStringLiteral("vless"),
                  .vlessSni = QString::fromLatin1(fallbackSni), .nameCn = QStringLiteral("香港 1"),
                  .defaultSpeedLimit = 0, .reducedSpeedLimit = 0, .speedLimitThresholdGb = 250};
}

// Failed attempts are dealt with inside _fetch by the fallback server and leave _error empty. The
// handler here is for exceptions that escape _fetch, for instance from the steps after the
// attempts; it sets the error text and reloads the cached list.
QCoro::Task<> ServerProvider::refreshServers(bool forceRefresh)
{
    // An unforced call returns at once while a fetch is running. A forced one goes ahead, so two
    // fetches can overlap, which is why _tokensInFetch is a list.
    if (_isRefreshing && !forceRefresh) {
        StartupLog::write(QStringLiteral("API: Skipping duplicate fetch (already refreshing)"));
        co_return;
    }
    QPointer<ServerProvider> self(this);
    _isRefreshing = true;
    _error.reset();
    try {
        co_await _fetch(forceRefresh);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Console::log(tag, "Error refreshing servers: " + QString::fromUtf8(e.what()));
        _error = QStringLiteral("Failed to load servers. Please try again.");
        _loadCachedServers();
    }
    if (!self)
        co_return;
    _isRefreshing = false;
    _isLoading = false;
    _notifyAfterFrame();
}

// Makes up to three attempts, each ending in a parsed list or in an exception that the loop turns
// into lastError. What remains in lastError after the loop decides whether the fallback replaces
// the list. Without a token nothing is sent, and neither the cache nor the auth failure count is
// touched.
QCoro::Task<> ServerProvider::_fetch(bool forceRefresh)
{
    QPointer<ServerProvider> self(this);
    Console::log(tag, "Fetching servers from API... (forceRefresh: " + flag(forceRefresh) + ")");
    StartupLog::write("API: Fetching servers (forceRefresh: " + flag(forceRefresh) + ")");

    std::optional<QString> token = _authProvider ? _authProvider->token() : std::nullopt;
    if (!token || token->isEmpty()) {
        StartupLog::write(QStringLiteral("API: No auth token yet (authProvider: %1, isAuth: %2) — skipping /servers, "
                                         "will fetch when auth becomes ready")
                              .arg(flag(_authProvider), _authProvider ? flag(_authProvider->isAuthenticated()) : "null"));
        // A list already present, such as one from the cache, is kept. The fallback goes straight
        // into the filtered list too, because this path returns before _applyFilters would run.
        if (_servers.isEmpty()) {
            _servers = {_createFallbackServer()};
            _filteredServers = _servers;
        }
        co_return;
    }
    StartupLog::write(QStringLiteral("API: Using auth token: ...")
                      + (_authProvider->isAuthenticated() ? QString()
                                                          : QStringLiteral(" (profile not restored, token still valid for API)")));

    std::optional<QString> lastError;
    bool sawAuth401 = false;
    QString sending = *token;
    _tokensInFetch.append(sending);
    // Runs on every way out of the coroutine, early returns included. It takes sending by
    // reference because a retry may have switched tokens, and removeOne drops a single entry, so
    // another fetch with the same token keeps its own.
    const auto fetchEnded = qScopeGuard([self, &sending] {
        if (self)
            self->_tokensInFetch.removeOne(sending);
    });
    const std::shared_ptr<ApiService> api = _apiService;
    const QStringList domains = ApiService::serviceDomains();
    const QString firstDomain = domains.isEmpty() ? QString() : domains.first();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        Console::log(tag, QStringLiteral("Attempting to get servers from API (attempt %1/3)...").arg(attempt));
        StartupLog::write(QStringLiteral("API: Attempt %1/3 - Calling %2%3/api/servers")
                              .arg(attempt)
                              .arg(firstDomain, QString::fromLatin1(ApiService::adminPath)));
        // A co_await is not allowed inside a catch handler, so the handler below just stores the
        // error text, and the retry wait comes after it.
        try {
            const Json answer = co_await api->getServers(sending);
            if (!self)
                co_return;
            QStringList keys;
            if (answer.is_object())
                for (auto it = answer.begin(); it != answer.end(); ++it)
                    keys.append(JsonUtil::toQString(it.key()));
            const Json* success = field(answer, "success");
            const Json* data = field(answer, "data");
            StartupLog::write(QStringLiteral("API: Response keys: [%1], success=%2, statusCode=%3")
                                  .arg(keys.join(", "), text(success), text(field(answer, "statusCode"))));
            // The flag must be a JSON boolean; the string "true" or the number 1 counts as
            // failure.
            const bool succeeded = success && success->is_boolean() && success->get<bool>();
            if (succeeded && data && data->is_array()) {
                StartupLog::write(QStringLiteral("API: Raw server list count: %1").arg(data->size()));
                QList<Server> parsed;
                for (size_t i = 0; i < data->size(); ++i) {
                    const Json& item = (*data)[i];
                    // This text stands for items that are not objects; for objects that fail,
                    // fromJson can replace it with its own reason.
                    QString parseError = QStringLiteral("not a map");
                    std::optional<Server> server = item.is_object() ? Server::fromJson(item, &parseError) : std::nullopt;
                    // One bad item does not spoil the answer: of five items with one unreadable,
                    // four servers are kept. The raw item is redacted before it reaches the log.
                    if (!server) {
                        const QString raw = JsonUtil::toQString(JsonUtil::dump(SecretRedaction::redact(item)));
                        StartupLog::write(QStringLiteral("API: Error parsing server[%1]: %2, raw=%3").arg(i).arg(parseError, raw));
                        continue;
                    }
                    parsed.append(*server);
                }
                // An empty data array ends up here too. The throw is caught by this same loop, so
                // an answer without a usable server is retried like a failed call.
                if (parsed.isEmpty()) {
                    StartupLog::write(QStringLiteral("API: ⚠ All servers failed to parse from %1 raw items").arg(data->size()));
                    throw AttemptFailure(QStringLiteral("All %1 servers failed to parse").arg(data->size()).toStdString());
                }
                // The list is replaced only once a whole answer has been parsed, so a failing
                // attempt leaves the previous servers in place until the fallback step.
                _servers = parsed;
                Console::log(tag, QStringLiteral("Successfully fetched %1 servers from API").arg(parsed.size()));
                StartupLog::write(QStringLiteral("API: ✓ Parsed %1 servers successfully (attempt %2)").arg(parsed.size()).arg(attempt));
                for (const Server& server : parsed) {
                    Console::log(tag, QStringLiteral("Server: %1, isPremium: %2, isActive: %3")
                                          .arg(server.name, flag(server.isPremium), flag(server.isActive)));
                    StartupLog::write(QStringLiteral("API: Server: %1 (id=%2, premium=%3, active=%4)")
                                          .arg(server.name, server.id, flag(server.isPremium), flag(server.isActive)));
                }
                // A short list is still accepted; the shortage is just logged here.
                if (parsed.size() < 3)
                    StartupLog::write(QStringLiteral("API: ⚠ Only %1 servers! Expected 3+.").arg(parsed.size()));
                // One good answer ends the run of failures, so the login prompt needs three new
                // ones in a row.
                _consecutiveAuthFailures = 0;
                if (_needsLogin) {
                    _needsLogin = false;
                    _notifyAfterFrame();
                }
                // Clears the text left by an earlier failed attempt. Without this, a success on
                // attempt 2 would be overwritten by the fallback after the loop.
                lastError.reset();
                break;
            }
            const QString message = text(field(answer, "message"));
            Console::log(tag, QStringLiteral("Invalid API response format or empty server list"));
            StartupLog::write(QStringLiteral("API: ❌ Invalid response! success=%1, data type=%2, message=%3, error=%4")
                                  .arg(text(success), typeName(data), SecretRedaction::redactText(message),
                                       SecretRedaction::redactText(text(field(answer, "error")))));
            const Json* status = field(answer, "statusCode");
            const QString lowerMessage = message.toLower();
            // The status has to be an integer here, but a rejection can also be recognised by the
            // message wording when the code is absent or of another type.
            sawAuth401 = (status && status->is_number_integer() && status->get<qint64>() == 401)
                || lowerMessage.contains("authorization token required") || lowerMessage.contains("unauthorized");
            // The message goes into the exception unredacted; redaction happens where lastError is
            // logged, so any new use of that text has to redact it as well.
            throw AttemptFailure(QStringLiteral("API returned invalid server data: success=%1, message=%2")
                                     .arg(text(success), message)
                                     .toStdString());
        } catch (const std::exception& e) {
            // The provider may have gone while the call was under way, and the call may then have
            // ended in an exception, so the check is needed on this path too.
            if (!self)
                co_return;
            lastError = QString::fromUtf8(e.what());
        }
        Console::log(tag, QStringLiteral("API attempt %1 failed: %2").arg(attempt).arg(SecretRedaction::redactText(*lastError)));
        StartupLog::write(QStringLiteral("API: ❌ Attempt %1 FAILED: %2").arg(attempt).arg(SecretRedaction::redactText(*lastError)));
        // The first test covers a rejection read from an answer, the second one found in the error
        // text. Setting the flag in both cases lets _useFallback count the failure.
        if (sawAuth401 || mentionsAuthRejection(*lastError)) {
            StartupLog::write(QStringLiteral("API: Auth rejected — not retrying (same token would be resent); escalating to "
                                             "auth-failure handling"));
            sawAuth401 = true;
            break;
        }
        if (attempt < 3) {
            StartupLog::write(QStringLiteral("API: Retrying in %1s...").arg(2 * attempt));
            // The wait grows with the attempt: with the default step of 2000 ms it is 2 s after
            // the first failure and 4 s after the second. The third failure ends the loop without
            // waiting.
            co_await Async::sleep(_timings.retryStep * attempt);
            if (!self)
                co_return;
            // The user's token may have been renewed during the wait. The entry in _tokensInFetch
            // is swapped together with sending, so the list keeps naming the token really in use
            // and the guard removes the right one.
            if (_authProvider && _authProvider->isAuthenticated() && _authProvider->token()
                && *_authProvider->token() != sending) {
                StartupLog::write(QStringLiteral("API: Auth token changed since last attempt — using new token"));
                _tokensInFetch.removeOne(sending);
                sending = *_authProvider->token();
                _tokensInFetch.append(sending);
            }
        }
    }
    if (lastError)
        _useFallback(sawAuth401);
    _cacheServers();
    // Favourites must be marked before filtering, because _applyFilters reads isFavorite and
    // copies the records.
    _updateFavoriteServers();
    _applyFilters();
}

// Replaces the list with the fallback and then decides whether this was an auth failure. It counts
// as one when auth is not loading and either the backend rejected the token or no token is stored.
// Three timeouts with a stored token therefore leave the count alone and never prompt for login.
void ServerProvider::_useFallback(bool sawAuth401)
{
    StartupLog::write(QStringLiteral("API: ❌ ALL 3 attempts failed. Using FALLBACK server (this is why server count = 1)"));
    _servers = {_createFallbackServer()};
    Console::log(tag, QStringLiteral("Using fallback server"));
    const bool authBusy = _authProvider && _authProvider->isLoading();
    const bool hasToken = _authProvider && _authProvider->hasStoredToken();
    if (authBusy || !(sawAuth401 || !hasToken))
        return;
    ++_consecutiveAuthFailures;
    StartupLog::write(QStringLiteral("API: Auth failure #%1 (authenticated=%2, sawAuth401=%3)")
                          .arg(_consecutiveAuthFailures)
                          .arg(flag(hasToken), flag(sawAuth401)));
    // The third counted failure raises needsLogin and ends the periodic retry. The second
    // condition keeps later failures from announcing it again.
    if (_consecutiveAuthFailures >= 3 && !_needsLogin) {
        _needsLogin = true;
        StartupLog::write(QStringLiteral("API: ⚠ %1 consecutive auth failures — prompting login").arg(_consecutiveAuthFailures));
        _stopPendingRefresh();
        _notifyAfterFrame();
    }
}

// May be called with no timer running, since deleting a null pointer does nothing. The pointer
// must be cleared because _startPendingRefresh and isPendingRefreshRunning take a non-null value
// to mean a running timer.
void ServerProvider::_stopPendingRefresh()
{
    delete _pendingRefreshTimer;
    _pendingRefreshTimer = nullptr;
}

// Does nothing when a timer is already running or the list is complete, so repeated calls neither
// stack timers nor reset the attempt count.
void ServerProvider::_startPendingRefresh()
{
    if (_pendingRefreshTimer || _servers.size() >= 3)
        return;
    _pendingRefreshAttempts = 0;
    StartupLog::write(QStringLiteral("PendingRefresh: Starting periodic retry (every 30s, max 5 attempts)"));
    _pendingRefreshTimer = new QTimer(this);
    _pendingRefreshTimer->setInterval(_timings.pendingInterval);
    connect(_pendingRefreshTimer, &QTimer::timeout, this, [this] { Async::fireAndForget(_onPendingRefreshTick()); });
    _pendingRefreshTimer->start();
}

// Each tick counts first and checks after. With the default 30 s interval, refreshes start at 30,
// 60, 90, 120 and 150 s, and the sixth tick at 180 s just stops the timer. Reaching three servers
// or needing a login stops it sooner.
QCoro::Task<> ServerProvider::_onPendingRefreshTick()
{
    const int attempt = ++_pendingRefreshAttempts;
    if (_servers.size() >= 3 || attempt > 5 || _needsLogin) {
        _stopPendingRefresh();
        StartupLog::write(QStringLiteral("PendingRefresh: Stopped (servers=%1, attempts=%2, needsLogin=%3)")
                              .arg(_servers.size())
                              .arg(attempt)
                              .arg(flag(_needsLogin)));
        co_return;
    }
    StartupLog::write(QStringLiteral("PendingRefresh: Attempt %1/5 (have %2 servers)...").arg(attempt).arg(_servers.size()));
    QPointer<ServerProvider> self(this);
    co_await refreshServers(true);
    // With fewer than three servers the timer is left running and the next tick tries again.
    if (!self || _servers.size() < 3)
        co_return;
    StartupLog::write(QStringLiteral("PendingRefresh: ✓ Got %1 servers on attempt %2").arg(_servers.size()).arg(attempt));
    _stopPendingRefresh();
    _notifyAfterFrame();
}

// Connecting replaces the periodic retry with one forced refresh after connectedDelay. Nothing
// happens while the first load or a user refresh is still marked as loading.
void ServerProvider::onVpnConnected()
{
    if (_servers.size() >= 3 || _isLoading)
        return;
    StartupLog::write(QStringLiteral("onVpnConnected: VPN connected with only %1 servers, refreshing...").arg(_servers.size()));
    _stopPendingRefresh();
    _pendingRefreshAttempts = 0;
    // Passing this as context drops the call if the provider is destroyed during the delay. The
    // conditions are tested again because another refresh may have filled the list by then.
    QTimer::singleShot(_timings.connectedDelay, this, [this] {
        if (_servers.size() >= 3 || _isLoading)
            return;
        // The pointer is a parameter, not a capture: parameters are copied into the coroutine
        // frame, whereas captures live in the lambda object, which is gone once the call
        // expression ends.
        Async::fireAndForget([](QPointer<ServerProvider> self) -> QCoro::Task<> {
            co_await self->refreshServers(true);
            if (self)
                StartupLog::write(QStringLiteral("onVpnConnected: ✓ Refresh result: %1 servers").arg(self->_servers.size()));
        }(QPointer<ServerProvider>(this)));
    });
}

// Compares the list size before and after to tell a real result from a loss. Going from 12 servers
// to the single fallback triggers the restore from cache; going from 12 to 10 is accepted as the
// new list, and from 2 to 1 there is nothing better to restore.
QCoro::Task<> ServerProvider::forceRefreshServers()
{
    Console::log(tag, QStringLiteral("Force refresh requested by user"));
    StartupLog::write(QStringLiteral("Force refresh requested by user"));
    // Announced before the wait so the views can show the loading state; refreshServers clears the
    // flag when it finishes.
    _isLoading = true;
    emit changed();
    QPointer<ServerProvider> self(this);
    const qsizetype before = _servers.size();
    co_await refreshServers(true);
    if (!self)
        co_return;
    const qsizetype after = _servers.size();
    if (after > before) {
        StartupLog::write(QStringLiteral("Force refresh succeeded: %1 servers (was %2)").arg(after).arg(before));
    } else if (after < 3 && before >= 3) {
        StartupLog::write(QStringLiteral("Force refresh failed: only %1 servers (was %2), restoring cache...").arg(after).arg(before));
        _loadCachedServers();
        if (_servers.size() >= 3) {
            StartupLog::write(QStringLiteral("✓ Restored %1 servers from cache").arg(_servers.size()));
            // The filtered list was built from the short result, so it has to be rebuilt from the
            // restored servers.
            _applyFilters();
            emit changed();
        }
    }
    StartupLog::write(QStringLiteral("Force refresh completed. Server count: %1").arg(_servers.size()));
}

// Without a preference store the current values stay. A stored sort index that matches no sort
// type throws std::out_of_range before the two flags are read, so callers must be ready for that.
void ServerProvider::_loadPreferences()
{
    if (!_prefs)
        return;
    _selectedCountry = _prefs->getString("selected_country").value_or(QStringLiteral("All"));
    const qint64 index = _prefs->getInt("server_sort_type").value_or(0);
    const auto sort = ServerSortTypes::fromIndex(index);
    if (!sort)
        throw std::out_of_range(QStringLiteral("server sort index %1 is outside 0 to 4").arg(index).toStdString());
    _sortType = *sort;
    _showFavoritesOnly = _prefs->getBool("show_favorites_only").value_or(false);
    _showPremiumOnly = _prefs->getBool("show_premium_only").value_or(false);
}

// Sets the flag on the record in _servers before copying it, so the copy in _favoriteServers
// carries it too. The result follows the order of _servers, stored ids without a matching server
// are ignored, and without preferences no server is a favourite.
void ServerProvider::_updateFavoriteServers()
{
    const QStringList ids = _prefs ? _prefs->getStringList("favorite_servers").value_or(QStringList()) : QStringList();
    _favoriteServers.clear();
    for (Server& server : _servers) {
        server.isFavorite = ids.contains(server.id);
        if (server.isFavorite)
            _favoriteServers.append(server);
    }
}

// A server must pass all active filters, and the country has to match exactly; "All" switches that
// test off. The result holds copies, so later changes to _servers stay unseen until this runs
// again. No signal is sent from here; callers announce the change.
void ServerProvider::_applyFilters()
{
    QList<Server> list;
    for (const Server& server : _servers) {
        if (_selectedCountry != QLatin1String("All") && server.country != _selectedCountry)
            continue;
        if (_showFavoritesOnly && !server.isFavorite)
            continue;
        if (_showPremiumOnly && !server.isPremium)
            continue;
        list.append(server);
    }
    _sortServers(list);
    _filteredServers = list;
}

// Sorts ascending, so the lowest ping or load comes first. Names compare by character code, which
// puts "Zurich" before "amsterdam". std::sort promises no order among equal keys; the favourites
// order settles ties by name. Each comparison must remain a strict "less than", as std::sort
// requires.
void ServerProvider::_sortServers(QList<Server>& list) const
{
    const auto byName = [](const Server& a, const Server& b) { return a.name < b.name; };
    switch (_sortType) {
    case ServerSortType::name:
        std::sort(list.begin(), list.end(), byName);
        break;
    case ServerSortType::country:
        std::sort(list.begin(), list.end(), [](const Server& a, const Server& b) { return a.country < b.country; });
        break;
    case ServerSortType::ping:
        std::sort(list.begin(), list.end(), [](const Server& a, const Server& b) { return a.ping < b.ping; });
        break;
    case ServerSortType::load:
        std::sort(list.begin(), list.end(), [](const Server& a, const Server& b) { return a.load < b.load; });
        break;
    case ServerSortType::favorites:
        std::sort(list.begin(), list.end(), [&](const Server& a, const Server& b) {
            // When just one of the two is a favourite, returning a.isFavorite places that one
            // first.
            if (a.isFavorite != b.isFavorite)
                return a.isFavorite;
            return byName(a, b);
        });
        break;
    }
}

// Calling it again replaces the timer and restarts the interval. The first round comes after one
// full interval, 30 minutes by default, not at once.
void ServerProvider::_startPingMonitoring()
{
    delete _pingTimer;
    _pingTimer = new QTimer(this);
    _pingTimer->setInterval(_timings.pingInterval);
    connect(_pingTimer, &QTimer::timeout, this, [this] { Async::fireAndForget(_updateServerPings()); });
    _pingTimer->start();
}

// Pings the first 20 filtered servers one after another and publishes the figures together at the
// end, so the displayed order does not shift during the round.
QCoro::Task<> ServerProvider::_updateServerPings()
{
    QPointer<ServerProvider> self(this);
    // A copy, because a refresh during one of the waits may replace _filteredServers while the
    // loop is still running.
    const QList<Server> round = _filteredServers.mid(0, 20);
    const std::shared_ptr<ApiService> api = _apiService;
    for (const Server& target : round) {
        const int ping = co_await api->pingServer(target.host);
        if (!self)
            co_return;
        // The records are values here: the ping goes to every copy of that server.
        for (Server& server : _servers)
            if (server.id == target.id)
                server.ping = ping;
    }
    // The favourite and filtered lists hold copies, so both are rebuilt to pick up the new pings;
    // when sorting by ping this also reorders the view.
    _updateFavoriteServers();
    _applyFilters();
    emit changed();
}
