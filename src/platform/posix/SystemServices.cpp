/*
 * Fills the context with this platform's command runner, data protector and signature verifier.
 * context.paths must be set before the call, because the key file's place is derived from it.
 */
#include "platform/qt/SystemServices.h"

#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/posix/KeyFileDataProtector.h"
#include "platform/posix/RefusingSignatureVerifier.h"
#include "platform/qt/QProcessCommandRunner.h"

void SystemServices::addTo(PlatformContext& context)
{
    context.commandRunner = std::make_shared<QProcessCommandRunner>();
    context.dataProtector = std::make_shared<KeyFileDataProtector>(
        KeyFileDataProtector::defaultKeyFilePath(context.paths->applicationSupportDir()));
    context.signatureVerifier = std::make_shared<RefusingSignatureVerifier>();
}
