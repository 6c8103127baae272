#pragma once

#include "base/Async.h"
#include "base/Json.h"
#include "base/Timings.h"
#include "models/UserDevice.h"
#include "providers/PreferenceOpener.h"
#include "providers/account/LocalProfileEdit.h"
#include "services/backend/ApiService.h"

#include <QCoroTask>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class PreferenceStore;
class QTimer;
class UserService;
struct User;

// The signed-in session: the current user (one object shared with the account store), the
// session token, a busy flag, the signed-in flag and the last user-facing error text.
//
// Construction starts the restore of a stored session in the background: the session file
// "quorvia_session.json" in the documents folder first, then the preferences "user_token" and
// "user_data", then a token alone recovered through the profile call. A session is stored in
// all three places (the session file also keeps the profile tab's edit); the token always
// protected for the current user (a plain token left by an earlier version is read and stored
// protected again at once).
//
// A 401 answer to any of its own backend calls ends a signed-in session ("Your session has
// expired. Please log in again."). No operation throws; results are flags, lists or records,
// and the text for the user is left in errorMessage. The token is never logged and is not
// visible to QML.
class AuthProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant user READ userValue NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(bool hasStoredToken READ hasStoredToken NOTIFY changed)
public:
    struct Timings
    {
        Millis profileRecoveryTimeout{10000};
        // How long a sign-in watches its plan fetch before it notes that the fetch runs on.
        Millis planFetchWatch{5000};
        Millis membershipInterval{300000};
        ApiService::Timings api;
    };

    struct RemoveDeviceResult
    {
        std::optional<QString> message;
        bool success = false;
    };

    static constexpr const char* sessionFileName = "quorvia_session.json";
    static constexpr const char* tokenKey = "user_token";
    static constexpr const char* userDataKey = "user_data";
    // The record of the profile tab's edit (see LocalProfileEdit): in the session file, and
    // under the same name beside "user_data" in the preferences, so that it stands wherever
    // the session is restored from.
    static constexpr const char* profileEditKey = "profile_edit";

    // The account store defaults to the process-wide one.
    explicit AuthProvider(QObject* parent = nullptr);
    AuthProvider(Timings timings, PreferenceOpener opener, QObject* parent = nullptr);
    AuthProvider(Timings timings, PreferenceOpener opener, UserService& userService, QObject* parent = nullptr);
    ~AuthProvider() override;

    const std::shared_ptr<User>& user() const { return _user; }
    const std::optional<QString>& token() const { return _token; }
    bool isLoading() const { return _isLoading; }
    bool isAuthenticated() const { return _isAuthenticated; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    // errorMessage for a screen in that language: where it is a refusal of the server that
    // came in English and Chinese ("message", "message_zh"), the server's text in that language.
    std::optional<QString> errorMessageIn(bool chinese) const;
    // A token is held and not empty, also when its profile could not be restored.
    bool hasStoredToken() const { return _token && !_token->isEmpty(); }

    // ---- session restore and storage ----
    // Completes once the restore has ended; at once when it has already.
    QCoro::Task<> init();
    // Completed exactly once, when the restore has ended (restored or not, failed or not).
    const Async::Completer<>& initCompleter() const { return _initCompleter; }
    // Writes the session file and both preferences with the state at the time it runs.
    QCoro::Task<> saveAuthData();
    // Stops the membership re-check and lets go of every listener.
    void dispose();
    QString _getSessionFile() const;

    // ---- sign-in, registration and account calls ----
    QCoro::Task<bool> login(QString email, QString password);
    // The registration ("register" is a C++ keyword). Starts no membership re-check.
    QCoro::Task<bool> registerUser(QString name, QString email, QString password);
    QCoro::Task<bool> forgotPassword(QString email);
    QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword);
    // Ends the session locally whatever the backend answers.
    QCoro::Task<> logout();
    QCoro::Task<QList<UserDevice>> getUserDevices();
    QCoro::Task<RemoveDeviceResult> removeDevice(QString deviceId);
    QCoro::Task<> updateUser(std::shared_ptr<User> user);
    QCoro::Task<> refreshUser();
    QCoro::Task<> refreshUserData();
    // Takes the account store's copy of the user (after a check-in changed it there).
    void updateCurrentUserFromUserService(std::shared_ptr<User> user);
    bool isMembershipVerificationRunning() const;

    // ---- QML (results through QmlReply) ----
    Q_INVOKABLE void init(const QJSValue& done);
    Q_INVOKABLE void login(const QString& email, const QString& password, const QJSValue& done);
    Q_INVOKABLE void registerUser(const QString& name, const QString& email, const QString& password,
                                  const QJSValue& done);
    Q_INVOKABLE void forgotPassword(const QString& email, const QJSValue& done);
    Q_INVOKABLE void changePassword(const QString& currentPassword, const QString& newPassword, const QJSValue& done);
    Q_INVOKABLE void logout(const QJSValue& done);
    // Answers a list of device maps.
    Q_INVOKABLE void getUserDevices(const QJSValue& done);
    // Answers a map of "message" (text or null) and "success".
    Q_INVOKABLE void removeDevice(const QString& deviceId, const QJSValue& done);
    Q_INVOKABLE void updateUser(const QVariantMap& user, const QJSValue& done);
    Q_INVOKABLE void refreshUser(const QJSValue& done);
    Q_INVOKABLE void refreshUserData(const QJSValue& done);
    // The account store's current user.
    Q_INVOKABLE void updateCurrentUserFromUserService();

signals:
    void changed();

private:
    // restore and storage
    QCoro::Task<> _initializeAuth();
    QCoro::Task<bool> _loadFromFile();
    QCoro::Task<> _restoreFromPreferences();
    static LocalProfileEdit _storedProfileEdit(const PreferenceStore& prefs);
    QCoro::Task<> _recoverSessionFromToken();
    QCoro::Task<> _saveToFile(std::optional<QString> token, std::shared_ptr<User> user, Json profileEdit);
    QCoro::Task<> _clearAuthData();
    void _deleteSessionFile();
    void _handleTokenExpiry();
    // The account store's check-in, shown by the session's user at once.
    void _takeCheckin();
    QCoro::Task<PreferenceStore*> _preferences();

    // account calls
    void _startSignInBackgroundSteps();
    QCoro::Task<> _fetchAndCacheSubscriptionPlans();
    QCoro::Task<> _fetchSubscriptionStatus();
    void _startMembershipVerification();
    void _stopMembershipVerification();
    QCoro::Task<> _onMembershipTick();

    QVariant userValue() const;
    QString errorMessageText() const { return _errorMessage.value_or(QString()); }

    Timings _timings;
    UserService& _userService;
    PreferenceOpener _openPreferences;
    std::shared_ptr<ApiService> _api;
    std::shared_ptr<User> _user;
    LocalProfileEdit _profileEdit;
    std::optional<QString> _token;
    bool _isLoading = true;
    bool _isAuthenticated = false;
    std::optional<QString> _errorMessage;
    // The server's words of the refusal that errorMessage was taken from, while it still is.
    struct ServerWords
    {
        QString shown;
        QString english;
        QString chinese;
    };
    std::optional<ServerWords> _serverWords;
    void _keepServerWords(const Json& answer);
    PreferenceStore* _prefs = nullptr;
    QTimer* _membershipTimer = nullptr;
    Async::Completer<> _initCompleter;
    // A token stored in the clear by an earlier version was read: the restore stores it again.
    bool _plainTokenRead = false;
};
