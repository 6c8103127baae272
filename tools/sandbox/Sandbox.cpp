#include "Sandbox.h"

#include "SandboxBackend.h"
#include "base/Console.h"
#include "platform/AdministratorState.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/DomainManager.h"
#include "services/update/UpdateService.h"
#include "support/EngineTestAssets.h"
#include "support/TestPlatform.h"
#include "support/backend/FakeBackend.h"
#include "ui/QuorviaApp.h"

#include <QDir>

Sandbox::Sandbox() = default;

Sandbox::~Sandbox()
{
    _app.reset();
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

QCoro::Task<QQuickWindow*> Sandbox::startClient()
{
    // Until the start-up sequence has its own entry, the sandbox runs the part of it that the
    // views need: the first service domain in use, the account service, then the root view.
    auto gettingDomains = DomainManager::getInstance();
    DomainManager* domains = co_await std::move(gettingDomains);
    auto choosing = domains->setCurrentDomain(_backend->origin(0));
    co_await std::move(choosing);
    auto initializing = UserService::instance().initialize();
    co_await std::move(initializing);
    _app = std::make_unique<QuorviaApp>();
    co_return _app->launch();
}
