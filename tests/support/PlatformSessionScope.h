#pragma once

#include <memory>

class CommandRunner;
class ProcessLauncher;
class CrashableClientSession;

// While it lives, the platform's commands and starts go through the session: one client
// process on the simulated host. The runner and launcher before it come back when it goes,
// whatever the test left meanwhile.
class PlatformSessionScope
{
public:
    explicit PlatformSessionScope(const std::shared_ptr<CrashableClientSession>& session);
    ~PlatformSessionScope();
    PlatformSessionScope(const PlatformSessionScope&) = delete;
    PlatformSessionScope& operator=(const PlatformSessionScope&) = delete;

private:
    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<ProcessLauncher> _launcher;
};
