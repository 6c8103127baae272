#include "support/EngineStandIns.h"

#include "platform/AdministratorState.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/V2RayService.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"

#include <QDir>
#include <QTest>

const QStringList EngineStandIns::images{QStringLiteral("xray.exe"), QStringLiteral("hysteria.exe"),
                                         QStringLiteral("tun2socks.exe")};

// The order matters: the assets must be in place before initialize() extracts them, and the ports
// and administrator state are set before the engine first runs. The images are mapped last, to the
// extracted copies.
void EngineStandIns::install(TestPlatform& platform)
{
    EngineTestAssets::populate(platform.paths().assetsDir());
    // The engine's default ports would collide with another test run on this machine.
    LocalPortSet::current().setDefaults(TestPorts::reservePortSet());
    AdministratorState::set(true);
    runTask(V2RayService::instance().initialize(), 60000);
    // The engine starts the copies it extracted into its own folder.
    const QDir binDir(QDir(platform.paths().applicationSupportDir()).filePath(QStringLiteral("xray_bin")));
    for (const QString& image : images)
        platform.host().useRealProgram(image, binDir.filePath(image));
}

QStringList EngineStandIns::running(const SimulatedWindows& host)
{
    QStringList running;
    for (const QString& image : images)
        if (host.isRunning(image))
            running << image;
    return running;
}

// Polls through qWaitFor, which keeps the event loop turning. An empty filter accepts the first
// state found.
std::optional<StandInState> EngineStandIns::publishedState(const SimulatedWindows& host, qint64 pid,
                                                           std::function<bool(const StandInState&)> filter)
{
    std::optional<StandInState> state;
    const bool published = QTest::qWaitFor([&] {
        state = host.standInState(pid);
        return state && (!filter || filter(*state));
    }, 5000);
    // After a timeout, state may still hold one the filter refused, so it is not returned.
    return published ? state : std::nullopt;
}

// Waits for a port other than 0, so a state published before the entry is open does not end the
// wait.
quint16 EngineStandIns::tun2socksEntry(const SimulatedWindows& host, qint64 pid)
{
    const std::optional<StandInState> state =
        publishedState(host, pid, [](const StandInState& published) { return published.entryPort != 0; });
    return state ? state->entryPort : 0;
}
