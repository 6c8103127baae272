#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class Paths;

// A file of the engine folder that could not be placed or verified.
class EngineFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The engine's files under the application-support folder: extraction from the bundle's
// assets folder, and the check that what is about to be started still is the bundled file.
// The client runs elevated while the user can write these folders, so a file is trusted
// only when its SHA-256 equals the bundled asset's.
class EngineBinaries
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr qint64 minimumGeoFileBytes = 1000000;

    EngineBinaries(std::shared_ptr<Paths> paths, Log log);

    QString binDir() const;     // "xray_bin" under the application-support folder
    QString scriptsDir() const; // "scripts" under the application-support folder

    // The bundled bytes of an asset path such as "assets/xray_bin/xray.exe".
    QByteArray loadAsset(const QString& assetPath) const;

    // Places the asset at destination unless an identical file (same size and SHA-256) is
    // there. Throws EngineFileError when it cannot be placed; a destination that refuses the
    // write is kept only when it is identical to the asset.
    QCoro::Task<void> extract(QString assetPath, QString destination);

    // Before a start: re-extracts the destination when it differs from the asset and throws
    // EngineFileError when it still differs afterwards.
    QCoro::Task<void> ensureIntact(QString assetPath, QString destination);

    // Copies "WinDivert.dll" and "WinDivert64.sys" from the program's folder, when present.
    // Never throws.
    void copyWinDivertFiles(const QString& destinationDir);

    static QByteArray sha256OfFile(const QString& path); // empty when unreadable
    static QByteArray sha256(const QByteArray& bytes);
    static bool isUsableGeoFile(const QString& path);

private:
    QByteArray assetDigest(const QString& assetPath, const QByteArray& bytes);
    QString assetFile(const QString& assetPath) const;

    std::shared_ptr<Paths> _paths;
    Log _log;
    QHash<QString, QByteArray> _assetDigests; // keyed by asset file, size and modification time
};
