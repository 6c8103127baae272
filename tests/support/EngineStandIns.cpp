#include "support/EngineStandIns.h"

#include "platform/AdministratorState.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/V2RayService.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"

#include <QDir>

const QStringList EngineStandIns::images{QStringLiteral("xray.exe"), QStringLiteral("hysteria.exe"),
                                         QStringLiteral("tun2socks.exe")};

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
