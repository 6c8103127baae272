/*
 * Puts the bundled engine files into the application support folder and checks by SHA-256 that
 * they match the bundle. extract prepares the destination, compares it with the asset off the
 * event loop and places new bytes only when they differ. ensureIntact hashes the destination while
 * holding it open, runs extract once on a mismatch and hands the hold to its caller. Both use the
 * digest cache _assetDigests, which the off-loop functions never touch: they work on captured
 * copies. Extraction failures are logged and rethrown, while a failed WinDivert copy is only
 * logged.
 */
#include "services/engine/EngineBinaries.h"

#include "platform/FileHold.h"
#include "platform/Paths.h"
#include "base/OffLoopWork.h"
#include "platform/SafeFileSystem.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {
// 1,048,576 bytes per read, so a large engine file is hashed without being loaded whole.
constexpr qint64 hashChunkBytes = 1 << 20;

QByteArray readAssetFile(const QString& file, const QString& assetPath)
{
    QFile asset(file);
    if (!asset.open(QIODevice::ReadOnly))
        throw EngineFileError(QStringLiteral("Asset not found in bundle: %1").arg(assetPath).toStdString());
    return asset.readAll();
}

// Empty when rewinding or reading fails. A real SHA-256 digest has 32 bytes, so an empty one never
// equals the digest of an asset.
QByteArray sha256Of(FileHold& hold)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(hashChunkBytes, Qt::Uninitialized);
    if (!hold.rewind())
        return {};
    qint64 got = 0;
    // Only the bytes just read are hashed, since the last chunk seldom fills the buffer: with full
    // reads, 2,500,000 bytes make two whole chunks and one of 402,848.
    while ((got = hold.read(buffer.data(), buffer.size())) > 0)
        hash.addData(QByteArrayView(buffer.constData(), got));
    // A read that fails midway gives no digest at all, not the digest of a part.
    return got < 0 ? QByteArray() : hash.result();
}

// The file held open (a link is refused, never read through) and the digest of what is held.
struct HeldDigest
{
    std::shared_ptr<FileHold> hold;
    // Empty when the file could not be held or read; callers then see a mismatch.
    QByteArray digest;
};

HeldDigest holdAndHash(const QString& path)
{
    HeldDigest held;
    held.hold = FileHold::open(path);
    if (held.hold)
        held.digest = sha256Of(*held.hold);
    return held;
}
} // namespace

// What an extraction found, worked out off the event loop.
struct EngineBinaries::Survey
{
    QByteArray bytes;
    QByteArray digest;
    bool identical = false; // the destination already holds exactly these bytes
};

// _writer is built from _paths, because the argument has been moved from by then. Members are
// initialised in declaration order, so _paths must be declared before _writer.
EngineBinaries::EngineBinaries(std::shared_ptr<Paths> paths, Log log)
    : _paths(std::move(paths)), _log(std::move(log)), _writer(_paths->applicationSupportDir(), _paths->userProfileDir())
{
}

QString EngineBinaries::binDir() const
{
    return binDirUnder(*_paths);
}

QString EngineBinaries::binDirUnder(const Paths& paths)
{
    return QDir(paths.applicationSupportDir()).filePath("xray_bin");
}

QString EngineBinaries::scriptsDir() const
{
    return QDir(_paths->applicationSupportDir()).filePath("scripts");
}

QString EngineBinaries::assetFile(const QString& assetPath) const
{
    QString relative = assetPath;
    // The prefix is 7 characters long: "assets/geo.dat" becomes "geo.dat" under the assets folder,
    // and a path without it is used as it stands.
    if (relative.startsWith("assets/"))
        relative = relative.mid(7);
    return QDir(_paths->assetsDir()).filePath(relative);
}

QByteArray EngineBinaries::sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Empty means the file could not be opened or read; an empty file still has a 32-byte digest.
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
    // A size that cannot be read counts as unusable. Only the size is judged, not the content.
    const std::optional<qint64> size = SafeFileSystem::fileSize(path);
    return size && *size >= minimumGeoFileBytes;
}

QString EngineBinaries::digestKey(const QString& assetPath) const
{
    // Size and modification time are part of the key, so an asset that changes in either is hashed
    // again and not answered from the cache.
    const QFileInfo info(assetFile(assetPath));
    return info.filePath() + '|' + QString::number(info.size()) + '|'
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

QCoro::Task<QByteArray> EngineBinaries::assetDigest(QString assetPath)
{
    const QString key = digestKey(assetPath);
    if (const auto it = _assetDigests.constFind(key); it != _assetDigests.constEnd())
        co_return it.value();
    const QString file = assetFile(assetPath);
    // Captures copies and not the object, because it runs away from the event loop.
    auto hashAsset = [file, assetPath] {
        const QByteArray hashed = sha256OfFile(file);
        if (hashed.isEmpty())
            throw EngineFileError(QStringLiteral("Asset not found in bundle: %1").arg(assetPath).toStdString());
        return hashed;
    };
    const QByteArray digest = co_await runOffLoop(std::move(hashAsset));
    // Reached only when hashing succeeded; a failure throws above and is tried again on the next
    // call.
    _assetDigests.insert(key, digest);
    co_return digest;
}

void EngineBinaries::prepareFolder(const QString& folder)
{
    _writer.ensureFolder(folder, _log);
}

QCoro::Task<void> EngineBinaries::extract(QString assetPath, QString destination)
{
    const QString fileName = QFileInfo(destination).fileName();
    try {
        // The folder must be real before the destination in it is looked at, and clearing comes
        // before the survey so that no link is left there to be compared.
        _writer.ensureFolder(QFileInfo(destination).absolutePath(), _log);
        const SafeFileSystem::Entry existing = _writer.clearDestination(destination, _log);
        // -1 equals no byte count, so a missing destination is never taken as identical, not even
        // to an empty asset.
        const qint64 existingSize = existing.kind == SafeFileSystem::Kind::missing ? -1 : existing.size;
        const QString key = digestKey(assetPath);
        // The cache is read here, before the work leaves the event loop, and the result travels as
        // a copy.
        const std::optional<QByteArray> known =
            _assetDigests.contains(key) ? std::optional<QByteArray>(_assetDigests.value(key)) : std::nullopt;
        const QString file = assetFile(assetPath);
        auto surveyFiles = [file, assetPath, destination, existingSize, known] {
            Survey found;
            found.bytes = readAssetFile(file, assetPath);
            found.digest = known.value_or(sha256(found.bytes));
            // The size test comes first and spares hashing a file that must differ anyway. The
            // hold is a temporary, released at the end of this expression, so it does not stand in
            // the way of the replacement below.
            found.identical = existingSize == found.bytes.size() && holdAndHash(destination).digest == found.digest;
            return found;
        };
        const Survey survey = co_await runOffLoop(std::move(surveyFiles));
        _assetDigests.insert(key, survey.digest);
        // An identical file is left untouched, so a file in use causes no failure when there is
        // nothing to change.
        if (logSurvey(fileName, existingSize, survey))
            co_return;

        _log(QStringLiteral("%1: loaded %2 bytes from assets").arg(fileName).arg(survey.bytes.size()));
        // The placed file keeps the bundled file's permissions (on Linux, its execute bits).
        const QFileDevice::Permissions permissions =
            QFileInfo(file).permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // QByteArray shares its data until written to, so this copy and the captured one do not
        // duplicate the engine's bytes.
        const QByteArray bytes = survey.bytes;
        // The replace step and the anchor are taken from the writer now, so the function needs
        // neither this object nor its writer while it runs.
        auto place = [destination, bytes, permissions, replace = _writer.replaceStep(), anchor = _writer.anchor()] {
            return ElevatedFileWriter::placeFresh(destination, bytes, permissions, replace, anchor);
        };
        const QString failure = co_await runOffLoop(std::move(place));
        if (!failure.isEmpty()) {
            // Looks again to choose the message: a non-empty file still there is an old one that
            // could not be replaced, while a missing or empty one means the write itself failed.
            const SafeFileSystem::Entry kept = SafeFileSystem::inspect(destination);
            // A running engine's file cannot be replaced on Windows; an identical one was
            // kept above already, so what stays there now differs and must not be started.
            if (kept.kind == SafeFileSystem::Kind::file && kept.size > 0)
                throw EngineFileError(QStringLiteral("Cannot replace %1: it is locked (%2) and differs from the bundled file")
                                          .arg(destination, failure)
                                          .toStdString());
            throw EngineFileError(QStringLiteral("Cannot write %1: %2").arg(destination, failure).toStdString());
        }
        logPlaced(fileName, destination, survey.bytes.size());
    } catch (const std::exception& error) {
        // Logged here with the file's name, then rethrown unchanged, so the caller still gets the
        // original exception type.
        _log(QStringLiteral("Error extracting %1: %2").arg(fileName, QString::fromStdString(error.what())));
        throw;
    }
}

// Logs what the survey found; true when the file is already in place.
bool EngineBinaries::logSurvey(const QString& fileName, qint64 existingSize, const Survey& survey)
{
    const qint64 size = survey.bytes.size();
    if (survey.identical) {
        _log(QStringLiteral("Skipping %1 extraction (already present, size OK: %2 bytes)").arg(fileName).arg(size));
        return true;
    }
    // Tested before the sizes are compared: -1 differs from every size and would be logged as a
    // size mismatch.
    if (existingSize < 0)
        _log(QStringLiteral("Extracting %1 from assets (missing on disk)...").arg(fileName));
    else if (existingSize != size)
        _log(QStringLiteral("Re-extracting %1 (size mismatch: existing=%2, asset=%3)")
                 .arg(fileName)
                 .arg(existingSize)
                 .arg(size));
    else
        _log(QStringLiteral("Re-extracting %1 (content mismatch: SHA-256 differs from asset, %2 bytes)")
                 .arg(fileName)
                 .arg(size));
    return false;
}

void EngineBinaries::logPlaced(const QString& fileName, const QString& destination, qint64 expected)
{
    // Judges by what is on disk after the move, not by the success placeFresh reported.
    const SafeFileSystem::Entry placed = SafeFileSystem::inspect(destination);
    if (placed.kind != SafeFileSystem::Kind::file) {
        _log(QStringLiteral("ERROR: %1 was not created after write!").arg(fileName));
        throw EngineFileError(QStringLiteral("Failed to create file: %1").arg(destination).toStdString());
    }
    // A wrong size is only a warning at this point; ensureIntact compares the full digest
    // afterwards and refuses the file.
    if (placed.size == expected)
        _log(QStringLiteral("%1 extracted successfully (%2 bytes)").arg(fileName).arg(placed.size));
    else
        _log(QStringLiteral("WARNING: %1 size mismatch! Expected %2, got %3").arg(fileName).arg(expected).arg(placed.size));
}

// The caller gets the hold on which the digest was computed, not a path to open again, so what was
// checked is what is held.
QCoro::Task<std::shared_ptr<FileHold>> EngineBinaries::ensureIntact(QString assetPath, QString destination)
{
    const QByteArray wanted = co_await assetDigest(assetPath);
    // Kept as a named function and passed by copy, because the same check runs again after the
    // restore.
    auto holdDestination = [destination] { return holdAndHash(destination); };
    HeldDigest held = co_await runOffLoop(holdDestination);
    // A file that is missing or cannot be held gives a null hold and takes the restore path too.
    if (held.hold && held.digest == wanted)
        co_return held.hold;
    _log(QStringLiteral("%1 differs from the bundled file; restoring it before start")
             .arg(QFileInfo(destination).fileName()));
    held.hold.reset(); // our own hold would keep the file from being replaced
    co_await extract(assetPath, destination);
    // extract's success is not enough: the file now on disk is held and hashed anew. There is one
    // restore and no loop, so a second mismatch ends in the exception.
    held = co_await runOffLoop(holdDestination);
    if (!held.hold || held.digest != wanted)
        throw EngineFileError(QStringLiteral("Refusing to start %1: it does not match the bundled file")
                                  .arg(destination)
                                  .toStdString());
    co_return held.hold;
}

// A best-effort copy on the calling thread: std::exceptions from the copy steps become a warning.
// Both files go to one folder because WinDivert.dll loads the driver WinDivert64.sys.
void EngineBinaries::copyWinDivertFiles(const QString& destinationDir)
{
    if (destinationDir.isEmpty())
        return;
    const QDir programDir(_paths->programDir());
    for (const QString& name : {QStringLiteral("WinDivert.dll"), QStringLiteral("WinDivert64.sys")}) {
        QFile source(programDir.filePath(name));
        // A file that does not stand beside the program is skipped without a warning.
        if (!source.exists())
            continue;
        const QString target = QDir(destinationDir).filePath(name);
        QString failure;
        try {
            _writer.ensureFolder(destinationDir, _log);
            _writer.clearDestination(target, _log);
            if (!source.open(QIODevice::ReadOnly))
                failure = source.errorString();
            else
                failure = ElevatedFileWriter::placeFresh(target, source.readAll(), source.permissions(),
                                                         _writer.replaceStep(), _writer.anchor());
        } catch (const std::exception& error) {
            // A refusal by the writer is treated like a failed read or write, so it does not reach
            // the caller.
            failure = QString::fromStdString(error.what());
        }
        if (!failure.isEmpty()) {
            _log(QStringLiteral("Warning: failed to copy WinDivert files into binDir: cannot copy %1").arg(name));
            // The first failure ends the copy: if the DLL cannot be placed, the driver is not
            // tried.
            return;
        }
    }
}
