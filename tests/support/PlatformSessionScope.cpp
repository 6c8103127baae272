/*
 * Puts the session in as both command runner and process launcher of the current PlatformContext;
 * the previous pair is saved before the swap, for the destructor to restore.
 */
#include "support/PlatformSessionScope.h"

#include "platform/PlatformContext.h"
#include "support/CrashableClientSession.h"

PlatformSessionScope::PlatformSessionScope(const std::shared_ptr<CrashableClientSession>& session)
    : _runner(PlatformContext::current().commandRunner), _launcher(PlatformContext::current().processLauncher)
{
    PlatformContext::current().commandRunner = session;
    PlatformContext::current().processLauncher = session;
}

PlatformSessionScope::~PlatformSessionScope()
{
    PlatformContext::current().commandRunner = _runner;
    PlatformContext::current().processLauncher = _launcher;
}
