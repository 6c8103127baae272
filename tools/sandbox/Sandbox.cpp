#include "Sandbox.h"

#include "SandboxBackend.h"
#include "base/Console.h"
#include "logging/LogWriter.h"
#include "platform/AdministratorState.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/DomainManager.h"
#include "services/update/UpdateService.h"
#include "support/EngineTestAssets.h"
#include "support/TestPlatform.h"
#include "support/backend/FakeBackend.h"
#include "ui/QuorviaApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

Sandbox::Sandbox() = default;

Sandbox::~Sandbox()
{
    _backend.reset();
}

QString Sandbox::root() const
{
    return _platform ? _platform->root() : QString();
}

void Sandbox::install(bool scripted)
{
    _platform = TestPlatform::install();
    _platform->host().setAdministrator(true);
    AdministratorState::set(true);
    QDir::setCurrent(_platform->root());
    const PlatformContext& context = PlatformContext::current();
    QDir().mkpath(context.paths->documentsDir());
    QDir().mkpath(context.paths->applicationSupportDir());
    EngineTestAssets::populate(context.paths->assetsDir());

    _backend = std::make_unique<FakeBackend>();
    _backend->installInto(PlatformContext::current());
    SandboxBackend::seed(*_backend);
    if (scripted) {
        UpdateService::Timings quiet = UpdateService::instance().timings();
        quiet.initialCheckDelay = Millis(86'400'000);
        UpdateService::instance().setTimings(quiet);
    }
    Console::print(QStringLiteral("[Sandbox] backend on %1; sign in as %2 / %3")
                       .arg(_backend->origins().join(", "), SandboxBackend::demoEmail, SandboxBackend::demoPassword));
}

StartupEnvironment Sandbox::environment(std::function<void(QuorviaApp&)> shown)
{
    StartupEnvironment environment;
    environment.appData = _platform->root() + QStringLiteral("/AppData/Roaming");
    environment.userProfile = _platform->root();
    environment.processId = QCoreApplication::applicationPid();
    environment.executablePath = QStringLiteral("C:\\Program Files\\Quorvia\\Quorvia.exe");
    environment.lockFolder = PlatformContext::current().paths->applicationSupportDir();
    environment.endProcess = [root = _platform->root()](int code) {
        // The process ends at once: the scratch folder goes first, as a normal end would.
        LogWriter::flush(Millis(1000));
        QDir(root).removeRecursively();
        StartupEnvironment::endProcessNow(code);
    };
    environment.services.isRunningAsAdministrator = [] { return true; };
    const QString firstDomain = _backend->origin(0);
    environment.services.initializeUserService = [firstDomain]() -> QCoro::Task<void> {
        auto gettingDomains = DomainManager::getInstance();
        DomainManager* domains = co_await std::move(gettingDomains);
        auto choosing = domains->setCurrentDomain(firstDomain);
        co_await std::move(choosing);
        auto initializing = UserService::instance().initialize();
        co_await std::move(initializing);
    };
    if (shown) {
        environment.rootView = [shown]() {
            auto app = std::make_unique<QuorviaApp>();
            // Queued: the start-up shows the window and sets up the tray and exit path first.
            QMetaObject::invokeMethod(
                app.get(), [app = QPointer<QuorviaApp>(app.get()), shown] {
                    if (app && app->window())
                        shown(*app);
                },
                Qt::QueuedConnection);
            return app;
        };
    }
    return environment;
}
