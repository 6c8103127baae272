#pragma once

#include <QCoroTask>

class FakeBackend;
class SandboxDriver;
class SandboxNetwork;

// The scripted tour for machines without a display: splash, sign-in, main screen, each tab,
// connect, traffic, disconnect, the update dialog, the help tab, share dialog and VPN
// diagnostic screen in English and Chinese, and the exit, one screenshot per step.
// True when the connect, the traffic through the tunnel and the restore after it all worked.
class SandboxTour
{
public:
    static QCoro::Task<bool> run(SandboxDriver& driver, SandboxNetwork& network, FakeBackend& backend);
};
