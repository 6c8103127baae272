#include "services/engine/EngineBinaries.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

EngineBinaries::EngineBinaries(std::shared_ptr<Paths> paths, Log log)
    : _paths(std::move(paths)), _log(std::move(log))
{
}

QString EngineBinaries::binDir() const
{
    return QDir(_paths->applicationSupportDir()).filePath("xray_bin");
}

QString EngineBinaries::scriptsDir() const
{
    return QDir(_paths->applicationSupportDir()).filePath("scripts");
}

QString EngineBinaries::assetFile(const QString& assetPath) const
{
    QString relative = assetPath;
    if (relative.startsWith("assets/"))
        relative = relative.mid(7);
    return QDir(_paths->assetsDir()).filePath(relative);
}

QByteArray EngineBinaries::loadAsset(const QString& assetPath) const
{
    QFile file(assetFile(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        throw EngineFileError(QStringLiteral("Asset not found in bundle: %1").arg(assetPath).toStdString());
    return file.readAll();
}

QByteArray EngineBinaries::sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray EngineBinaries::sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

bool EngineBinaries::isUsableGeoFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() >= minimumGeoFileBytes;
}

QByteArray EngineBinaries::assetDigest(const QString& assetPath, const QByteArray& bytes)
{
    const QFileInfo info(assetFile(assetPath));
    const QString key = info.filePath() + '|' + QString::number(info.size()) + '|'
        + QString::number(info.lastModified().toMSecsSinceEpoch());
    auto it = _assetDigests.find(key);
    if (it == _assetDigests.end())
        it = _assetDigests.insert(key, sha256(bytes.isNull() ? loadAsset(assetPath) : bytes));
    return it.value();
}

QCoro::Task<void> EngineBinaries::extract(QString assetPath, QString destination)
{
    const QString fileName = QFileInfo(destination).fileName();
    try {
        const QByteArray bytes = loadAsset(assetPath);
        const QByteArray wanted = assetDigest(assetPath, bytes);
        const QFileInfo existing(destination);
        if (existing.exists()) {
            if (existing.size() == bytes.size() && sha256OfFile(destination) == wanted) {
                _log(QStringLiteral("Skipping %1 extraction (already present, size OK: %2 bytes)")
                         .arg(fileName)
                         .arg(existing.size()));
                co_return;
            }
            if (existing.size() != bytes.size())
                _log(QStringLiteral("Re-extracting %1 (size mismatch: existing=%2, asset=%3)")
                         .arg(fileName)
                         .arg(existing.size())
                         .arg(bytes.size()));
            else
                _log(QStringLiteral("Re-extracting %1 (content mismatch: SHA-256 differs from asset, %2 bytes)")
                         .arg(fileName)
                         .arg(bytes.size()));
        } else {
            _log(QStringLiteral("Extracting %1 from assets (missing on disk)...").arg(fileName));
        }

        _log(QStringLiteral("%1: loaded %2 bytes from assets").arg(fileName).arg(bytes.size()));
        QFile out(destination);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QString reason = out.errorString();
            const qint64 length = QFileInfo(destination).size();
            // A running engine keeps its executable locked; its copy may stay only when it
            // is the bundled file after all.
            if (QFileInfo::exists(destination) && length > 0) {
                if (sha256OfFile(destination) == wanted) {
                    _log(QStringLiteral("WARNING: %1 is locked by another process and could not be refreshed (%2). "
                                        "Continuing with the existing copy (%3 bytes).")
                             .arg(fileName, reason)
                             .arg(length));
                    co_return;
                }
                throw EngineFileError(
                    QStringLiteral("Cannot replace %1: it is locked (%2) and differs from the bundled file")
                        .arg(destination, reason)
                        .toStdString());
            }
            throw EngineFileError(QStringLiteral("Cannot write %1: %2").arg(destination, reason).toStdString());
        }
        const bool written = out.write(bytes) == bytes.size() && out.flush();
        // The placed file keeps the bundled file's permissions (on Linux, its execute bits).
        out.setPermissions(QFileInfo(assetFile(assetPath)).permissions() | QFileDevice::ReadOwner
                           | QFileDevice::WriteOwner);
        const QString writeError = out.errorString();
        out.close();
        if (!written)
            throw EngineFileError(QStringLiteral("Cannot write %1: %2").arg(destination, writeError).toStdString());

        const QFileInfo placed(destination);
        if (!placed.exists()) {
            _log(QStringLiteral("ERROR: %1 was not created after write!").arg(fileName));
            throw EngineFileError(QStringLiteral("Failed to create file: %1").arg(destination).toStdString());
        }
        if (placed.size() == bytes.size())
            _log(QStringLiteral("%1 extracted successfully (%2 bytes)").arg(fileName).arg(placed.size()));
        else
            _log(QStringLiteral("WARNING: %1 size mismatch! Expected %2, got %3")
                     .arg(fileName)
                     .arg(bytes.size())
                     .arg(placed.size()));
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error extracting %1: %2").arg(fileName, QString::fromStdString(error.what())));
        throw;
    }
}

QCoro::Task<void> EngineBinaries::ensureIntact(QString assetPath, QString destination)
{
    const QByteArray wanted = assetDigest(assetPath, {});
    if (sha256OfFile(destination) == wanted)
        co_return;
    _log(QStringLiteral("%1 differs from the bundled file; restoring it before start")
             .arg(QFileInfo(destination).fileName()));
    co_await extract(assetPath, destination);
    if (sha256OfFile(destination) != wanted)
        throw EngineFileError(QStringLiteral("Refusing to start %1: it does not match the bundled file")
                                  .arg(destination)
                                  .toStdString());
}

void EngineBinaries::copyWinDivertFiles(const QString& destinationDir)
{
    if (destinationDir.isEmpty())
        return;
    const QDir programDir(_paths->programDir());
    for (const QString& name : {QStringLiteral("WinDivert.dll"), QStringLiteral("WinDivert64.sys")}) {
        const QString source = programDir.filePath(name);
        if (!QFileInfo::exists(source))
            continue;
        const QString target = QDir(destinationDir).filePath(name);
        QFile::remove(target);
        if (!QFile::copy(source, target)) {
            _log(QStringLiteral("Warning: failed to copy WinDivert files into binDir: cannot copy %1").arg(name));
            return;
        }
    }
}
