#include "support/TestPlatform.h"

#include "base/Clock.h"
#include "platform/DataProtector.h"
#include "platform/PlatformContext.h"

TestPlatform::TestPlatform()
    : _host(std::make_shared<SimulatedWindows>())
{
    // The folders themselves are made by their users, as on a fresh machine.
    _paths = std::make_shared<FixedPaths>(FixedPaths::under(_root.path()));
}

TestPlatform::~TestPlatform() = default;

std::unique_ptr<TestPlatform> TestPlatform::install()
{
    return install(Options());
}

std::unique_ptr<TestPlatform> TestPlatform::install(Options options)
{
    std::unique_ptr<TestPlatform> platform(new TestPlatform);
    PlatformContext context;
    context.commandRunner = platform->_host;
    context.processLauncher = platform->_host;
    context.paths = platform->_paths;
    context.dataProtector = std::move(options.dataProtector);
    context.clock = options.clock ? std::move(options.clock) : std::make_shared<SystemClock>();
    PlatformContext::install(std::move(context));
    return platform;
}
