/*
 * Builds a closed world for the client inside one process and supplies the start-up environment
 * that runs in it. install comes first and once: it sets up the simulated platform, then the
 * bundle's files, the demo servers and the fake backend, each of which needs the ones before it.
 * environment then points the client's start-up at these parts and at the scratch folder. The way
 * out is end, which reports what the simulated host saw, removes the folder and stops the process.
 */
#include "Sandbox.h"

#include "SandboxHttpClients.h"
#include "SandboxNetwork.h"
#include "SandboxPaymentPage.h"
#include "SandboxReceipt.h"
#include "SandboxUrlLauncher.h"
#include "base/Console.h"
#include "logging/LogWriter.h"
#include "platform/AdministratorState.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/DomainManager.h"
#include "services/update/UpdateService.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeSignatureVerifier.h"
#include "support/FakeWintun.h"
#include "support/FakeWintunLoader.h"
#include "support/TestPlatform.h"
#include "support/backend/FakeBackend.h"
#include "ui/plans/PaymentScreenController.h"
#include "ui/shell/QuorviaApp.h"
#include "support/backend/SandboxBackend.h"
#include "support/backend/SandboxUpdates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QPointer>
#include <QUrl>

namespace {
// The tunnel service's part of the bundle: the Wintun library (bound to the fake Wintun on the
// simulated host) and its scripts, so that it initialises as it does from the installer.
void placeTunnelStandIns(PlatformContext& context, SimulatedWindows& host)
{
    const QDir assets(context.paths->assetsDir());
    // Plain text stands in for the library; the calls go to the fake loader set below, so the file
    // only has to exist.
    EngineTestAssets::writeFile(assets.filePath("openvpn_bin/wintun.dll"), QByteArray("wintun stand-in library\n"));
    // Each script holds a single remark in its own language, "rem" for batch and "#" for
    // PowerShell, so running one would change nothing.
    for (const char* script : {"scripts/get_tun_ip.ps1", "scripts/reset_network.ps1", "scripts/reset_network.bat",
                               "fix_vpn_routing.ps1", "fix_vpn.bat"})
        EngineTestAssets::writeFile(assets.filePath(script), QByteArray(QByteArrayView(script).endsWith(".bat")
                                                                            ? "rem sandbox stand-in\r\n"
                                                                            : "# sandbox stand-in\n"));
    auto loader = std::make_shared<FakeWintunLoader>();
    loader->wintun = std::make_shared<FakeWintun>(&host);
    context.wintunLoader = loader;
}

// What the build placed in the bundle (the logo, the flags, the China address list), where the
// bundle has it.
void placeBundleAssets(const QString& assetsDir)
{
    for (const char* folder : {"images", "flags", "data"}) {
        // The macro must expand to a string literal, because it is joined with the "/" while
        // compiling.
        const QDir built(QStringLiteral(QUORVIA_BUILD_ASSETS_DIR "/") + QLatin1String(folder));
        const QDir target(QDir(assetsDir).filePath(QLatin1String(folder)));
        target.mkpath(QStringLiteral("."));
        // Takes the files directly in the folder and not those in subfolders. A folder the build
        // did not produce lists nothing and is passed over.
        for (const QString& name : built.entryList(QDir::Files)) {
            // QFile::copy does not overwrite, so without the removal a file that
            // EngineTestAssets::populate wrote under the same name would stay.
            QFile::remove(target.filePath(name));
            QFile::copy(built.filePath(name), target.filePath(name));
        }
    }
}

// How long an order or card session stays open before it counts as paid by itself, from
// QUORVIA_SANDBOX_PAID_AFTER_S; without it only the payment page's "Pay" settles one.
std::optional<Millis> paidAfterFromEnvironment()
{
    bool isNumber = false;
    const int seconds = qEnvironmentVariableIntValue("QUORVIA_SANDBOX_PAID_AFTER_S", &isNumber);
    // Unset or not a number both give no value, and so does a negative number. 0 is accepted and
    // means no waiting time.
    if (!isNumber || seconds < 0)
        return std::nullopt;
    // Widened before multiplying: 90 gives 90,000 ms, but 3,000,000 s would be 3,000,000,000 ms,
    // more than an int holds.
    return Millis(qint64(seconds) * 1000);
}

// The sandbox's signature check accepts its signed sample installer only, and nothing that
// passes is ever started: the start seam refuses and says so.
void sealUpdates(FakeSignatureVerifier* verifier)
{
    if (verifier)
        verifier->sign(SandboxUpdates::signedInstaller());
    UpdateService::ProcessSeams seams;
    // Replaces the real process start. The returned text takes the place of a start, so the caller
    // learns why nothing ran.
    seams.startDetached = [](const QString& program) {
        Console::print(QStringLiteral("[Sandbox] the installer %1 passed the signature check; the sandbox starts no installer")
                           .arg(program));
        return QStringLiteral("the sandbox starts no installer (its signature check passed)");
    };
    // Only prints and returns, so code after an update's exit request goes on running in the
    // sandbox.
    seams.exitProcess = [](int) { Console::print(QStringLiteral("[Sandbox] an update asked the process to end; it stays")); };
    UpdateService::instance().setProcessSeams(std::move(seams));
}

// The checkout's receipt card picks its image as the installed program does: a file dialog;
// a scripted run has nobody to answer one, so it takes the sample receipt.
void installReceiptPicker(bool scripted, const QString& sampleFolder)
{
    if (scripted) {
        // The folder is captured by value because the picker is kept and called long after this
        // function has returned. The sample is written on each pick, not here.
        PaymentScreenController::setReceiptPicker([sampleFolder] { return SandboxReceipt::write(sampleFolder); });
        return;
    }
    // A cancelled dialog returns an empty string, so the controller gets an empty path in that
    // case.
    PaymentScreenController::setReceiptPicker([] {
        return QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                            QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png)"));
    });
}

// The backend's origins are IP literals; the system resolver answers them as itself.
void answerBackendAddresses(FakeHostNameResolver& resolver, const QStringList& origins)
{
    for (const QString& origin : origins) {
        const QString host = QUrl(origin).host();
        resolver.answer(host, {host});
    }
}
} // namespace

// Defined here and not in the header, because the header only forward-declares the types its
// unique_ptr members own, and these must be complete to be destroyed.
Sandbox::Sandbox() = default;

Sandbox::~Sandbox()
{
    // The backend and the servers go while the platform they were started on still exists; the
    // platform itself is released later, with the members.
    _backend.reset();
    _network.reset();
}

int Sandbox::reportSealed(int exitCode) const
{
    // Before install there is no host to report on, so the code passes through unchanged.
    if (!_platform)
        return exitCode;
    const SimulatedWindows& host = _platform->host();
    Console::print(QStringLiteral("[Sandbox] The simulated host answered %1 commands (%2 started detached)")
                       .arg(host.commands().size())
                       .arg(host.detachedCommandLines().size()));
    // Commands the host did not know are listed as a hint and do not affect the exit code.
    for (const QString& line : host.unknownCommands())
        Console::print(QStringLiteral("[Sandbox] Unknown to the simulated host: ") + line);
    const QStringList real = _tripwire.realStarts();
    for (const QString& line : real)
        Console::print(QStringLiteral("[Sandbox] A real system command was started outside the simulated host: ") + line);
    // A real start overrides any other result: exit code 0 and exit code 3 both become 1.
    return real.isEmpty() ? exitCode : 1;
}

void Sandbox::end(int exitCode)
{
    // Comes before the folder is removed, because the tripwire was armed in a folder below it.
    exitCode = reportSealed(exitCode);
    // Waits at most a second for pending log lines, before the folder goes and the process stops.
    LogWriter::flush(Millis(1000));
    if (_platform)
        QDir(_platform->root()).removeRecursively();
    StartupEnvironment::endProcessNow(exitCode);
}

QString Sandbox::root() const
{
    return _platform ? _platform->root() : QString();
}

void Sandbox::install(bool scripted)
{
    TestPlatform::Options options;
    options.urlLauncher = std::make_shared<SandboxUrlLauncher>();
    // Everything below reads its paths and the host from this platform, so it has to be in place
    // first.
    _platform = TestPlatform::install(options);
    // A failure here is only printed. The run goes on, but then a real command may pass
    // unreported.
    if (!_tripwire.arm(QDir(_platform->root()).filePath(QStringLiteral("tripwire"))))
        Console::print(QStringLiteral("[Sandbox] the check for real system commands could not be set up"));
    // Set in both places: the host answers for the simulated system, AdministratorState for the
    // client's own code.
    _platform->host().setAdministrator(true);
    AdministratorState::set(true);
    // The host's file manager shows nothing: the window names the folder instead.
    _platform->host().onCommand(QRegularExpression(QStringLiteral("^explorer ")), [](SimulatedWindows&, const QString& line) {
        // Cuts off the command name and its space, so "explorer C:\Logs" shows "C:\Logs".
        SandboxUrlLauncher::showFolder(line.mid(QStringLiteral("explorer ").size()));
    });
    // Relative paths now resolve inside the scratch folder, which end removes.
    QDir::setCurrent(_platform->root());
    PlatformContext& context = PlatformContext::current();
    QDir().mkpath(context.paths->documentsDir());
    QDir().mkpath(context.paths->applicationSupportDir());
    EngineTestAssets::populate(context.paths->assetsDir());
    placeBundleAssets(context.paths->assetsDir());
    placeTunnelStandIns(context, _platform->host());

    // The engine extracts its programs from the assets into this folder and starts them there.
    _network = std::make_unique<SandboxNetwork>();
    // Not fatal: the window, the account and the payments can still be used without the demo
    // servers.
    if (!_network->start(_platform->host(), QDir(context.paths->applicationSupportDir()).filePath("xray_bin")))
        Console::print(QStringLiteral("[Sandbox] the demo servers are not reachable; a connect will fail"));

    _backend = std::make_unique<FakeBackend>();
    _backend->installInto(PlatformContext::current());
    SandboxPaymentPage::setBackendPort(QUrl(_backend->origin(0)).port());
    // Set after installInto, so that this factory is the one that remains in the context, and
    // after the network has started, because it needs the network's warm-up address.
    PlatformContext::current().httpClientFactory = std::make_shared<SandboxHttpClientFactory>(
        QList<QSslCertificate>{FakeBackend::caCertificate()}, SandboxHttpClientFactory::warmupHosts(),
        QUrl(_network->warmupOriginUrl()));
    SandboxBackend::Options answers;
    answers.serverHost = QString::fromLatin1(SandboxNetwork::serverHost);
    // The ports exist once the network has started; seeding earlier would list servers without
    // them.
    answers.serverPorts = _network->serverPorts();
    answers.workFolder = QDir(_platform->root()).filePath(QStringLiteral("backend"));
    answers.paidAfter = paidAfterFromEnvironment();
    SandboxBackend::seed(*_backend, answers);
    sealUpdates(_platform->signatureVerifier());
    installReceiptPicker(scripted, QDir(_platform->root()).filePath(QStringLiteral("samples")));
    // The backend must be installed by now, since its origins are the addresses being answered.
    answerBackendAddresses(_platform->hostNameResolver(), _backend->origins());
    if (scripted) {
        // Starts from the current timings, so the other values stay. 86,400,000 ms is 24 hours,
        // longer than a scripted run, while a check made by hand still works at once.
        UpdateService::Timings quiet = UpdateService::instance().timings();
        quiet.initialCheckDelay = Millis(86'400'000);
        UpdateService::instance().setTimings(quiet);
    }
    Console::print(QStringLiteral("[Sandbox] backend on %1; sign in as %2 / %3 (premium) or %4 / %5 (free)")
                       .arg(_backend->origins().join(", "), SandboxBackend::demoEmail, SandboxBackend::demoPassword,
                            SandboxBackend::freeEmail, SandboxBackend::freePassword));
}

// Needs install first, as it reads the platform and the backend without checking that they exist.
StartupEnvironment Sandbox::environment(std::function<void(QuorviaApp&)> shown)
{
    StartupEnvironment environment;
    environment.appData = _platform->root() + QStringLiteral("/AppData/Roaming");
    environment.userProfile = _platform->root();
    environment.localAppData = _platform->root() + QStringLiteral("/AppData/Local");
    environment.processId = QCoreApplication::applicationPid();
    environment.executablePath = QStringLiteral("C:\\Program Files\\Quorvia\\Quorvia.exe");
    environment.lockFolder = PlatformContext::current().paths->applicationSupportDir();
    // Captures this, so the Sandbox must outlive the environment and the client started from it.
    environment.endProcess = [this](int code) { end(code); };
    environment.services.isRunningAsAdministrator = [] { return true; };
    const QString firstDomain = _backend->origin(0);
    // The coroutine reads firstDomain from the closure, which must therefore live until the task
    // has finished. The domain is chosen before the user service initialises, so that its requests
    // already go to the fake backend.
    environment.services.initializeUserService = [firstDomain]() -> QCoro::Task<void> {
        auto gettingDomains = DomainManager::getInstance();
        DomainManager* domains = co_await std::move(gettingDomains);
        auto choosing = domains->setCurrentDomain(firstDomain);
        co_await std::move(choosing);
        auto initializing = UserService::instance().initialize();
        co_await std::move(initializing);
    };
    // Without a callback rootView is left as StartupEnvironment sets it.
    if (shown) {
        environment.rootView = [shown]() {
            auto app = std::make_unique<QuorviaApp>();
            // Queued: the start-up shows the window and sets up the tray and exit path first.
            QMetaObject::invokeMethod(
                app.get(), [app = QPointer<QuorviaApp>(app.get()), shown] {
                    // The guarded pointer is null if the app was destroyed before the queued call
                    // ran. Without a window the callback is not called at all.
                    if (app && app->window())
                        shown(*app);
                },
                Qt::QueuedConnection);
            return app;
        };
    }
    return environment;
}
