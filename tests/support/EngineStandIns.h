#pragma once

#include <QString>
#include <QStringList>

class SimulatedWindows;
class TestPlatform;

// The connection engine over the stand-in engines on a test platform's simulated host: the
// bundle laid out with the stand-ins, the local proxy ports from this process's own port
// blocks, administrator rights, the engine initialised, and every start of an engine image
// run as the stand-in program. Call once per test process, after the platform is installed.
class EngineStandIns
{
public:
    static const QStringList images; // "xray.exe", "hysteria.exe", "tun2socks.exe"

    static void install(TestPlatform& platform);

    // The engine images that run on the host now.
    static QStringList running(const SimulatedWindows& host);
};
