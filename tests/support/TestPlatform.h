#pragma once

#include "platform/Paths.h"
#include "support/SimulatedWindows.h"

#include <QTemporaryDir>
#include <memory>

class Clock;
class DataProtector;

// The platform of a test process: a SimulatedWindows as command runner and process launcher,
// FixedPaths under a fresh temporary folder, installed as the PlatformContext. One line in
// initTestCase:
//
//     _platform = TestPlatform::install();
//     _platform->host().setAdministrator(false);
//
// The object owns the folder (removed with it) and the host; keep it for the test class's life.
class TestPlatform
{
public:
    struct Options
    {
        std::shared_ptr<Clock> clock;                 // the system clock when empty
        std::shared_ptr<DataProtector> dataProtector; // none when empty
    };

    static std::unique_ptr<TestPlatform> install();
    static std::unique_ptr<TestPlatform> install(Options options);
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    SimulatedWindows& host() { return *_host; }
    std::shared_ptr<SimulatedWindows> hostPointer() const { return _host; }
    const FixedPaths& paths() const { return *_paths; }
    QString root() const { return _root.path(); }

private:
    TestPlatform();

    QTemporaryDir _root;
    std::shared_ptr<SimulatedWindows> _host;
    std::shared_ptr<FixedPaths> _paths;
};
