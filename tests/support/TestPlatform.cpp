/*
 * Builds the simulated machine of a test process and installs it in two process-wide places, the
 * PlatformContext and the MachineStore. The runner, launcher, file lookup, network interfaces,
 * process identities and machine store share one SimulatedWindows, so they work on the same host
 * state. A caller's option goes into the context as it is; where none was given, a default is
 * made.
 */
#include "support/TestPlatform.h"

#include "base/Clock.h"
#include "platform/posix/KeyFileDataProtector.h"
#include "platform/PlatformContext.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeSignatureVerifier.h"
#include "support/FakeUrlLauncher.h"
#include "support/windows/SimulatedFileLookup.h"
#include "support/windows/SimulatedNetworkInterfaces.h"
#include "support/windows/SimulatedMachineStore.h"
#include "support/windows/SimulatedProcessIdentities.h"

TestPlatform::TestPlatform()
    : _host(std::make_shared<SimulatedWindows>()), _hostNameResolver(std::make_shared<FakeHostNameResolver>())
{
    // The folders themselves are made by their users, as on a fresh machine.
    _paths = std::make_shared<FixedPaths>(FixedPaths::under(_root.path()));
}

TestPlatform::~TestPlatform()
{
    // The machine goes with the platform: a later class without one keeps no run marks.
    MachineStore::install(nullptr);
}

std::unique_ptr<TestPlatform> TestPlatform::install()
{
    return install(Options());
}

std::unique_ptr<TestPlatform> TestPlatform::install(Options options)
{
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<TestPlatform> platform(new TestPlatform);
    PlatformContext context;
    context.commandRunner = platform->_host;
    context.processLauncher = platform->_host;
    context.paths = platform->_paths;
    context.files = std::make_shared<SimulatedFileLookup>(platform->_host);
    context.networkInterfaces = std::make_shared<SimulatedNetworkInterfaces>(platform->_host);
    context.processIdentities = std::make_shared<SimulatedProcessIdentities>(platform->_host);
    context.clock = options.clock ? std::move(options.clock) : std::make_shared<SystemClock>();
    context.dataProtector = options.dataProtector
        ? std::move(options.dataProtector)
        : std::make_shared<KeyFileDataProtector>(platform->root() + "/UserKey/protection.key");
    if (options.signatureVerifier) {
        context.signatureVerifier = std::move(options.signatureVerifier);
    } else {
        // The platform and the context hold the same fake, so what a test sets on it through
        // signatureVerifier() is what the code under test meets.
        platform->_signatureVerifier = std::make_shared<FakeSignatureVerifier>();
        context.signatureVerifier = platform->_signatureVerifier;
    }
    if (options.urlLauncher) {
        context.urlLauncher = std::move(options.urlLauncher);
    } else {
        platform->_urlLauncher = std::make_shared<FakeUrlLauncher>();
        context.urlLauncher = platform->_urlLauncher;
    }
    context.hostNameResolver = platform->_hostNameResolver;
    // The context is moved away here, so every field must be set before this line; the machine
    // store below takes the host from the platform instead.
    PlatformContext::install(std::move(context));
    // Beside the context: the machine store of the simulated host.
    MachineStore::install(std::make_shared<SimulatedMachineStore>(platform->_host));
    return platform;
}
