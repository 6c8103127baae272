#pragma once

#include "platform/Paths.h"
#include "support/windows/SimulatedWindows.h"

#include <QTemporaryDir>
#include <memory>

class Clock;
class DataProtector;
class FakeHostNameResolver;
class FakeSignatureVerifier;
class FakeUrlLauncher;
class SignatureVerifier;
class UrlLauncher;

// The platform of a test process: a SimulatedWindows as command runner and process launcher
// (and, over its state, as the file lookup and the network interface list),
// FixedPaths under a fresh temporary folder, a KeyFileDataProtector whose key lies in that
// folder (outside the application folders), the fake signature verifier and URL launcher and
// a scripted system resolver (no DNS-over-HTTPS resolvers), installed as the PlatformContext. One line in initTestCase:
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
        // Each left empty gets the default named above (the system clock for the clock).
        std::shared_ptr<Clock> clock;
        std::shared_ptr<DataProtector> dataProtector;
        std::shared_ptr<SignatureVerifier> signatureVerifier;
        std::shared_ptr<UrlLauncher> urlLauncher;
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
    // The defaults; nothing when Options replaced them.
    FakeSignatureVerifier* signatureVerifier() const { return _signatureVerifier.get(); }
    FakeUrlLauncher* urlLauncher() const { return _urlLauncher.get(); }
    // The system resolver: unknown names fail, so nothing asks a real one.
    FakeHostNameResolver& hostNameResolver() const { return *_hostNameResolver; }

private:
    TestPlatform();

    QTemporaryDir _root;
    std::shared_ptr<SimulatedWindows> _host;
    std::shared_ptr<FixedPaths> _paths;
    std::shared_ptr<FakeSignatureVerifier> _signatureVerifier;
    std::shared_ptr<FakeUrlLauncher> _urlLauncher;
    std::shared_ptr<FakeHostNameResolver> _hostNameResolver;
};
