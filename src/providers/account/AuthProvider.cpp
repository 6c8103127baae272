/*
 * Restores, saves and ends the signed-in session, and offers the account calls to QML. The
 * constructor starts the restore as a background coroutine: it tries the session file, then the
 * preferences, then a profile call with the stored token, and at the end completes the completer
 * that init() waits on. Restore, save, expiry and check-in share the same members for token, user
 * and profile edit; saveAuthData() writes them to both stores, _clearAuthData() empties them in
 * memory and on disk. A coroutine that touches members after a co_await first checks a QPointer to
 * the object, which may be gone by then.
 */
#include "providers/account/AuthProvider.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "models/User.h"
#include "platform/DataProtector.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "providers/QmlReply.h"
#include "providers/account/UserDataQuery.h"
#include "services/account/UserService.h"
#include "storage/AtomicFile.h"
#include "storage/PreferenceStore.h"

#include <QPointer>
#include <QTimer>
#include <stdexcept>

// Sign-in, registration and the other account calls are in AuthProviderAccount.cpp.

namespace {

const QString tag = QStringLiteral("AuthProvider");

void say(const QString& message)
{
    Console::log(tag, message);
}

QString failureText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Null where the platform context holds no protector. Callers must handle that: reading then
// accepts plain tokens only, and saving leaves the token out of the session file.
DataProtector* protector()
{
    return PlatformContext::current().dataProtector.get();
}

// The plain token of the session file's value: a protected value unprotected, a plain one
// (written by an earlier version) as it stands; nothing when a protected value cannot be
// unprotected here.
std::optional<QString> readStoredToken(const QString& stored)
{
    if (DataProtector* dataProtector = protector())
        return dataProtector->unprotectText(stored);
    // Without a protector a marked value must not be handed on, or the sealed text would be used
    // as if it were the token itself. A plain value needs no protector and passes unchanged.
    return DataProtector::isProtectedText(stored) ? std::nullopt : std::optional<QString>(stored);
}

} // namespace

AuthProvider::AuthProvider(QObject* parent) : AuthProvider(Timings(), PreferenceOpeners::standard(), parent) {}

AuthProvider::AuthProvider(Timings timings, PreferenceOpener opener, QObject* parent)
    : AuthProvider(timings, std::move(opener), UserService::instance(), parent)
{
}

// The other two constructors delegate here, so the restore is started once per object.
AuthProvider::AuthProvider(Timings timings, PreferenceOpener opener, UserService& userService, QObject* parent)
    : QObject(parent), _timings(timings), _userService(userService), _openPreferences(std::move(opener)),
      _api(std::make_shared<ApiService>(timings.api))
{
    // The coroutine sleeps before it reads or changes a member, so the connection and the expiry
    // callback below are in place before the restore makes its first call.
    Async::fireAndForget(_initializeAuth());
    connect(&_userService, &UserService::checkedIn, this, &AuthProvider::_takeCheckin);
    // The service is shared with running coroutines and may outlive this object, so the callback
    // holds a QPointer instead of a bare this.
    _api->onTokenExpired = [self = QPointer<AuthProvider>(this)] {
        if (self)
            self->_handleTokenExpiry();
    };
}

AuthProvider::~AuthProvider()
{
    // Whoever still waits for the restore is released.
    _initCompleter.complete();
    // A coroutine still under way keeps its own reference to the service; with the callback gone,
    // a late 401 answer calls nothing here.
    _api->onTokenExpired = nullptr;
}

// Opens the store on first use and keeps the pointer, which this class never deletes. A failed
// open leaves _prefs null, so the next call tries again. Null is returned both when the open
// failed and when the provider went away during it; callers tell the two apart with a QPointer of
// their own.
QCoro::Task<PreferenceStore*> AuthProvider::_preferences()
{
    if (!_prefs) {
        QPointer<AuthProvider> self(this);
        PreferenceStore* opened = nullptr;
        try {
            opened = co_await _openPreferences();
        } catch (const std::exception& error) {
            say("Cannot open the preference store: " + failureText(error));
        }
        if (!self)
            co_return nullptr;
        _prefs = opened;
    }
    co_return _prefs;
}

// ---- restore ----

QCoro::Task<> AuthProvider::init()
{
    co_await _initCompleter.wait();
}

// The early returns leave _initCompleter alone because they are taken only when the object is
// gone, and its destructor has completed it by then.
QCoro::Task<> AuthProvider::_initializeAuth()
{
    QPointer<AuthProvider> self(this);
    // The restore runs behind the constructor, so its caller can listen before anything changes.
    co_await Async::sleep(0ms);
    if (!self)
        co_return;
    try {
        // A file that is missing, malformed or without a usable token gives false here, not an
        // exception, so the preferences still get their turn.
        if (co_await _loadFromFile()) {
            if (!self)
                co_return;
            if (_token) {
                co_await _userService.retrieveRemainingTimeFromBackend(*_token);
                if (!self)
                    co_return;
            }
            _startMembershipVerification();
            _isLoading = false;
            emit changed();
        } else {
            if (!self)
                co_return;
            co_await _restoreFromPreferences();
            if (!self)
                co_return;
        }
        // The flag is set by whichever step read a plain token. _token is tested as well because
        // unreadable user data makes _restoreFromPreferences() clear the session after the flag
        // was set, and then there is nothing left to store.
        if (_plainTokenRead && _token) {
            say(QStringLiteral("Storing the session token of an earlier version protected"));
            co_await saveAuthData();
            if (!self)
                co_return;
        }
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        say("Session restore failed: " + failureText(error));
        _errorMessage = QStringLiteral("Failed to initialize authentication");
    }
    // Reached after success and failure alike. The flags are settled before changed() and before
    // the completer, so a listener or a waiter on init() sees the finished state.
    _plainTokenRead = false;
    _isLoading = false;
    emit changed();
    _initCompleter.complete();
}

// Parses token and user into locals and writes the members only after both are accepted, so a file
// that is malformed in either leaves the members as they were. True means that the session has
// also been handed to the account store.
QCoro::Task<bool> AuthProvider::_loadFromFile()
{
    const QString path = _getSessionFile();
    if (path.isEmpty())
        co_return false;
    // Judged and read on one descriptor, never waited on (a FIFO at the name cannot block the start).
    const SafeFolder::Read read = SafeFolder::readFileAt(path, 1024 * 1024);
    // No file is the normal case before the first sign-in and stays out of the log. Other read
    // failures are thrown to the handler below, which logs them; both ways end in false.
    if (read.missing)
        co_return false;
    try {
        if (!read.bytes)
            throw std::runtime_error("cannot read the session file: " + read.error.toStdString());
        const std::optional<Json> document = JsonUtil::parse(*read.bytes);
        if (!document || !document->is_object())
            throw std::runtime_error("the session file is not a JSON object");
        const Json* token = JsonUtil::find(*document, "token");
        const Json* user = JsonUtil::find(*document, "user");
        // Null is a value _saveToFile() itself writes, for a token that could not be protected or
        // a user that is not there. It therefore counts as no session rather than as a damaged
        // file.
        if (!token || token->is_null() || !user || user->is_null()) {
            say(QStringLiteral("The session file holds no session"));
            co_return false;
        }
        if (!token->is_string())
            throw std::runtime_error("the session file's token is not text");
        const QString stored = JsonUtil::toQString(token->get_ref<const std::string&>());
        const std::optional<QString> plain = readStoredToken(stored);
        if (!plain) {
            say(QStringLiteral("The session file's token cannot be unprotected for this user"));
            co_return false;
        }
        if (!user->is_object())
            throw std::runtime_error("the session file's user is not a JSON object");
        QString readError;
        std::optional<User> parsed = User::fromJson(*user, &readError);
        if (!parsed)
            throw std::runtime_error(readError.toStdString());

        // Judged on the stored text, since the readable token no longer shows in which form it was
        // kept. True makes _initializeAuth() save the session again.
        _plainTokenRead = !DataProtector::isProtectedText(stored);
        _token = *plain;
        _user = std::make_shared<User>(std::move(*parsed));
        // Written by this version only; a file without it has no profile edit.
        if (const Json* edit = JsonUtil::find(*document, profileEditKey))
            _profileEdit = LocalProfileEdit::fromJson(*edit);
        _isAuthenticated = true;
        say(QStringLiteral("Session restored from the session file (token found)"));
        co_await _userService.setCurrentUser(_user);
        co_return true;
    } catch (const std::exception& error) {
        say("Cannot restore the session file: " + failureText(error));
    }
    co_return false;
}

// The token decides what happens. Without one nothing is restored; with a token but no user data
// the profile is fetched from the backend; with user data that cannot be read the whole stored
// session is cleared. A store that cannot be opened leaves everything as it is.
QCoro::Task<> AuthProvider::_restoreFromPreferences()
{
    QPointer<AuthProvider> self(this);
    PreferenceStore* prefs = co_await _preferences();
    if (!self || !prefs)
        co_return;

    // The key exists but holds another type. Throwing makes _initializeAuth() report a failed
    // restore; otherwise the entry would look like a plain signed-out start.
    if (prefs->contains(tokenKey) && !prefs->containsString(tokenKey))
        throw std::runtime_error("the stored user_token is not text");
    // The one read step of the stored token, shared with the other readers of "user_token".
    _token = prefs->getProtectedString(tokenKey);
    say(_token ? QStringLiteral("Stored token found") : QStringLiteral("No stored token"));
    if (!_token)
        co_return;
    // getProtectedString() gives the token in readable form, so the raw entry is read once more to
    // learn whether it was stored protected.
    _plainTokenRead = !DataProtector::isProtectedText(prefs->getString(tokenKey).value_or(QString()));

    if (!prefs->contains(userDataKey)) {
        co_await _recoverSessionFromToken();
        co_return;
    }
    // C++ allows no co_await inside a catch block, so the handler only raises this flag and the
    // clearing is awaited after it.
    bool unreadable = false;
    try {
        const std::optional<QString> userData = prefs->getString(userDataKey);
        if (!userData)
            throw std::runtime_error("the stored user_data is not text");
        _user = std::make_shared<User>(UserDataQuery::decode(*userData));
        _profileEdit = _storedProfileEdit(*prefs);
        _isAuthenticated = true;
        co_await _userService.setCurrentUser(_user);
        if (!self)
            co_return;
        say(QStringLiteral("Session restored from the preferences"));
    } catch (const std::exception& error) {
        say("Cannot restore the stored session, clearing it: " + failureText(error));
        unreadable = true;
    }
    if (unreadable && self)
        co_await _clearAuthData();
}

// Asks the backend whose token this is. Any failure, a timeout included, is logged and the token
// is kept: hasStoredToken() is then true while isAuthenticated() is false, and the next start can
// try again. A 401 does not clear it either, because _handleTokenExpiry() does nothing while
// signed out.
QCoro::Task<> AuthProvider::_recoverSessionFromToken()
{
    if (!hasStoredToken())
        co_return;
    QPointer<AuthProvider> self(this);
    // The coroutine's own reference keeps the service alive through the call, even if the provider
    // is destroyed meanwhile.
    const std::shared_ptr<ApiService> api = _api;
    try {
        const std::optional<Json> answer =
            co_await Async::withTimeout(api->getUserProfile(*_token), _timings.profileRecoveryTimeout);
        if (!self)
            co_return;
        // An empty result means that the limit passed, 10000 ms by default.
        if (!answer)
            throw std::runtime_error("the profile call timed out");
        const Json* success = JsonUtil::find(*answer, "success");
        const Json* data = JsonUtil::find(*answer, "data");
        // Success has to be the JSON boolean true; a 1 or the text "true" is refused like a
        // missing key.
        if (!success || !success->is_boolean() || !success->get<bool>() || !data || data->is_null())
            throw std::runtime_error("the profile call gave no profile");
        if (!data->is_object())
            throw std::runtime_error("the profile is not a JSON object");
        QString readError;
        std::optional<User> parsed = User::fromJson(*data, &readError);
        if (!parsed)
            throw std::runtime_error(readError.toStdString());
        _user = std::make_shared<User>(std::move(*parsed));
        _isAuthenticated = true;
        co_await _userService.setCurrentUser(_user);
        if (!self)
            co_return;
        // Stores the fetched user beside the token, so the next start needs no profile call.
        co_await saveAuthData();
        say(QStringLiteral("Session recovered from the stored token"));
    } catch (const std::exception& error) {
        say("Cannot recover the session from the stored token, keeping the token: " + failureText(error));
    }
}

// ---- storage ----

QString AuthProvider::_getSessionFile() const
{
    const QString documents = PlatformContext::current().paths->documentsDir();
    if (documents.isEmpty())
        return QString(); // no documents folder: no session file, the preferences still hold the session
    return documents + '/' + sessionFileName;
}

// Writes the session file first, then the preferences. The parts fail independently: each failure
// is logged, and the remaining entries are still written.
QCoro::Task<> AuthProvider::saveAuthData()
{
    // The state at the time of the call: a later change is written by its own save.
    const std::optional<QString> token = _token;
    const std::shared_ptr<User> user = _user;
    QPointer<AuthProvider> self(this);
    const Json profileEdit = _profileEdit.toJson();
    co_await _saveToFile(token, user, profileEdit);
    if (!self)
        co_return;
    PreferenceStore* prefs = co_await _preferences();
    if (!self)
        co_return;
    if (!prefs) {
        say(QStringLiteral("Preference store not available; the session is kept in the session file only"));
        co_return;
    }
    // An absent token or user leaves its old entry standing; removing entries is the work of
    // _clearAuthData().
    if (token && !prefs->setProtectedString(tokenKey, *token))
        say(QStringLiteral("Cannot store the session token"));
    if (user && !prefs->setString(userDataKey, UserDataQuery::encode(*user)))
        say(QStringLiteral("Cannot store the user data"));
    // A null edit removes the key, so that an edit from an earlier save is not restored beside the
    // newer user.
    const bool editStored = profileEdit.is_null() ? prefs->remove(profileEditKey)
                                                  : prefs->setString(profileEditKey, JsonUtil::toQString(JsonUtil::dump(profileEdit)));
    if (!editStored)
        say(QStringLiteral("Cannot store the profile edit"));
}

// An entry that is missing, not text or not JSON gives an empty edit instead of an exception,
// since the caller would answer an exception by clearing the session.
LocalProfileEdit AuthProvider::_storedProfileEdit(const PreferenceStore& prefs)
{
    const std::optional<QString> stored = prefs.getString(profileEditKey);
    const std::optional<Json> edit = stored ? JsonUtil::parse(stored->toUtf8()) : std::nullopt;
    return edit ? LocalProfileEdit::fromJson(*edit) : LocalProfileEdit();
}

QCoro::Task<> AuthProvider::_saveToFile(std::optional<QString> token, std::shared_ptr<User> user, Json profileEdit)
{
    const QString path = _getSessionFile();
    if (path.isEmpty()) {
        say(QStringLiteral("No documents folder; the session file is not written"));
        co_return;
    }
    Json storedToken;
    if (token) {
        DataProtector* dataProtector = protector();
        // Stays empty without a protector. An empty result or the bare marker counts as nothing
        // sealed; the file then gets a null token, which _loadFromFile() takes as no session,
        // leaving the restore to the preferences.
        const QString sealed = dataProtector ? dataProtector->protectText(*token) : QString();
        // Never in the clear: a token that cannot be protected is left out of the file.
        if (sealed.isEmpty() || sealed == DataProtector::marker())
            say(QStringLiteral("The session token cannot be protected; the session file is written without it"));
        else
            storedToken = JsonUtil::toStd(sealed);
    }
    // The three keys are written each time, with null for a missing token or user. The profile
    // edit is added only when there is one.
    Json document{{"token", storedToken},
                  {"user", user ? user->toJson() : Json()},
                  {"timestamp", JsonUtil::toStd(Clock::current().now().toIsoString())}};
    if (!profileEdit.is_null())
        document[profileEditKey] = std::move(profileEdit);
    QString error;
    if (!AtomicFile::write(path, JsonUtil::dumpBytes(document), &error))
        say("Cannot write the session file: " + error);
}

// Memory and the session file are cleared before the first suspension, so the session is over even
// if the preferences cannot be opened. The error text is reset too: a caller with something to
// tell the user must set it afterwards, as _handleTokenExpiry() does. Neither the busy flag nor
// changed() is handled here; that is left to the callers.
QCoro::Task<> AuthProvider::_clearAuthData()
{
    _token.reset();
    _user.reset();
    _profileEdit.clear();
    _isAuthenticated = false;
    _errorMessage.reset();
    _deleteSessionFile();
    QPointer<AuthProvider> self(this);
    PreferenceStore* prefs = co_await _preferences();
    if (!self || !prefs)
        co_return;
    // The three removals run before their results are tested. Chained in one condition, the first
    // failure would skip the rest.
    const bool tokenRemoved = prefs->remove(tokenKey);
    const bool userRemoved = prefs->remove(userDataKey);
    const bool editRemoved = prefs->remove(profileEditKey);
    if (!tokenRemoved || !userRemoved || !editRemoved)
        say(QStringLiteral("Cannot remove the stored session from the preferences"));
}

void AuthProvider::_deleteSessionFile()
{
    const QString path = _getSessionFile();
    // A session kept in the preferences alone has no file, so a missing one is no failure to log.
    if (path.isEmpty() || SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::missing)
        return;
    // The documents folder is the user's: removed on the folder as held, never through a link.
    QString error;
    if (!SafeFileSystem::removeFile(path, &error))
        say("Cannot delete the session file: " + error);
}

void AuthProvider::_handleTokenExpiry()
{
    // Also stops repeated answers: _clearAuthData() drops the signed-in flag before it first
    // suspends, so when several calls under way get a 401, the first ends the session and the
    // others return here.
    if (!_isAuthenticated) {
        say(QStringLiteral("401 answer while signed out; nothing to end"));
        return;
    }
    say(QStringLiteral("401 answer: the session has expired, signing out"));
    // The pointer is a parameter, not a capture. Parameters are copied into the coroutine frame,
    // while captures live in the lambda object, a temporary that is gone once this statement ends.
    Async::fireAndForget([](QPointer<AuthProvider> self) -> QCoro::Task<> {
        bool cleared = true;
        try {
            co_await self->_clearAuthData();
        } catch (const std::exception& error) {
            say("Cannot clear the expired session: " + failureText(error));
            cleared = false;
        }
        if (!self)
            co_return;
        self->_isLoading = false;
        if (cleared)
            self->_errorMessage = QStringLiteral("Your session has expired. Please log in again.");
        emit self->changed();
    }(QPointer<AuthProvider>(this)));
}

// Brings the account store's check-in figures into the session. The ids must match, or one
// account's figures could land on another while the store holds a different user.
void AuthProvider::_takeCheckin()
{
    const std::shared_ptr<User> stored = _userService.currentUser();
    if (!_user || !stored || _user->id != stored->id)
        return;
    // A subscription-status refresh leaves the session with a copy of its own; the cards read
    // it, so it takes the check-in's figures rather than show yesterday's beside today's.
    if (_user != stored) {
        _user->checkinStreak = stored->checkinStreak;
        _user->lastCheckinDate = stored->lastCheckinDate;
        _user->freeTimeRemaining = stored->freeTimeRemaining;
        _user->freeTimeGrantedAt = stored->freeTimeGrantedAt;
    }
    // Needed also when both sides share one object: the figures are then already in _user, but
    // neither stored nor announced.
    Async::fireAndForget(saveAuthData());
    emit changed();
}

void AuthProvider::dispose()
{
    _stopMembershipVerification();
    // Null receiver and method match every connection made to changed(). The connection from the
    // account store's checkedIn is not touched.
    disconnect(this, &AuthProvider::changed, nullptr, nullptr);
}

// ---- QML ----

QVariant AuthProvider::userValue() const
{
    // QML gets a value built at the time of the read, not a live object, and has to read it again
    // after changed().
    return _user ? QmlReply::fromJson(_user->toJson()) : QVariant();
}

void AuthProvider::init(const QJSValue& done)
{
    // init() without arguments is the coroutine overload; deliver() takes its task together with
    // the callback. The wrappers below work the same way.
    QmlReply::deliver(this, init(), done);
}

void AuthProvider::login(const QString& email, const QString& password, const QJSValue& done)
{
    // The coroutine takes its texts by value, so its frame owns them after these references have
    // ended.
    QmlReply::deliver(this, login(QString(email), QString(password)), done);
}

void AuthProvider::registerUser(const QString& name, const QString& email, const QString& password,
                                const QJSValue& done)
{
    QmlReply::deliver(this, registerUser(QString(name), QString(email), QString(password)), done);
}

void AuthProvider::forgotPassword(const QString& email, const QJSValue& done)
{
    QmlReply::deliver(this, forgotPassword(QString(email)), done);
}

void AuthProvider::changePassword(const QString& currentPassword, const QString& newPassword, const QJSValue& done)
{
    QmlReply::deliver(this, changePassword(QString(currentPassword), QString(newPassword)), done);
}

void AuthProvider::logout(const QJSValue& done)
{
    QmlReply::deliver(this, logout(), done);
}

void AuthProvider::getUserDevices(const QJSValue& done)
{
    // Each map carries the same five keys. A device without a last-seen time keeps the key with an
    // empty QVariant, so QML should test the value, not the key.
    QmlReply::deliver(this, getUserDevices(), done, [](const QList<UserDevice>& devices) {
        QVariantList list;
        for (const UserDevice& device : devices)
            list.append(QVariantMap{{"id", device.id},
                                    {"name", device.name},
                                    {"deviceType", device.deviceType},
                                    {"isCurrent", device.isCurrent},
                                    {"lastSeen", device.lastSeen ? QVariant(*device.lastSeen) : QVariant()}});
        return QVariant(list);
    });
}

void AuthProvider::removeDevice(const QString& deviceId, const QJSValue& done)
{
    QmlReply::deliver(this, removeDevice(QString(deviceId)), done, [](const RemoveDeviceResult& result) {
        return QVariant(QVariantMap{{"message", result.message ? QVariant(*result.message) : QVariant()},
                                    {"success", result.success}});
    });
}

void AuthProvider::updateUser(const QVariantMap& user, const QJSValue& done)
{
    QString error;
    std::optional<User> parsed = User::fromJson(QmlReply::toJson(user), &error);
    if (!parsed) {
        say("updateUser: the given user cannot be read: " + error);
        // The callback is still served, through a task that does nothing, so QML is not left
        // waiting for an answer.
        QmlReply::deliver(this, []() -> QCoro::Task<> { co_return; }(), done);
        return;
    }
    QmlReply::deliver(this, updateUser(std::make_shared<User>(std::move(*parsed))), done);
}

void AuthProvider::refreshUser(const QJSValue& done)
{
    QmlReply::deliver(this, refreshUser(), done);
}

void AuthProvider::refreshUserData(const QJSValue& done)
{
    QmlReply::deliver(this, refreshUserData(), done);
}

void AuthProvider::updateCurrentUserFromUserService()
{
    // With no user in the store nothing happens; passing null on would wipe the session's user.
    if (const std::shared_ptr<User>& current = _userService.currentUser())
        updateCurrentUserFromUserService(current);
}
