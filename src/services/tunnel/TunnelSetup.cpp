/*
 * Puts the tunnel's helper files in place under the application support folder. loadWintun()
 * extracts the driver library into bin, checks it and loads it while the file is held; any failure
 * that leaves no usable library reaches the caller as an exception. extractScripts() replaces the
 * helper scripts in two passes, delete then write, and only logs its failures. Both go through
 * _binaries, which prepares the folders and supplies the writer.
 */
#include "services/tunnel/TunnelSetup.h"

#include "platform/FileHold.h"
#include "platform/Paths.h"
#include "platform/SafeFileSystem.h"
#include "services/engine/RunningCodeHold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {
// One bundled script: its asset path, the name it gets on disk, and whether it goes into the
// scripts folder or, when false, directly into the application support folder.
struct ScriptAsset
{
    const char* asset;
    const char* fileName;
    bool inScriptsFolder;
};

constexpr ScriptAsset scriptAssets[] = {
    {"assets/scripts/get_tun_ip.ps1", "get_tun_ip.ps1", true},
    {"assets/scripts/reset_network.ps1", "reset_network.ps1", true},
    {"assets/scripts/reset_network.bat", "reset_network.bat", true},
    {"assets/fix_vpn_routing.ps1", "fix_vpn_routing.ps1", true},
    {"assets/fix_vpn.bat", "fix_vpn.bat", false},
};

// Asset names carry an "assets/" prefix that assetsDir() already stands for, so its 7 characters
// are cut: "assets/scripts/get_tun_ip.ps1" is looked up as "scripts/get_tun_ip.ps1". A name
// without the prefix is used unchanged.
QString assetFile(const Paths& paths, const QString& asset)
{
    return QDir(paths.assetsDir()).filePath(asset.startsWith(QLatin1String("assets/")) ? asset.mid(7) : asset);
}
} // namespace

// paths and log are copied rather than moved because _binaries is built from them as well.
TunnelSetup::TunnelSetup(std::shared_ptr<Paths> paths, std::shared_ptr<WintunLoader> loader, Log log)
    : _paths(paths), _loader(std::move(loader)), _log(log), _binaries(paths, log)
{
}

QString TunnelSetup::binDir() const
{
    return QDir(_paths->applicationSupportDir()).filePath(QStringLiteral("bin"));
}

QString TunnelSetup::scriptsDir() const
{
    return QDir(_paths->applicationSupportDir()).filePath(QStringLiteral("scripts"));
}

QString TunnelSetup::wintunPath() const
{
    return QDir(binDir()).filePath(QStringLiteral("wintun.dll"));
}

QCoro::Task<WintunBinding> TunnelSetup::loadWintun()
{
    const QString path = wintunPath();
    const QString asset = QString::fromLatin1(wintunAsset);
    _log(QStringLiteral("Extracting wintun.dll to %1").arg(path));
    // A failed extraction is not final: it is logged, and the existence and integrity checks below
    // still run on whatever file is there.
    try {
        _binaries.prepareFolder(binDir());
        co_await _binaries.extract(asset, path);
        _log(QStringLiteral("Successfully extracted wintun.dll"));
    } catch (const std::exception& error) {
        // A verified copy of an earlier start may still serve; the check below decides.
        _log(QStringLiteral("Error extracting wintun.dll: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!QFileInfo::exists(path)) {
        _log(QStringLiteral("CRITICAL ERROR: wintun.dll not found at %1 even after extraction").arg(path));
        throw std::runtime_error(QStringLiteral("wintun.dll not found at %1").arg(path).toStdString());
    }
    // Held open, with every level of its folder, from the check to the load, so nothing can
    // swap the file in between. Once loaded its code is mapped, and the library's own
    // dependencies come from System32 alone, so nothing is read by name from there later.
    RunningCodeHold held;
    held.holdFolder(_binaries.writer().anchor(), binDir());
    held.add(co_await _binaries.ensureIntact(asset, path));
    if (!_loader)
        throw std::runtime_error("wintun.dll cannot be loaded on this system");
    _log(QStringLiteral("Loading wintun.dll from %1").arg(path));
    // held lives until the coroutine ends, so the file stays held throughout this call. Keep the
    // load in the same scope as the hold and after ensureIntact().
    WintunBinding binding = _loader->load(path);
    // The loader reports a failed load through the binding's error text; it becomes an exception
    // here, so a caller only ever receives a bound one.
    if (!binding.isBound())
        throw std::runtime_error(binding.error.toStdString());
    _log(QStringLiteral("wintun.dll loaded successfully"));
    _log(QStringLiteral("All wintun functions loaded successfully"));
    co_return binding;
}

void TunnelSetup::extractScripts()
{
    // The folders are the user's to change: nothing is written, emptied or removed through a
    // link there (the elevated writer's rules).
    const ElevatedFileWriter& writer = _binaries.writer();
    const ElevatedFileWriter::Log log = _log;
    // Without a prepared folder the method stops before the cleaning pass, so it deletes none of
    // the earlier scripts.
    try {
        _binaries.prepareFolder(scriptsDir());
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error during script extraction process: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    _log(QStringLiteral("Cleaning old scripts before extraction..."));
    auto destinationOf = [this](const ScriptAsset& script) {
        const QString folder = script.inScriptsFolder ? scriptsDir() : _paths->applicationSupportDir();
        return QDir(folder).filePath(QString::fromLatin1(script.fileName));
    };
    // All old copies go before any new one is written. A script whose asset then cannot be read
    // ends up absent instead of staying behind in an older form, provided its deletion worked.
    for (const ScriptAsset& script : scriptAssets) {
        const QString destination = destinationOf(script);
        if (SafeFileSystem::inspect(destination).kind == SafeFileSystem::Kind::missing)
            continue;
        // remove() returns the failure text, empty on success. A failed deletion does not stop the
        // run; the write below is still attempted for that script.
        if (const QString failure = writer.remove(destination); failure.isEmpty())
            _log(QStringLiteral("Deleted old script: %1").arg(destination));
        else
            _log(QStringLiteral("Failed to delete old script %1: %2").arg(destination, failure));
    }
    for (const ScriptAsset& script : scriptAssets) {
        const QString asset = QString::fromLatin1(script.asset);
        const QString destination = destinationOf(script);
        _log(QStringLiteral("Extracting %1 to %2...").arg(asset, destination));
        QFile source(assetFile(*_paths, asset));
        // Each script stands alone: one that cannot be read or written is logged and skipped, and
        // the rest are still extracted.
        if (!source.open(QIODevice::ReadOnly)) {
            _log(QStringLiteral("Failed to extract %1: %2").arg(asset, source.errorString()));
            continue;
        }
        try {
            // The copy takes the asset's permissions plus owner read and write, so a read-only
            // asset does not ask for a read-only copy.
            writer.write(destination, source.readAll(),
                         source.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner, log);
        } catch (const std::exception& error) {
            _log(QStringLiteral("Failed to extract %1: %2").arg(asset, QString::fromUtf8(error.what())));
            continue;
        }
        _log(QStringLiteral("Successfully extracted %1.").arg(asset));
    }
}
