// Sign-in, registration, the other account calls and the membership re-check of AuthProvider;
// the session restore and storage are in AuthProvider.cpp.

#include "providers/account/AuthProvider.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "models/User.h"
#include "services/account/UserService.h"
#include "services/backend/ApiException.h"

#include <QPointer>
#include <QTimer>
#include <stdexcept>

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

// Only the JSON boolean true counts. A missing key, null, the number 1 or the text "true" all give
// false.
bool isTrue(const Json& answer, std::string_view key)
{
    const Json* value = JsonUtil::find(answer, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Treats null like a missing key. The pointer leads into the given object, so that object must
// outlive its use.
const Json* present(const Json& object, std::string_view key)
{
    const Json* value = JsonUtil::find(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Missing, null and empty all become nullopt, which lets callers chain fallbacks with value_or().
std::optional<QString> nonEmptyText(const Json& answer, std::string_view key)
{
    const Json* value = present(answer, key);
    if (!value)
        return std::nullopt;
    const QString text = JsonUtil::textOf(*value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The server's own text for a failed sign-in or registration, Chinese first.
QString serverMessage(const Json& answer, const QString& fallback)
{
    // With an empty "message_zh" and "message" set to "Wrong code" the result is "Wrong code";
    // with neither, it is the fallback.
    return nonEmptyText(answer, "message_zh").value_or(nonEmptyText(answer, "message").value_or(fallback));
}

QString thrownFailureText(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for other exceptions instead of throwing. Those
    // take the last line: a token of the wrong type reads "Network error: the token is not text".
    if (const auto* api = dynamic_cast<const ApiException*>(&error)) {
        switch (api->kind) {
        case ApiException::Kind::connection:
            return QStringLiteral("Cannot connect to server. Please check your internet connection.");
        case ApiException::Kind::timeout:
            return QStringLiteral("Connection timeout. Server might be down or unreachable.");
        case ApiException::Kind::http:
            return "HTTP request failed: " + api->message;
        default:
            return "Network error: " + api->message;
        }
    }
    return "Network error: " + failureText(error);
}

// The type is checked before get_ref(), so a wrong type produces a message that names the value
// concerned.
QString requireText(const Json& value, const char* what)
{
    if (!value.is_string())
        throw std::runtime_error(std::string(what) + " is not text");
    return JsonUtil::toQString(value.get_ref<const std::string&>());
}

// Throws instead of returning null, so callers can use the result without a test, but must call it
// inside a try block.
std::shared_ptr<User> requireUser(const Json& value)
{
    if (!value.is_object())
        throw std::runtime_error("the user is not a JSON object");
    QString error;
    std::optional<User> user = User::fromJson(value, &error);
    if (!user)
        throw std::runtime_error(error.toStdString());
    return std::make_shared<User>(std::move(*user));
}

} // namespace

// ---- sign-in and registration ----

QCoro::Task<bool> AuthProvider::login(QString email, QString password)
{
    QPointer<AuthProvider> self(this);
    // A reference of the coroutine's own: the service must last through the awaits even if the
    // provider is destroyed meanwhile. The other account calls do the same.
    const std::shared_ptr<ApiService> api = _api;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();

    // There are two ways to fail. A thrown error leaves its text here; a refusal leaves this empty
    // and its words in the answer. The end of the method picks the message accordingly.
    std::optional<QString> failure;
    Json answer;
    try {
        answer = co_await api->login(email, password);
        // Any answer without success leads to the second attempt, an ordinary refusal included. An
        // exception from the first attempt skips it and goes to the handler.
        if (self && !isTrue(answer, "success")) {
            say(QStringLiteral("Sign-in through the domain fallback failed; trying the first domain directly"));
            answer = co_await api->loginDirect(email, password);
        }
    } catch (const std::exception& error) {
        failure = thrownFailureText(error);
    }
    if (!self)
        co_return false;

    bool signedIn = false;
    if (!failure) {
        try {
            // An answer that claims success but lacks the token or the user raises no exception.
            // signedIn stays false, and the user sees the server's text or "Login failed".
            const Json* data = present(answer, "data");
            if (isTrue(answer, "success") && data && data->is_object() && present(*data, "token")
                && present(*data, "user")) {
                // Both values are read into locals before a member changes. If the user cannot be
                // read, the exception leaves the previous token and user in place, not a new token
                // beside an old user.
                const QString token = requireText(data->at("token"), "the token");
                std::shared_ptr<User> user = requireUser(data->at("user"));
                _token = token;
                _user = std::move(user);
                _isAuthenticated = true;
                signedIn = true;
            }
        } catch (const std::exception& error) {
            failure = thrownFailureText(error);
        }
    }
    if (signedIn) {
        co_await _userService.setCurrentUser(_user);
        // The sign-in itself has succeeded, so the answer is true although the object is gone;
        // only the follow-up steps are dropped.
        if (!self)
            co_return true;
        _isLoading = false;
        emit changed();
        say(QStringLiteral("Signed in"));
        // Started after changed(), so the screens show the session without waiting for these
        // calls.
        _startSignInBackgroundSteps();
        _startMembershipVerification();
        co_return true;
    }
    _errorMessage = failure ? *failure : serverMessage(answer, QStringLiteral("Login failed"));
    // Only a refusal carries the server's words. This must follow the assignment above, because
    // _keepServerWords() records the current error text.
    if (!failure)
        _keepServerWords(answer);
    _isLoading = false;
    emit changed();
    co_return false;
}

void AuthProvider::_startSignInBackgroundSteps()
{
    // The limit, 5000 ms by default, ends the watching and not the fetch, which applies its plan
    // when the answer comes. Task and limit are parameters because the lambda object is gone
    // before the coroutine resumes.
    Async::fireAndForget([](QCoro::Task<> plans, Millis watch) -> QCoro::Task<> {
        if (!co_await Async::withTimeout(std::move(plans), watch))
            say(QStringLiteral("The plan fetch is still running after the sign-in; its plan follows when it ends"));
    }(_fetchAndCacheSubscriptionPlans(), _timings.planFetchWatch));
    // Runs beside the plan fetch, and either answer may come first. Both read _user again after
    // their call and build a copy of it, so the later one keeps what the earlier one changed.
    Async::fireAndForget(_fetchSubscriptionStatus());
    if (_token)
        Async::fireAndForget(_userService.retrieveRemainingTimeFromBackend(*_token));
    // Stores the token and user of the sign-in without waiting for the calls started above.
    Async::fireAndForget(saveAuthData());
}

QCoro::Task<bool> AuthProvider::registerUser(QString name, QString email, QString password)
{
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();

    std::optional<QString> failure;
    Json answer;
    try {
        answer = co_await api->registerUser(name, email, password);
        // As in login(), an answer without success gets a second attempt, while an exception ends
        // the attempts.
        if (self && !isTrue(answer, "success")) {
            say(QStringLiteral("Registration through the domain fallback failed; trying the first domain directly"));
            answer = co_await api->registerDirect(name, email, password);
        }
    } catch (const std::exception& error) {
        failure = thrownFailureText(error);
    }
    if (!self)
        co_return false;

    bool registered = false;
    if (!failure && isTrue(answer, "success")) {
        const Json* data = present(answer, "data");
        const Json* token = present(answer, "token");
        const Json* user = present(answer, "user");
        // Token and user are looked up separately, at the top level first and then under "data".
        // An answer with the token at the top and the user inside "data" is therefore accepted.
        if (!token && data)
            token = present(*data, "token");
        if (!user && data)
            user = present(*data, "user");
        // Unlike login(), a success without token or user gets a fixed text of its own and not the
        // server's message.
        if (!token || !user) {
            failure = QStringLiteral("Invalid server response: missing token or user data");
        } else {
            try {
                const QString tokenText = requireText(*token, "the token");
                // A user that is not an object is replaced by an empty one, which leaves it to
                // User::fromJson() to accept or refuse a user without fields. As in login(), the
                // members are set only after both values are read.
                std::shared_ptr<User> parsed = requireUser(user->is_object() ? *user : Json::object());
                _token = tokenText;
                _user = std::move(parsed);
                _isAuthenticated = true;
                registered = true;
            } catch (const std::exception& error) {
                failure = thrownFailureText(error);
            }
        }
    }
    if (registered) {
        co_await _userService.setCurrentUser(_user);
        if (!self)
            co_return true;
        _isLoading = false;
        emit changed();
        say(QStringLiteral("Registered and signed in"));
        // Only the save is started here; the plan, status and remaining-time calls that follow a
        // sign-in are not made.
        Async::fireAndForget(saveAuthData());
        co_return true;
    }
    _errorMessage = failure ? *failure : serverMessage(answer, QStringLiteral("Registration failed"));
    if (!failure)
        _keepServerWords(answer);
    _isLoading = false;
    emit changed();
    co_return false;
}

// Ties both language forms to the text now shown, so _errorMessage must be set before the call.
// Because errorMessageIn() compares that text, other code may replace or reset _errorMessage
// without clearing this record.
void AuthProvider::_keepServerWords(const Json& answer)
{
    _serverWords = ServerWords{_errorMessage.value_or(QString()), nonEmptyText(answer, "message").value_or(QString()),
                               nonEmptyText(answer, "message_zh").value_or(QString())};
}

std::optional<QString> AuthProvider::errorMessageIn(bool chinese) const
{
    // The record counts only while its text is still the one shown. If a refusal was followed by
    // "Network error. Please check your connection.", the texts differ and that newer message is
    // returned for both languages.
    if (!_errorMessage || !_serverWords || _serverWords->shown != *_errorMessage)
        return _errorMessage;
    const QString& own = chinese ? _serverWords->chinese : _serverWords->english;
    // A refusal that came in one language only is shown as it is, not as an empty text.
    return own.isEmpty() ? _errorMessage : std::optional<QString>(own);
}

// ---- passwords ----

QCoro::Task<bool> AuthProvider::forgotPassword(QString email)
{
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();
    // Still empty after the try block means that the call threw, which is shown as a network
    // error. An answer without success shows the server's words instead.
    std::optional<Json> answer;
    try {
        answer = co_await api->forgotPassword(email);
    } catch (const std::exception& error) {
        say("Password reset request failed: " + failureText(error));
    }
    if (!self)
        co_return false;
    const bool requested = answer && isTrue(*answer, "success");
    if (!answer)
        _errorMessage = QStringLiteral("Network error. Please check your connection.");
    else if (!requested) {
        // Here "message" is shown, not the Chinese text first as at sign-in. The record kept below
        // still lets errorMessageIn() give the Chinese one.
        _errorMessage = nonEmptyText(*answer, "message").value_or(QStringLiteral("Password reset request failed"));
        _keepServerWords(*answer);
    }
    _isLoading = false;
    emit changed();
    co_return requested;
}

QCoro::Task<bool> AuthProvider::changePassword(QString currentPassword, QString newPassword)
{
    // Refused before anything is touched: no error text is set and changed() is not emitted.
    if (!_isAuthenticated || !_token)
        co_return false;
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    // Copied because a sign-out or an expired session can reset the member while the call is under
    // way.
    const QString token = *_token;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();
    std::optional<Json> answer;
    try {
        answer = co_await api->changePassword(token, currentPassword, newPassword);
    } catch (const std::exception& error) {
        say("Password change failed: " + failureText(error));
    }
    if (!self)
        co_return false;
    const bool changedPassword = answer && isTrue(*answer, "success");
    if (!answer)
        _errorMessage = QStringLiteral("Network error. Please check your connection.");
    else if (!changedPassword) {
        _errorMessage = nonEmptyText(*answer, "message").value_or(QStringLiteral("Password change failed"));
        _keepServerWords(*answer);
    }
    _isLoading = false;
    emit changed();
    co_return changedPassword;
}

// ---- sign-out ----

QCoro::Task<> AuthProvider::logout()
{
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    _isLoading = true;
    emit changed();
    // A copy is needed: a 401 answer during the time sync clears the member, and the sign-out call
    // still needs the token. Without a token there is nothing to tell the backend, and only the
    // local clearing runs.
    if (const std::optional<QString> token = _token) {
        try {
            // The sync needs the token too, so it goes before the call that signs it out. Each
            // call has its own try block: a failed sync does not prevent the backend sign-out, and
            // neither failure prevents the local one.
            co_await _userService.syncRemainingTimeToBackend(*token);
        } catch (const std::exception& error) {
            say("Time sync before sign-out failed: " + failureText(error));
        }
        try {
            co_await api->logout(*token);
        } catch (const std::exception& error) {
            say("Backend sign-out failed, signing out locally: " + failureText(error));
        }
        // One check is enough for both awaits, since between them only the local service and token
        // are used.
        if (!self)
            co_return;
    }
    // Stopped before the clearing, which can suspend while the preferences open, so that no tick
    // falls into that gap.
    _stopMembershipVerification();
    co_await _clearAuthData();
    if (!self)
        co_return;
    _isLoading = false;
    emit changed();
    say(QStringLiteral("Signed out"));
}

// ---- devices ----

QCoro::Task<QList<UserDevice>> AuthProvider::getUserDevices()
{
    if (!_token)
        co_return QList<UserDevice>();
    const std::shared_ptr<ApiService> api = _api;
    // After the await only locals are used, so this method needs no QPointer.
    QList<UserDevice> devices;
    try {
        const Json answer = co_await api->getUserDevices(*_token);
        const Json* data = JsonUtil::find(answer, "data");
        if (isTrue(answer, "success") && data && data->is_array()) {
            // An entry that is not an object or cannot be read is passed over; one odd device does
            // not cost the user the whole list.
            for (const Json& entry : *data) {
                if (!entry.is_object())
                    continue;
                if (std::optional<UserDevice> device = UserDevice::fromJson(entry))
                    devices.append(std::move(*device));
            }
        }
    } catch (const std::exception& error) {
        say("Cannot read the device list: " + failureText(error));
        // Drops what was collected before the exception, so a failure gives an empty list and not
        // part of one.
        devices.clear();
    }
    co_return devices;
}

QCoro::Task<AuthProvider::RemoveDeviceResult> AuthProvider::removeDevice(QString deviceId)
{
    // The texts of this call travel in its result; errorMessage and the busy flag stay as they
    // are.
    if (!_token)
        co_return RemoveDeviceResult{QStringLiteral("Not authenticated"), false};
    const std::shared_ptr<ApiService> api = _api;
    try {
        const Json answer = co_await api->removeDevice(*_token, deviceId);
        const Json* message = present(answer, "message");
        // A refusal by the backend comes back here with its own message and success false.
        // "Network error" below is left for calls that threw.
        co_return RemoveDeviceResult{message ? std::optional<QString>(JsonUtil::textOf(*message)) : std::nullopt,
                                     isTrue(answer, "success")};
    } catch (const std::exception& error) {
        say("Device removal failed: " + failureText(error));
    }
    co_return RemoveDeviceResult{QStringLiteral("Network error"), false};
}

// ---- the user ----

QCoro::Task<> AuthProvider::updateUser(std::shared_ptr<User> user)
{
    QPointer<AuthProvider> self(this);
    // Has to happen before _user is replaced, since the record is made from the old and the new
    // user. refreshUserData() later applies it to the profile the backend sends.
    if (_user && user)
        _profileEdit.noteUpdate(*_user, *user);
    _user = user;
    co_await _userService.setCurrentUser(user);
    if (!self)
        co_return;
    // Awaited, so listeners of changed() hear of the new user after the store and the storage have
    // been given it.
    co_await saveAuthData();
    if (!self)
        co_return;
    emit changed();
}

void AuthProvider::updateCurrentUserFromUserService(std::shared_ptr<User> user)
{
    // The user comes from the account store, so it is not handed back there. The save runs in the
    // background and changed() does not wait for it.
    _user = std::move(user);
    Async::fireAndForget(saveAuthData());
    emit changed();
}

QCoro::Task<> AuthProvider::refreshUser()
{
    co_await refreshUserData();
}

QCoro::Task<> AuthProvider::refreshUserData()
{
    if (!_isAuthenticated || !_token)
        co_return;
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    try {
        const Json answer = co_await api->getUserProfile(*_token);
        if (!self || !isTrue(answer, "success"))
            co_return;
        // An object under "user" is preferred; otherwise "data" is tried. If neither is an object,
        // the current user stays and the membership calls below still run.
        const Json* profile = present(answer, "user");
        if (!profile || !profile->is_object())
            profile = present(answer, "data");
        if (profile && profile->is_object()) {
            _user = requireUser(*profile);
            // The profile from the backend may lack the local edit, so the edit is applied before
            // the account store and the storage receive the user.
            _profileEdit.applyTo(*_user);
            co_await _userService.setCurrentUser(_user);
            if (!self)
                co_return;
        }
        // The order matters: the status may change the user group, and the plan fetch chooses its
        // plan by that group. The save comes last so that it holds the results of both.
        co_await _fetchSubscriptionStatus();
        if (!self)
            co_return;
        co_await _fetchAndCacheSubscriptionPlans();
        if (!self)
            co_return;
        co_await saveAuthData();
        if (!self)
            co_return;
        emit changed();
    } catch (const std::exception& error) {
        say("Profile refresh failed: " + failureText(error));
    }
}

// ---- membership data ----

QCoro::Task<> AuthProvider::_fetchSubscriptionStatus()
{
    // Works by swapping _user for an updated copy. It does not save, emit changed() or tell the
    // account store, so the session and the store can hold different objects afterwards, the case
    // _takeCheckin() allows for.
    if (!_token || !_user)
        co_return;
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    try {
        const Json answer = co_await api->getSubscriptionStatus(*_token);
        if (!self)
            co_return;
        const Json* data = present(answer, "data");
        if (!isTrue(answer, "success") || !data)
            co_return;
        // Read again after the call: meanwhile the session may have ended or a plan answer may
        // have replaced the user.
        const std::shared_ptr<User> current = _user;
        if (!current)
            co_return;

        std::optional<DateTime> expiry;
        const Json* expiryMillis = JsonUtil::find(*data, "expiryDate");
        // A positive whole number is taken as milliseconds since the epoch. Zero, a negative
        // number or another type falls through to the ISO text in "expires_at".
        if (expiryMillis && expiryMillis->is_number_integer() && expiryMillis->get<qint64>() > 0)
            expiry = DateTime::fromMillisecondsSinceEpoch(expiryMillis->get<qint64>());
        else if (const Json* expiresAt = present(*data, "expires_at"); expiresAt && expiresAt->is_string())
            expiry = DateTime::parseIso(JsonUtil::toQString(expiresAt->get_ref<const std::string&>()));

        std::optional<QString> plan;
        if (const Json* value = present(*data, "plan"))
            plan = JsonUtil::textOf(*value);
        else if (const Json* type = present(*data, "subscription_type"))
            plan = JsonUtil::textOf(*type);

        const Json* activeValue = present(*data, "isActive");
        if (!activeValue)
            activeValue = present(*data, "is_active");
        // A flag of another type rejects the whole answer. Nothing has been changed yet at this
        // point, so the user stays as it was.
        if (activeValue && !activeValue->is_boolean())
            throw std::runtime_error("the subscription's active flag is not a flag");
        const bool active = activeValue && activeValue->get<bool>();

        std::optional<QString> group;
        if (const Json* value = present(*data, "user_group"))
            group = JsonUtil::textOf(*value);

        const DateTime now = Clock::current().now();
        // Whole days, rounded down: 36 hours are 129600000 ms, which gives 1, and 23 hours give 0.
        // An expiry that is past or not given also gives 0.
        const qint64 daysLeft = expiry && *expiry > now ? now.millisecondsTo(*expiry) / 86400000 : 0;
        const QString planText = plan.value_or(current->subscriptionPlan).toLower();
        // A paid plan lifts a user whose group is "free" or empty: plan "Premium" makes the group
        // "premium", whatever "user_group" says. In the other cases the server's group applies, or
        // the present one if none was sent.
        QString newGroup;
        if (!planText.isEmpty() && planText != QLatin1String("free")
            && (current->userGroup == QLatin1String("free") || current->userGroup.isEmpty()))
            newGroup = planText;
        else
            newGroup = group.value_or(current->userGroup);

        // A copy is changed, not the object itself, because others may hold it through user().
        // Fields the answer does not cover keep their values.
        auto next = std::make_shared<User>(*current);
        if (plan)
            next->subscriptionPlan = *plan;
        if (expiry)
            next->subscriptionExpiry = expiry;
        next->daysLeft = daysLeft;
        if (active)
            next->isActive = true;
        next->userGroup = newGroup;
        _user = std::move(next);
    } catch (const std::exception& error) {
        say("Subscription status not applied: " + failureText(error));
    }
}

QCoro::Task<> AuthProvider::_fetchAndCacheSubscriptionPlans()
{
    if (!_user)
        co_return;
    QPointer<AuthProvider> self(this);
    const std::shared_ptr<ApiService> api = _api;
    try {
        const Json answer = co_await api->getSubscriptionPlans();
        if (!self)
            co_return;
        const Json* plans = JsonUtil::find(answer, "data");
        // An empty catalogue counts as no answer, so the present plan name stays.
        if (!isTrue(answer, "success") || !plans || !plans->is_array() || plans->empty())
            co_return;
        const std::shared_ptr<User> current = _user;
        if (!current)
            co_return;
        const QString group = current->userGroup.toLower();
        // A free account has bought no plan of the catalogue: naming it after the cheapest one
        // would show "basic" until the next status answer says "free" again.
        if (group.isEmpty() || group == QLatin1String("free"))
            co_return;
        // Other paid groups are matched to the basic plan: "Premium" looks for "premium", while a
        // group such as "team" looks for "basic".
        const QString wanted = group == QLatin1String("premium") || group == QLatin1String("intermediate")
            ? group
            : QStringLiteral("basic");
        std::optional<QString> planType;
        for (const Json& plan : *plans) {
            const Json* type = plan.is_object() ? present(plan, "type") : nullptr;
            if (type && JsonUtil::textOf(*type).toLower() == wanted) {
                // Compared in lower case but kept in the catalogue's own spelling. The first match
                // wins.
                planType = JsonUtil::textOf(*type);
                break;
            }
        }
        if (!planType) {
            say("No plan of type " + wanted + " in the catalogue");
            co_return;
        }
        // An unchanged plan ends here, sparing the account store and the listeners an update
        // without news.
        if (current->subscriptionPlan == *planType)
            co_return;
        // Again a copy with one field changed. Unlike the status fetch, this one also hands the
        // new user to the account store and emits changed().
        _user = std::make_shared<User>(current->copyWith({.subscriptionPlan = *planType}));
        co_await _userService.setCurrentUser(_user);
        if (!self)
            co_return;
        emit changed();
    } catch (const std::exception& error) {
        say("Plan fetch failed: " + failureText(error));
    }
}

void AuthProvider::_startMembershipVerification()
{
    // Ends a timer from an earlier sign-in or restore first, so that no more than one runs.
    _stopMembershipVerification();
    _membershipTimer = new QTimer(this);
    // 300000 ms by default, which is five minutes.
    _membershipTimer->setInterval(_timings.membershipInterval);
    connect(_membershipTimer, &QTimer::timeout, this, [this] { Async::fireAndForget(_onMembershipTick()); });
    _membershipTimer->start();
}

void AuthProvider::_stopMembershipVerification()
{
    if (!_membershipTimer)
        return;
    _membershipTimer->stop();
    // deleteLater() keeps the timer in existence until control is back in the event loop, so
    // stopping is allowed from within its own timeout. The pointer is cleared at once, so nothing
    // here uses the old timer again.
    _membershipTimer->deleteLater();
    _membershipTimer = nullptr;
}

bool AuthProvider::isMembershipVerificationRunning() const
{
    return _membershipTimer && _membershipTimer->isActive();
}

QCoro::Task<> AuthProvider::_onMembershipTick()
{
    // Ticks can arrive while signed out, because _handleTokenExpiry() ends the session without
    // stopping the timer. They do nothing until there is a session again.
    if (!_isAuthenticated || !_token)
        co_return;
    QPointer<AuthProvider> self(this);
    co_await _fetchSubscriptionStatus();
    if (!self)
        co_return;
    // Also does what the status fetch leaves out: on success it saves the session and emits
    // changed(). If the session ended during the fetch above, it returns at once.
    co_await refreshUserData();
}
