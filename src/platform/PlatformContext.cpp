#include "platform/PlatformContext.h"

#include "base/Clock.h"

namespace {
std::unique_ptr<PlatformContext>& slot()
{
    static std::unique_ptr<PlatformContext> installed;
    return installed;
}
} // namespace

void PlatformContext::install(PlatformContext context)
{
    slot() = std::make_unique<PlatformContext>(std::move(context));
    Clock::install(slot()->clock.get());
}

PlatformContext& PlatformContext::current()
{
    if (!slot())
        install(makeReal());
    return *slot();
}

bool PlatformContext::isInstalled()
{
    return slot() != nullptr;
}
