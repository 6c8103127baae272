#pragma once

#include "platform/WintunLoader.h"
#include "services/engine/EngineBinaries.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class Paths;

// The tunnel service's set-up: wintun.dll into the "bin" folder of the application-support
// folder and bound from there, and the five network scripts copied beside it (they come with
// the bundle and nothing runs them). The client runs elevated while the user can write that
// folder, so the library is bound only when its SHA-256 equals the bundled one's: a differing
// copy is replaced first, and one that cannot be replaced is refused.
class TunnelSetup
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto wintunAsset = "assets/openvpn_bin/wintun.dll";

    TunnelSetup(std::shared_ptr<Paths> paths, std::shared_ptr<WintunLoader> loader, Log log);

    QString binDir() const;
    QString scriptsDir() const;
    QString wintunPath() const; // _wintunPath

    // Places, verifies and binds the library; throws with the reason on failure.
    QCoro::Task<WintunBinding> loadWintun();
    // _extractScripts: each failure is logged, none raised.
    void extractScripts();

    EngineBinaries& binaries() { return _binaries; }

private:
    std::shared_ptr<Paths> _paths;
    std::shared_ptr<WintunLoader> _loader;
    Log _log;
    EngineBinaries _binaries;
};
