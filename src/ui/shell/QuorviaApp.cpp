/*
 * Joins the state tree to a QML engine and brings up the window. The constructor publishes the
 * tree through a process-wide pointer, registers the types and only then makes the engine. The
 * registered callbacks look that pointer up when they are called, so one registration serves
 * whichever tree was published last. launch then loads fonts, puts the localisation in place,
 * loads the root view and initialises the state, in that order. On destruction the engine goes
 * first, because its views read the state.
 */
#include "ui/shell/QuorviaApp.h"

#include "base/Console.h"
#include "base/SafeFolder.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/QmlStateObjects.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/tunnel/VpnService.h"
#include "ui/settings/AntiLostController.h"
#include "ui/display/AppTheme.h"
#include "ui/signin/AuthFormRules.h"
#include "ui/connection/CheckinDialogController.h"
#include "ui/home/ConnectionButtonController.h"
#include "ui/connection/ConnectionFlowRunner.h"
#include "ui/home/HomeController.h"
#include "ui/servers/ServerListController.h"
#include "ui/connection/DeviceLimitDialogModel.h"
#include "ui/account/DeviceManagerController.h"
#include "ui/signin/FormValidator.h"
#include "ui/signin/PasswordPair.h"
#include "ui/help/HelpController.h"
#include "ui/shell/LanguageSwitchController.h"
#include "ui/shell/MainScreenController.h"
#include "ui/news/NewsController.h"
#include "ui/signin/PreLoginTunnelController.h"
#include "ui/account/ProfileController.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/signin/RegisterController.h"
#include "ui/settings/SettingsController.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/shell/ShareDialogController.h"
#include "ui/signin/SignInController.h"
#include "ui/shell/SplashController.h"
#include "ui/shell/UpdateDialogController.h"
#include "ui/help/VpnSetupCheck.h"
#include "ui/display/TimeCountdown.h"
#include "ui/plans/SubscriptionCatalogController.h"
#include "ui/plans/PaymentScreenController.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/connection/UpgradePlanModel.h"
#include "ui/display/UsageCardFormat.h"
#include "ui/account/UserDashboardController.h"
#include "ui/account/VouchersController.h"
#include "ui/help/VpnDiagnosticController.h"
#include "ui/help/LogCollectorReportSource.h"
#include "ui/help/VpnProviderDiagnosticControl.h"
#include "ui/state/VpnProviderShellControl.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/l10n/QtTranslations.h"
#include "ui/l10n/LocalizedText.h"
#include "ui/state/ServiceDefaults.h"

#include <QDir>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

namespace {

// Above the largest of the system fonts looked for (a CJK collection of about 5 MB).
constexpr qint64 maximumFontBytes = 32 * 1024 * 1024;

// One slot for the whole process, overwritten by each QuorviaApp. It does not own the tree and
// turns null by itself when the tree is destroyed, which is why the help and diagnostic callbacks
// below test it before use.
QPointer<QuorviaAppState>& currentState()
{
    static QPointer<QuorviaAppState> state;
    return state;
}

// Captures the accessor, not an object, so the tree is looked up when the callback runs. That
// lookup has no null test: a tree must be published and alive whenever QML asks for one of these
// entries.
template <typename T>
void exposeEntry(const char* name, T* (QuorviaAppState::*entry)())
{
    QmlStateObjects::expose<T>(name, [entry]() -> T* { return (currentState()->*entry)(); });
}

} // namespace

QuorviaApp::QuorviaApp(QuorviaAppState* state, QObject* parent) : QObject(parent)
{
    // Only a tree made here goes into _ownedState; a passed one stays the caller's and must
    // outlive this object. _state points at the tree in both cases, so the rest of the class need
    // not tell them apart.
    if (!state) {
        _ownedState = std::make_unique<QuorviaAppState>();
        state = _ownedState.get();
    }
    _state = state;
    // Published before the engine exists, so no view can ask for a state object while the slot is
    // still empty.
    currentState() = state;
    registerTypes();
    _engine = std::make_unique<QQmlApplicationEngine>();
}

QuorviaApp::~QuorviaApp()
{
    // Destroying the engine first takes the views down while the objects they are bound to still
    // exist. The other way round, bindings could read a disposed tree.
    _engine.reset();
    // A tree passed in by the caller is not disposed here; that stays with its owner.
    if (_ownedState)
        _ownedState->dispose();
}

void QuorviaApp::registerTypes()
{
    // QML type registration is global to the process, so a second QuorviaApp must not repeat it.
    // It needs no repeat either, since the callbacks read the current tree at call time.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // The views reach every entry of the tree by its class name; each is created on its first read.
    exposeEntry<LanguageProvider>("LanguageProvider", &QuorviaAppState::languageProvider);
    exposeEntry<AuthProvider>("AuthProvider", &QuorviaAppState::authProvider);
    exposeEntry<UserGroupProvider>("UserGroupProvider", &QuorviaAppState::userGroupProvider);
    exposeEntry<SettingsProvider>("SettingsProvider", &QuorviaAppState::settingsProvider);
    exposeEntry<ServerProvider>("ServerProvider", &QuorviaAppState::serverProvider);
    exposeEntry<ShellVpnControl>("VpnControl", &QuorviaAppState::vpnControl);
    exposeEntry<NavigationProvider>("NavigationProvider", &QuorviaAppState::navigationProvider);
    QmlStateObjects::expose<QuorviaAppState>("AppState", [] { return currentState().data(); });
    QmlStateObjects::expose<LocalizedText>("LocalizedText", [] { return &LocalizedText::instance(); });
    QmlStateObjects::expose<AppTheme>("Theme", [] { return &AppTheme::instance(); });

    // A view must import this same module name and version 1.0 to see the types below. Those
    // registered with qmlRegisterType are created by the views themselves, so they need a
    // constructor without arguments.
    constexpr const char* shell = "Quorvia.Shell";
    qmlRegisterType<MainScreenController>(shell, 1, 0, "MainScreenController");
    qmlRegisterType<SplashController>(shell, 1, 0, "SplashController");
    qmlRegisterType<UpdateDialogController>(shell, 1, 0, "UpdateDialogController");
    qmlRegisterType<LanguageSwitchController>(shell, 1, 0, "LanguageSwitchController");
    qmlRegisterType<HelpController>(shell, 1, 0, "HelpController");
    qmlRegisterType<ShareDialogController>(shell, 1, 0, "ShareDialogController");
    qmlRegisterType<VpnDiagnosticController>(shell, 1, 0, "VpnDiagnosticController");
    qmlRegisterType<ConnectionFlowRunner>(shell, 1, 0, "ConnectionFlowRunner");
    qmlRegisterType<ConnectionButtonController>(shell, 1, 0, "ConnectionButtonController");
    qmlRegisterType<HomeController>(shell, 1, 0, "HomeController");
    qmlRegisterType<ServerListController>(shell, 1, 0, "ServerListController");
    qmlRegisterType<FormValidator>(shell, 1, 0, "FormValidator");
    qmlRegisterType<PasswordPair>(shell, 1, 0, "PasswordPair");
    qmlRegisterType<CheckinDialogController>(shell, 1, 0, "CheckinDialogController");
    qmlRegisterType<DeviceLimitDialogModel>(shell, 1, 0, "DeviceLimitDialogModel");
    qmlRegisterType<UpgradePlanModel>(shell, 1, 0, "UpgradePlanModel");
    qmlRegisterType<NewsController>(shell, 1, 0, "NewsController");
    qmlRegisterType<SettingsController>(shell, 1, 0, "SettingsController");
    qmlRegisterType<AntiLostController>(shell, 1, 0, "AntiLostController");
    qmlRegisterType<UserDashboardController>(shell, 1, 0, "UserDashboardController");
    qmlRegisterType<TimeCountdown>(shell, 1, 0, "TimeCountdown");
    qmlRegisterType<SubscriptionCatalogController>(shell, 1, 0, "SubscriptionCatalogController");
    qmlRegisterType<PaymentScreenController>(shell, 1, 0, "PaymentScreenController");
    // Views can name this type and use its properties but not create it; trying to do so reports
    // the text given here as the error.
    qmlRegisterUncreatableType<AlipayPaymentDialogModel>(shell, 1, 0, "AlipayPaymentDialogModel",
                                                         "made by the checkout page");
    qmlRegisterType<PreLoginTunnelController>(shell, 1, 0, "PreLoginTunnelController");
    qmlRegisterType<SignInController>(shell, 1, 0, "SignInController");
    qmlRegisterType<RegisterController>(shell, 1, 0, "RegisterController");
    qmlRegisterType<ProfileController>(shell, 1, 0, "ProfileController");
    qmlRegisterType<DeviceManagerController>(shell, 1, 0, "DeviceManagerController");
    qmlRegisterType<VouchersController>(shell, 1, 0, "VouchersController");
    // The factory runs at most once per engine, when a view first uses the singleton, and the
    // engine then owns the object and deletes it. It must therefore return a new object, not a
    // shared one.
    qmlRegisterSingletonType<AuthFormRules>(shell, 1, 0, "AuthForms",
                                            [](QQmlEngine*, QJSEngine*) -> QObject* { return new AuthFormRules; });
    qmlRegisterSingletonType<UsageCardFormat>(shell, 1, 0, "UsageCards",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new UsageCardFormat; });
    HelpController::DefaultSeams help = {};
    // Evaluated on each call, so it gives the account as it is then, not as it was at
    // registration. With no tree the session keeps its default values; with a tree but no user the
    // email stays unset while the token is still copied.
    help.session = [] {
        HelpController::Session session;
        if (AuthProvider* auth = currentState() ? currentState()->authProvider() : nullptr) {
            if (auth->user())
                session.email = auth->user()->email;
            session.token = auth->token();
        }
        return session;
    };
    help.reportSource = [] { return std::make_shared<LogCollectorReportSource>(); };
    HelpController::setDefaultSeams(std::move(help));

    VpnDiagnosticController::DefaultSeams diagnostic = {};
    // The return type is spelled out because the two branches of the conditional, a shared pointer
    // to a derived class and nullptr, must both become a pointer to the base.
    diagnostic.vpn = []() -> std::shared_ptr<DiagnosticVpnControl> {
        // A tree built with another VPN controller (a test's) leaves the screen its stand-in.
        auto* shell = qobject_cast<VpnProviderShellControl*>(currentState() ? currentState()->vpnControl() : nullptr);
        return shell ? std::make_shared<VpnProviderDiagnosticControl>(shell->provider()) : nullptr;
    };
    diagnostic.tunnel = []() -> TunnelService* { return &ServiceDefaults::tunnel(); };
    // The paths and the connection state are read anew for each check, so a later run sees a
    // tunnel that has come up since.
    diagnostic.setupCheck = [] {
        return VpnSetupCheck::run(VpnSetupCheck::installed(*PlatformContext::current().paths), V2RayService::instance().isConnected());
    };
    VpnDiagnosticController::setDefaultSeams(std::move(diagnostic));
}

void QuorviaApp::loadFonts()
{
    // Debian's font packages; the Windows bundle ships its own copies beside the program.
    const QStringList candidates = {
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"),
    };
    // The candidates are independent: each one that can be read is added, and none replaces
    // another.
    for (const QString& path : candidates) {
        // Read through the layer and handed over as bytes: nothing is opened again by the name.
        const SafeFolder::Read font = SafeFolder::readFileAt(path, maximumFontBytes);
        // No bytes means nothing was read, for example because the package is not installed. That
        // font is skipped without a message and start-up goes on.
        if (font.bytes)
            QFontDatabase::addApplicationFontFromData(*font.bytes);
    }
}

QQuickWindow* QuorviaApp::launch()
{
    loadFonts();
    // Connected before load, since errors in the root view are raised while it loads and would
    // otherwise not be printed here.
    QObject::connect(_engine.get(), &QQmlApplicationEngine::warnings, this, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            Console::print(QStringLiteral("[QuorviaApp] ") + warning.toString());
    });
    // Views that look their localisation up in their context find it there as well.
    QQmlContext* context = _engine->rootContext();
    // Must exist before provideLocalizations first runs, because that lambda calls it without a
    // null test.
    _qtTranslations = std::make_unique<QtTranslations>();
    auto provideLocalizations = [this, context] {
        context->setContextProperty(QString::fromLatin1(AppLocalizations::contextProperty), _state->appLocalizations());
        _qtTranslations->use(_state->locale());
    };
    // The first call comes before load so that the views find the property when their bindings are
    // first evaluated. Without it they would start with the name undefined.
    provideLocalizations();
    // Runs the same step at every frame change, so the context property and Qt's own texts are
    // both refreshed from the state and keep to one language.
    QObject::connect(_state, &QuorviaAppState::frameChanged, this, provideLocalizations);
    _engine->load(QUrl(QString::fromLatin1(rootView)));
    const auto roots = _engine->rootObjects();
    // A root object that is not a window fails the cast and ends up as null, just like an empty
    // list, so both take the failure path below.
    _window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!_window) {
        Console::print(QStringLiteral("[QuorviaApp] the application frame could not be loaded"));
        return nullptr;
    }
    // Reached only once the window exists; after a failed load the state is left uninitialised.
    _state->initialize();
    return _window;
}
