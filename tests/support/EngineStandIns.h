#pragma once

#include "support/engines/StandInState.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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

    // What the stand-in with this PID has published, once it has (and, with the filter, once
    // the filter holds); nothing when that takes longer than 5 s.
    static std::optional<StandInState> publishedState(const SimulatedWindows& host, qint64 pid,
                                                      std::function<bool(const StandInState&)> filter = {});
    // The loopback entry of the tun2socks stand-in with this PID: a connection to it is a
    // program's connection through the adapter. 0 when it publishes none.
    static quint16 tun2socksEntry(const SimulatedWindows& host, qint64 pid);
};
