#pragma once

#include "SandboxTripwire.h"
#include "app/StartupEnvironment.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class FakeBackend;
class SandboxNetwork;
class QuorviaApp;
class TestPlatform;

// The real client on this machine: a simulated Windows host (with administrator rights) as
// the platform, the fake backend on its three loopback origins seeded with the demo account,
// the stand-in engines as the bundle's engines, and everything under one fresh folder. The
// client starts through the same start-up sequence as the installed program.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();

    // Installs the platform; once, before any client code runs. scripted: the tour or the
    // screenshot tool drives the window, so the periodic update check stays quiet.
    void install(bool scripted = false);
    // The start-up sequence's environment on the simulated host: the first service domain is
    // the fake backend's. shown: called with the root view once its window is up.
    StartupEnvironment environment(std::function<void(QuorviaApp&)> shown = {});

    // Ends the process as the client's own exit does: the log flushed, the scratch folder
    // removed, then at once, so no service winds down after the event loop is gone. Before
    // that it reports what the simulated host answered; a command that reached this machine's
    // own tools instead turns the exit code into 1.
    void end(int exitCode);

    FakeBackend& backend() { return *_backend; }
    SandboxNetwork& network() { return *_network; }
    QString root() const;

private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<SandboxNetwork> _network;
    SandboxTripwire _tripwire;

    int reportSealed(int exitCode) const;
};
