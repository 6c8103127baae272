/*
 * Owns the application's providers and builds each on first request, from a factory that can be
 * replaced. Accessors first create what their object depends on, so asking for the VPN control
 * brings up auth, servers and settings too. Changes of auth, servers and settings then flow into
 * the server and VPN update steps, which skip objects that do not exist yet. dispose deletes the
 * providers in reverse order of creation. Notices of new application versions go through a
 * separate dialog queue, which is a child object.
 */
#include "ui/state/QuorviaAppState.h"

#include "base/Console.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/vpn/VpnProvider.h"
#include "services/account/UserService.h"
#include "services/update/UpdateService.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/state/UpdateDialogQueue.h"
#include "ui/state/UpdateInfoVariant.h"
#include "ui/state/VpnProviderShellControl.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/l10n/AppLocalizationsDelegate.h"
#include "ui/state/ServiceDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace {
void log(const QString& message)
{
    Console::print(message);
}
} // namespace

QuorviaAppState::Factories QuorviaAppState::productFactories()
{
    Factories f;
    f.language = [] { return new LanguageProvider(); };
    f.auth = [] { return new AuthProvider(); };
    f.userGroup = [] { return new UserGroupProvider(); };
    f.settings = [] { return new SettingsProvider(); };
    f.servers = [] { return new ServerProvider(); };
    f.vpn = [](ServerProvider* servers) -> ShellVpnControl* {
        return new VpnProviderShellControl(new VpnProvider(servers));
    };
    f.navigation = [] { return new NavigationProvider(); };
    f.serverUpdate = [](ServerProvider* servers, AuthProvider* auth) { servers->update(auth); };
    return f;
}

QuorviaAppState::QuorviaAppState(QObject* parent)
    : QuorviaAppState(productFactories(), &ServiceDefaults::updates(), parent)
{
}

QuorviaAppState::QuorviaAppState(Factories factories, UpdateService* updates, QObject* parent)
    : QObject(parent), _factories(std::move(factories)), _updateService(updates),
      _updateDialogs(new UpdateDialogQueue(this))
{
    connect(_updateDialogs, &UpdateDialogQueue::dialogRequested, this, &QuorviaAppState::updateDialogRequested);
    // A caller may set just the factories it wants to replace; the empty ones are filled in here,
    // so the accessors can call them unchecked.
    const Factories product = productFactories();
    if (!_factories.language) _factories.language = product.language;
    if (!_factories.auth) _factories.auth = product.auth;
    if (!_factories.userGroup) _factories.userGroup = product.userGroup;
    if (!_factories.settings) _factories.settings = product.settings;
    if (!_factories.servers) _factories.servers = product.servers;
    if (!_factories.vpn) _factories.vpn = product.vpn;
    if (!_factories.navigation) _factories.navigation = product.navigation;
    if (!_factories.serverUpdate) _factories.serverUpdate = product.serverUpdate;
}

QuorviaAppState::~QuorviaAppState()
{
    dispose();
}

template <typename T>
T* QuorviaAppState::_remember(T* object, const char* name)
{
    // The append order matters: dispose walks _created backwards, so a later object, which may use
    // an earlier one, goes first.
    _creationOrder.append(QString::fromLatin1(name));
    _created.append(object);
    return object;
}

LanguageProvider* QuorviaAppState::languageProvider()
{
    if (!_language) {
        _language = _remember(_factories.language(), "language");
        connect(_language, &LanguageProvider::changed, this, &QuorviaAppState::frameChanged);
    }
    return _language;
}

AuthProvider* QuorviaAppState::authProvider()
{
    if (!_auth) {
        _auth = _remember(_factories.auth(), "auth");
        // The dependants may not exist yet; each update step runs only for an existing object.
        connect(_auth, &AuthProvider::changed, this, [this] {
            // The server step runs before the VPN step, the VPN control being built on the server
            // provider.
            _runServerUpdate();
            _runVpnUpdate();
        });
    }
    return _auth;
}

UserGroupProvider* QuorviaAppState::userGroupProvider()
{
    if (!_userGroup)
        _userGroup = _remember(_factories.userGroup(), "userGroup");
    return _userGroup;
}

SettingsProvider* QuorviaAppState::settingsProvider()
{
    if (!_settings) {
        _settings = _remember(_factories.settings(), "settings");
        connect(_settings, &SettingsProvider::changed, this, [this] {
            _runVpnUpdate();
            emit frameChanged();
        });
    }
    return _settings;
}

UserService& QuorviaAppState::userService()
{
    // The service comes from ServiceDefaults and is not put in _created, so dispose leaves it
    // alone; just its first request is noted in the creation order.
    if (!_userServiceTaken) {
        _userServiceTaken = true;
        _creationOrder.append(QStringLiteral("userService"));
    }
    return ServiceDefaults::account();
}

ServerProvider* QuorviaAppState::serverProvider()
{
    if (!_servers) {
        authProvider(); // the update step reads it
        _servers = _remember(_factories.servers(), "servers");
        connect(_servers, &ServerProvider::changed, this, &QuorviaAppState::_runVpnUpdate);
        // Run by hand once, because auth may have changed before there was a server provider to
        // tell.
        _runServerUpdate();
    }
    return _servers;
}

ShellVpnControl* QuorviaAppState::vpnControl()
{
    if (!_vpn) {
        ServerProvider* servers = serverProvider();
        // Created for its side effect: _runVpnUpdate does nothing while the settings are missing.
        // From an empty state the order is auth, servers, settings, vpn, so dispose deletes vpn,
        // settings, servers, auth.
        settingsProvider();
        _vpn = _remember(_factories.vpn(servers), "vpn");
        _runVpnUpdate();
    }
    return _vpn;
}

NavigationProvider* QuorviaAppState::navigationProvider()
{
    if (!_navigation)
        _navigation = _remember(_factories.navigation(), "navigation");
    return _navigation;
}

void QuorviaAppState::_runServerUpdate()
{
    // dispose clears the pointers only after its loop, so the _disposed flag is what keeps a
    // signal sent during the teardown from starting an update.
    if (_servers && _auth && !_disposed)
        _factories.serverUpdate(_servers, _auth);
}

void QuorviaAppState::_runVpnUpdate()
{
    if (_vpn && _auth && _settings && !_disposed)
        _vpn->update(_auth, _settings);
}

void QuorviaAppState::initialize()
{
    // Without an update service nothing is started, and a second call does not subscribe twice.
    if (_initialized || !_updateService)
        return;
    _initialized = true;
    _updateService->startPeriodicCheck();
    _updateSubscription = connect(_updateService, &UpdateService::updateAvailableStream, this,
                                  [this](const UpdateInfo& info) { showUpdateDialog(info); });
    log(QStringLiteral("Auto update check enabled"));
}

void QuorviaAppState::dispose()
{
    if (_disposed)
        return;
    // Raised before any deletion; a second call, such as the destructor's after an explicit
    // dispose, returns above.
    _disposed = true;
    _updateDialogs->stop();
    disconnect(_updateSubscription);
    // The update service is handed in from outside, so it is disposed of here only if initialize
    // started it.
    if (_initialized && _updateService)
        _updateService->dispose();
    for (qsizetype i = _created.size() - 1; i >= 0; --i) {
        QObject* object = _created.at(i);
        // An object that matches none of the casts, such as the language provider, is just
        // deleted.
        if (auto* auth = qobject_cast<AuthProvider*>(object))
            auth->dispose();
        else if (auto* servers = qobject_cast<ServerProvider*>(object))
            servers->dispose();
        else if (auto* group = qobject_cast<UserGroupProvider*>(object))
            group->dispose();
        else if (auto* vpn = qobject_cast<ShellVpnControl*>(object))
            vpn->dispose();
        // Cut before the deletion, so that nothing the object emits while it is destroyed calls
        // back into this one.
        object->disconnect(this);
        delete object;
    }
    _created.clear();
    _language = nullptr;
    _auth = nullptr;
    _userGroup = nullptr;
    _settings = nullptr;
    _servers = nullptr;
    _vpn = nullptr;
    _navigation = nullptr;
}

void QuorviaAppState::showUpdateDialog(const UpdateInfo& info)
{
    _updateDialogs->show(info);
}

const std::optional<UpdateInfo>& QuorviaAppState::pendingUpdate() const
{
    return _updateDialogs->pending();
}

QVariantMap QuorviaAppState::toVariant(const UpdateInfo& info)
{
    return UpdateInfoVariant::toVariant(info);
}

UpdateInfo QuorviaAppState::fromVariant(const QVariantMap& value)
{
    return UpdateInfoVariant::fromVariant(value);
}

void QuorviaAppState::checkPendingUpdate()
{
    _updateDialogs->showPending();
}

void QuorviaAppState::holdUpdateDialogs()
{
    _updateDialogs->hold();
}

void QuorviaAppState::releaseUpdateDialogs()
{
    _updateDialogs->release();
}

void QuorviaAppState::frameBuilt()
{
    _updateDialogs->frameBuilt();
}

bool QuorviaAppState::navigatorReady() const
{
    return _updateDialogs->navigatorReady();
}

void QuorviaAppState::setNavigatorReady(bool ready)
{
    // The queue's answer decides whether the property's change signal is sent.
    if (_updateDialogs->setNavigatorReady(ready))
        emit navigatorReadyChanged();
}

bool QuorviaAppState::darkMode()
{
    // Creates the settings provider if this is the first request for it.
    return settingsProvider()->darkMode();
}

void QuorviaAppState::endProcess(int exitCode)
{
    // Without an installed hook the request is just logged and the process goes on.
    if (!_endProcess) {
        Console::print(QStringLiteral("[QuorviaAppState] no process end installed (exit code %1)").arg(exitCode));
        return;
    }
    _endProcess(exitCode);
}

QString QuorviaAppState::locale()
{
    return languageProvider()->locale();
}

AppLocalizations* QuorviaAppState::appLocalizations()
{
    const QString current = locale();
    // The cache is keyed by the requested locale, not the loaded one: if the delegate does not
    // support "xx", "en" is loaded but "xx" is stored, so the next call for "xx" returns the same
    // object instead of loading again.
    if (!_localizations || _localizationsLocale != current) {
        AppLocalizationsDelegate delegate;
        const QString supported = delegate.isSupported(current) ? current : QStringLiteral("en");
        // QML may still hold the old one until its bindings re-read the property.
        if (_localizations)
            _localizations.release()->deleteLater();
        _localizations = delegate.load(supported);
        _localizationsLocale = current;
    }
    return _localizations.get();
}

QObject* QuorviaAppState::appLocalizationsObject()
{
    return appLocalizations();
}

QUrl QuorviaAppState::logoSource() const
{
    const std::shared_ptr<Paths> paths = PlatformContext::current().paths;
    if (!paths)
        return {};
    const QString logo = QFileInfo(QDir(paths->assetsDir()).filePath(QString::fromLatin1(logoAsset))).absoluteFilePath();
    // Anything but a file at that path, a directory for instance, gives an empty URL, as does a
    // platform context without paths.
    return SafeFileSystem::inspect(logo).kind == SafeFileSystem::Kind::file ? QUrl::fromLocalFile(logo) : QUrl();
}
