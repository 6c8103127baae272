#pragma once

#include "services/update/UpdateInfo.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class AppLocalizations;
class AuthProvider;
class LanguageProvider;
class NavigationProvider;
class ServerProvider;
class SettingsProvider;
class ShellVpnControl;
class UpdateDialogQueue;
class UpdateService;
class UserGroupProvider;
class UserService;

// The state of the root view: the state tree of the observable state objects every view reads,
// in this order (outermost first): language, auth, user group, settings, the account service,
// the server list, the VPN controller, navigation. Each object is created on its first read and
// not before; the VPN controller's creation reads the server list, so the list always exists
// first. The update steps are wired once per object when it is created:
//   - server list: ServerProvider::update(auth), after creation and on every auth change;
//   - VPN controller: update(auth, settings), after creation and on every auth, server list or
//     settings change.
// It also holds what the application frame reads (theme mode, locale, localisation) and hands
// the update service's findings to the views as update dialogs, keeping one back while the root
// navigator does not exist yet.
class QuorviaAppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY frameChanged)
    Q_PROPERTY(QString locale READ locale NOTIFY frameChanged)
    Q_PROPERTY(QObject* appLocalizations READ appLocalizationsObject NOTIFY frameChanged)
    Q_PROPERTY(bool navigatorReady READ navigatorReady WRITE setNavigatorReady NOTIFY navigatorReadyChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QUrl logoSource READ logoSource CONSTANT)
public:
    // How each entry is made; the defaults build the product's objects. Tests replace some to
    // watch the order and the update steps.
    struct Factories
    {
        std::function<LanguageProvider*()> language;
        std::function<AuthProvider*()> auth;
        std::function<UserGroupProvider*()> userGroup;
        std::function<SettingsProvider*()> settings;
        std::function<ServerProvider*()> servers;
        // Given the server list, which exists by then.
        std::function<ShellVpnControl*(ServerProvider* servers)> vpn;
        std::function<NavigationProvider*()> navigation;
        // The server list's update step: ServerProvider::update with the auth state.
        std::function<void(ServerProvider* servers, AuthProvider* auth)> serverUpdate;
    };

    static Factories productFactories();
    // An update as the views see it, and back.
    static QVariantMap toVariant(const UpdateInfo& info);
    static UpdateInfo fromVariant(const QVariantMap& value);

    explicit QuorviaAppState(QObject* parent = nullptr);
    QuorviaAppState(Factories factories, UpdateService* updates, QObject* parent = nullptr);
    ~QuorviaAppState() override;

    // The entries of the tree; each call after the first answers the same object.
    LanguageProvider* languageProvider();
    AuthProvider* authProvider();
    UserGroupProvider* userGroupProvider();
    SettingsProvider* settingsProvider();
    UserService& userService();
    ServerProvider* serverProvider();
    ShellVpnControl* vpnControl();
    // The controller when something has read it already; nullptr otherwise (reads nothing).
    ShellVpnControl* existingVpnControl() const { return _vpn; }
    NavigationProvider* navigationProvider();

    // Which entries exist so far, in the order they were created ("auth", "servers", "vpn", ...).
    const QStringList& creationOrder() const { return _creationOrder; }

    // Starts the periodic update check and listens for its findings. Once.
    void initialize();
    // Stops listening, ends the update service and disposes what the tree created, last first.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // Answers a found update with a dialog after the current frame; while the navigator does
    // not exist it keeps the update (the latest one) until the next frame of the application
    // frame. Dropped once the root view has gone.
    void showUpdateDialog(const UpdateInfo& info);
    const std::optional<UpdateInfo>& pendingUpdate() const;
    void checkPendingUpdate();
    // A view's own dialog is open: a found update waits for it (see UpdateDialogQueue).
    void holdUpdateDialogs();
    void releaseUpdateDialogs();

    bool darkMode();
    QString locale();
    AppLocalizations* appLocalizations();
    bool navigatorReady() const;
    void setNavigatorReady(bool ready);
    QString title() const { return QStringLiteral("Quorvia"); }
    // The header and splash logo, "images/quorvianewlogo.png.jpeg" of the bundle's assets
    // folder; empty when the bundle has none, so that the views draw their stand-in icon
    // instead of asking the image loader for a file that is not there.
    QUrl logoSource() const;
    static constexpr const char* logoAsset = "images/quorvianewlogo.png.jpeg";

    // How the process ends (the start-up's exit seam); ending without one only logs.
    void setEndProcess(std::function<void(int exitCode)> endProcess) { _endProcess = std::move(endProcess); }
    void endProcess(int exitCode);

    // The application frame calls this after each build; the pending update is shown after it.
    Q_INVOKABLE void frameBuilt();

signals:
    // The views open UpdateDialog with the update (UpdateDialogController::toVariant) as a modal
    // dialog that a click outside closes exactly when dismissible.
    void updateDialogRequested(const QVariantMap& updateInfo, bool dismissible);
    void frameChanged();
    void navigatorReadyChanged();

private:
    template <typename T>
    T* _remember(T* object, const char* name);
    void _runServerUpdate();
    void _runVpnUpdate();
    QObject* appLocalizationsObject();

    Factories _factories;
    QPointer<UpdateService> _updateService;
    QMetaObject::Connection _updateSubscription;
    UpdateDialogQueue* _updateDialogs = nullptr;
    bool _initialized = false;
    bool _disposed = false;

    LanguageProvider* _language = nullptr;
    AuthProvider* _auth = nullptr;
    UserGroupProvider* _userGroup = nullptr;
    SettingsProvider* _settings = nullptr;
    bool _userServiceTaken = false;
    ServerProvider* _servers = nullptr;
    ShellVpnControl* _vpn = nullptr;
    NavigationProvider* _navigation = nullptr;
    QStringList _creationOrder;
    QList<QObject*> _created; // in creation order, disposed last first

    std::function<void(int exitCode)> _endProcess;
    std::unique_ptr<AppLocalizations> _localizations;
    QString _localizationsLocale;
};
