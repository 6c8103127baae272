/*
 * Fills the context with the Windows implementations of its services, so that code using the
 * context needs no Windows types. It has to run before those services are used.
 */
#include "platform/qt/SystemServices.h"

#include "BuildConfig.h"
#include "platform/PlatformContext.h"
#include "platform/qt/QProcessCommandRunner.h"
#include "platform/windows/AuthenticodeVerifier.h"
#include "platform/windows/DpapiDataProtector.h"
#include "platform/windows/MachineRegistryStore.h"
#include "platform/windows/SystemToolPath.h"
#include "platform/windows/Win32ProcessIdentities.h"
#include "platform/windows/Win32RegistryReader.h"
#include "platform/windows/WintunLibraryLoader.h"
#include "platform/windows/win32/SystemFolder.h"

void SystemServices::addTo(PlatformContext& context)
{
    const QString systemFolder = QString::fromStdWString(win32::SystemFolder::path());
    context.systemFolder = systemFolder;
    // The resolver is called later, whenever the runner looks up a program, so it holds its own
    // copy of the folder instead of a reference to this function's local.
    context.commandRunner = std::make_shared<QProcessCommandRunner>(
        [systemFolder](const QString& program) { return SystemToolPath::resolve(program, systemFolder); });
    context.dataProtector = std::make_shared<DpapiDataProtector>();
    context.signatureVerifier = std::make_shared<AuthenticodeVerifier>(BuildConfig::installerPublisher);
    context.wintunLoader = std::make_shared<WintunLibraryLoader>();
    context.registryReader = std::make_shared<Win32RegistryReader>();
    context.processIdentities = std::make_shared<Win32ProcessIdentities>();
    // Unlike the others, this store is installed through a static call and is not reached through
    // the context.
    MachineStore::install(std::make_shared<MachineRegistryStore>());
}
