/*
 * Takes the client from process start to a visible window with its tray, as one coroutine whose
 * steps run in turn; only the removal of the DNS rules is left running beside them. run() is the
 * error boundary around steps(): most service initialisations log their own exceptions and let the
 * start go on, while a store folder that cannot be created or a view that does not load ends it as
 * failed. The instance lock comes before all repairs, the clean-up before the record store, and
 * the window before the exit object, which the close guard, the tray and the exit hook all use.
 */
#include "app/StartupSequence.h"

#include "app/MainWindow.h"
#include "app/PreferenceFileRepair.h"
#include "app/TrayIcon.h"
#include "app/WindowCloseGuard.h"
#include "base/Async.h"
#include "base/Console.h"
#include "base/ExitCleanupHook.h"
#include "base/SafeFolder.h"
#include "logging/StartupLog.h"
#include "models/cache/ServerAdapter.h"
#include "models/cache/UserAdapter.h"
#include "platform/AdministratorState.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "platform/UserFolders.h"
#include "providers/LanguageProvider.h"
#include "storage/PreferenceStore.h"
#include "storage/records/RecordStore.h"
#include "ui/shell/QuorviaApp.h"
#include "ui/state/QuorviaAppState.h"

#include <QDir>
#include <QPointer>
#include <QGuiApplication>
#include <QWindow>
#include <stdexcept>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}

// Read as UTF-8, which is also what toStdString() puts into the errors thrown below.
QString textOf(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Runs one initialisation; an error is logged and the start goes on.
QCoro::Task<void> initializeLogged(std::function<QCoro::Task<void>()> step, QString name)
{
    // An empty step counts as done. The callable is taken by value, so it lives in the coroutine
    // frame while its task is suspended.
    if (!step)
        co_return;
    // Only std::exception is absorbed here; anything else thrown goes on to run() and ends the
    // start.
    try {
        co_await step();
    } catch (const std::exception& error) {
        log(name + QStringLiteral(" initialization failed: ") + textOf(error));
    }
}

// The UI language the language state keeps; the closing notice follows it.
bool uiLanguageIsChinese()
{
    const std::optional<QString> code = PreferenceStore::instance().getString(QLatin1String(LanguageProvider::preferenceKey));
    // The prefix takes "zh" as well as "zh_CN"; no stored code gives false.
    return code && code->startsWith(QLatin1String("zh"));
}

QtMessageHandler previousMessageHandler = nullptr;

void toolkitMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Level and origin must both fit: a warning that reads "qrc:/Main.qml:12: x is not defined"
    // counts under any category, the same text at info level does not. The category may be null,
    // hence the empty fallback.
    const bool toolkitError = type != QtDebugMsg && type != QtInfoMsg
        && (QLatin1String(context.category ? context.category : "").startsWith(QLatin1String("qml"))
            || QLatin1String(context.category ? context.category : "").startsWith(QLatin1String("js"))
            || message.startsWith(QLatin1String("qrc:")) || message.startsWith(QLatin1String("file:")));
    if (toolkitError)
        StartupLog::write(QStringLiteral("QML ERROR: %1\nStack: %2:%3").arg(message, QString::fromUtf8(context.file ? context.file : "?")).arg(context.line));
    // Messages are handed on whether logged or not, so the earlier handler's output stays
    // complete.
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}
} // namespace

StartupSequence::StartupSequence(StartupEnvironment environment, QObject* parent)
    : StartupSequence(std::move(environment), Timings{}, parent)
{
}

StartupSequence::StartupSequence(StartupEnvironment environment, Timings timings, QObject* parent)
    : QObject(parent), _environment(std::move(environment)), _timings(timings)
{
}

// The hook's callable holds a raw pointer to the exit object, so it is disconnected before the
// members are destroyed. Without _exit this object has connected nothing.
StartupSequence::~StartupSequence()
{
    if (_exit)
        ExitCleanupHook::disconnect();
}

// Reports only and ends nothing: run() turns the error into Outcome::failed, while setUpTray()
// reports the same way and goes on.
void StartupSequence::reportCritical(const QString& error)
{
    const QString text = QStringLiteral("CRITICAL ERROR: ") + error + QStringLiteral("\nStack: (not available)");
    StartupLog::writeCrashSync(text);
    Console::print(text);
}

void StartupSequence::reportUnhandled(const QString& error)
{
    StartupLog::write(QStringLiteral("UNHANDLED ERROR: ") + error + QStringLiteral("\nStack: (not available)"));
}

void StartupSequence::installToolkitErrorHandler()
{
    // Installing twice would return toolkitMessageHandler as its own predecessor, and every
    // message would then recurse without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousMessageHandler = qInstallMessageHandler(toolkitMessageHandler);
}

void StartupSequence::installUnhandledErrorHandler()
{
    // run() comes here each time it is called; a second sink would log each failed task twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Tasks nobody awaits end in Async::fireAndForget, which names their error on the console.
    Console::addSink([](const QString& line) {
        // Must match the text of the console line exactly, or the error is not picked up. "[Async]
        // Background task failed: timeout" is logged as "UNHANDLED ERROR: timeout".
        static const QString prefix = QStringLiteral("[Async] Background task failed: ");
        if (line.startsWith(prefix))
            reportUnhandled(line.mid(prefix.size()));
    });
}

QCoro::Task<StartupSequence::Outcome> StartupSequence::run()
{
    installUnhandledErrorHandler();
    try {
        // Awaited inside the try, because the exception of steps() is rethrown at the await;
        // handing the task on unawaited would carry it past both handlers.
        co_return co_await steps();
    } catch (const std::exception& error) {
        reportCritical(textOf(error));
    } catch (...) {
        reportCritical(QStringLiteral("unknown error"));
    }
    co_return Outcome::failed;
}

QCoro::Task<StartupSequence::Outcome> StartupSequence::steps()
{
    log(QStringLiteral("App starting..."));
    // The order is app data, local app data, profile, unlike the members of StartupEnvironment;
    // all three share one type, so the compiler would not notice a swap.
    UserFolders::set({_environment.appData, _environment.localAppData, _environment.userProfile});
    // Taken before any repair, so that a second copy does not touch the preferences, proxy
    // settings or store files the first one is using.
    const bool single = co_await SingleInstance::ensure(_environment.lockFolder, _environment.processId, _timings.singleInstance);
    if (!single) {
        log(QStringLiteral("Another instance is already running. Exiting."));
        // The client's endProcess does not return; the co_return below serves a replaced or empty
        // one.
        if (_environment.endProcess)
            _environment.endProcess(0);
        co_return Outcome::anotherInstance;
    }
    checkAdministrator();
    installToolkitErrorHandler();
    co_await PreferenceFileRepair::initPreferencesWithRecovery(_environment.appData);

    log(QStringLiteral("Initializing Windows Services..."));
    log(QStringLiteral("Cleaning up orphaned proxy settings..."));
    // A crashed run's journal first: it gives the user's own proxy values back; what still
    // names our loopback ports afterwards is an orphan.
    co_await initializeLogged(_environment.services.replayRestoreJournal, QStringLiteral("Restore journal replay"));
    co_await OrphanedProxyCleanup::run(PlatformContext::current().commandRunner, _timings.orphanedProxy);
    // Not awaited, so the window does not wait for it; a failure reaches the log through the
    // console sink.
    if (_environment.services.removeChinaNrptRules)
        Async::fireAndForget(_environment.services.removeChinaNrptRules());

    co_await initializeServices();
    // Awaited, so the collection has ended, well or badly, before EnhancedApiService starts.
    co_await prewarmFingerprint();
    if (_environment.services.initializePerformanceOptimizer)
        _environment.services.initializePerformanceOptimizer();
    log(QStringLiteral("Initializing EnhancedApiService..."));
    co_await initializeLogged(_environment.services.initializeEnhancedApi, QStringLiteral("EnhancedApiService"));

    log(QStringLiteral("Initializing record store..."));
    const PreStoreCleanup::Context cleanup{PlatformContext::current().commandRunner, _environment.appData,
                                           _environment.userProfile, _environment.processId, _environment.executablePath};
    co_await PreStoreCleanup::run(cleanup, _timings.preStore);
    openRecordStore();

    // Must precede startRootView(), which uses _window without a null check.
    setUpWindow();
    log(QStringLiteral("Running App..."));
    startRootView();
    co_return Outcome::started;
}

void StartupSequence::checkAdministrator()
{
    // A missing check counts as not administrator. The result is stored and logged but does not
    // stop the start.
    const bool administrator = _environment.services.isRunningAsAdministrator && _environment.services.isRunningAsAdministrator();
    AdministratorState::set(administrator);
    if (administrator) {
        log(QStringLiteral("✓ Running with Administrator privileges"));
        log(QStringLiteral("✓ FULL VPN MODE (TUN) - All traffic captured"));
        return;
    }
    log(QStringLiteral("✗ Running WITHOUT Administrator privileges"));
    log(QStringLiteral("✗ Connection will be BLOCKED - Admin required for Full VPN Mode"));
    log(QStringLiteral("  To enable: Right-click Quorvia.exe → Run as Administrator"));
}

QCoro::Task<void> StartupSequence::initializeServices()
{
    const StartupEnvironment::Services& services = _environment.services;
    // The listener goes in first, so that a connection announced while the services below
    // initialise is not missed.
    if (services.followEngineConnections)
        services.followEngineConnections();
    co_await initializeLogged(services.initializeUserService, QStringLiteral("UserService"));
    co_await initializeLogged(services.initializeUsageTracker, QStringLiteral("UsageTracker"));
    co_await initializeLogged(services.initializeTunnelFacade, QStringLiteral("UserGroupVpnService"));
}

QCoro::Task<void> StartupSequence::prewarmFingerprint()
{
    if (!_environment.services.collectFingerprint)
        co_return;
    // Handled here and not by initializeLogged(), since success is logged too and a failure is
    // marked as non-critical.
    try {
        co_await _environment.services.collectFingerprint();
        log(QStringLiteral("✓ Device fingerprint pre-warmed"));
    } catch (const std::exception& error) {
        log(QStringLiteral("Device fingerprint pre-warm failed (non-critical): ") + textOf(error));
    }
}

QString StartupSequence::storeFolder() const
{
    // cleanPath drops a doubled slash when the variable ends in one: "C:/Data/" gives
    // "C:/Data/Quorvia".
    if (_environment.appData)
        return QDir::cleanPath(*_environment.appData + QStringLiteral("/Quorvia"));
    return PlatformContext::current().paths->documentsDir();
}

void StartupSequence::openRecordStore()
{
    const QString folder = storeFolder();
    if (_environment.appData) {
        log(QStringLiteral("Record store folder: ") + QDir::toNativeSeparators(folder));
        if (SafeFileSystem::inspect(folder).kind != SafeFileSystem::Kind::folder) {
            log(QStringLiteral("Creating record store folder: ") + QDir::toNativeSeparators(folder));
            // Only the creation counts, so the opened folder is let go at once. No folder means no
            // store: the error ends the start before a window exists.
            if (!SafeFolder::open(folder, SafeFolder::Missing::create).folder)
                throw std::runtime_error("Cannot create the record store folder " + folder.toStdString());
        }
    } else {
        log(QStringLiteral("⚠ APPDATA is not set; the record store uses the documents folder"));
    }
    // When the store is already open, the start goes on with the folder it has, which the log
    // takes from the store and not from the request.
    if (!RecordStore::useFolder(folder))
        log(QStringLiteral("Record store already open in ") + QDir::toNativeSeparators(RecordStore::instance().folder()));
    RecordStore& store = RecordStore::instance();
    store.registerAdapter<User>(std::make_shared<UserAdapter>());
    store.registerAdapter<Server>(std::make_shared<ServerAdapter>(PlatformContext::current().dataProtector));
}

void StartupSequence::setUpWindow()
{
    log(QStringLiteral("Setting up window..."));
    _window = std::make_unique<MainWindow>(_environment.rootView ? _environment.rootView() : nullptr);
    if (!_window->window())
        throw std::runtime_error("The window's view could not be loaded");
    // Set before show(), so the way out is in place by the time the user can act on the window.
    _window->rootView()->state().setEndProcess(_environment.endProcess);
    _window->show();
}

void StartupSequence::startRootView()
{
    ApplicationExit::Hooks hooks;
    hooks.runner = PlatformContext::current().commandRunner;
    hooks.startDetached = _environment.startDetached ? _environment.startDetached : &ApplicationExit::startDetachedProcess;
    hooks.endProcess = _environment.endProcess;
    // The hooks may be called after the window is gone; the QPointer is null by then and they do
    // nothing.
    QPointer<MainWindow> window(_window.get());
    hooks.showClosingDialog = [window] {
        // The language is read when the dialog opens, so a change made during the session counts.
        if (window)
            window->showClosingDialog(uiLanguageIsChinese());
    };
    hooks.destroyWindow = [window] {
        if (window)
            window->destroyWindow();
    };
    _exit = std::make_unique<ApplicationExit>(hooks, _environment.engine ? _environment.engine() : ApplicationExit::Engine::real(),
                                              _timings.exit);
    ApplicationExit* exit = _exit.get();
    new WindowCloseGuard(_window->window(), [exit] { return exit->handleExit(); });
    // With exit as the receiver, Qt drops this connection when the exit object is destroyed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, exit, &ApplicationExit::onApplicationStateChanged);
    // Ways out that bypass the window (the update installer's exit) run the same fast clean-up.
    ExitCleanupHook::connect([exit] { return exit->disconnectVpnSafely(); });
    setUpTray();
}

// Needs _exit, whose raw pointer the Exit entry keeps. _tray is declared after _exit and so
// destroyed before it, which keeps that pointer valid for as long as the entry exists.
void StartupSequence::setUpTray()
{
    QPointer<MainWindow> window(_window.get());
    ApplicationExit* exit = _exit.get();
    _tray = std::make_unique<TrayIcon>(TrayIcon::Actions{[window] {
                                                             if (window)
                                                                 window->bringToFront();
                                                         },
                                                         [exit] { Async::fireAndForget(exit->handleExit()); }});
    // Not awaited by the start: a failed tray is reported and the application goes on.
    try {
        // A warning is no failure: the tray is up with a plain icon and its menu works.
        const QString warning = _tray->initialize(PlatformContext::current().paths->assetsDir());
        if (!warning.isEmpty())
            log(QStringLiteral("⚠ ") + warning);
    } catch (const std::exception& error) {
        reportCritical(textOf(error));
    }
}
