#pragma once

#include <QByteArray>
#include <QString>

class FakeBackend;

// The update the sandbox backend announces and its installer under "/downloads/": a small
// file that the sandbox's signature check accepts (signedInstaller, registered with its
// verifier) or one it refuses. Neither is ever run; the sandbox's start seam refuses to.
class SandboxUpdates
{
public:
    enum class Installer { signedByPublisher, withoutSignature };

    static constexpr const char* latestVersion = "1.0.200";

    static QByteArray signedInstaller();
    static QByteArray unsignedInstaller();
    static QString downloadPath(Installer installer);

    // Serves both installers and announces the one given.
    static void install(FakeBackend& backend, Installer offered = Installer::signedByPublisher);
    static void offer(FakeBackend& backend, Installer installer);
};
