#pragma once

#include "services/engine/ElevatedFileWriter.h"
#include "services/engine/EngineFileError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

class FileHold;
class Paths;

// The engine's files under the application-support folder: extraction from the bundle's
// assets folder, and the check that what is about to be started still is the bundled file.
// The client runs elevated while the user can write these folders, so a file is trusted
// only when its SHA-256 equals the bundled asset's, nothing is written through a link, and
// a checked file stays held open until it has been started. Hashing and writing run off
// the event loop.
class EngineBinaries
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr qint64 minimumGeoFileBytes = 1000000;

    EngineBinaries(std::shared_ptr<Paths> paths, Log log);

    QString binDir() const;     // "xray_bin" under the application-support folder
    static QString binDirUnder(const Paths& paths);
    QString scriptsDir() const; // "scripts" under the application-support folder

    // Makes folder a real folder of ours (see ElevatedFileWriter::ensureFolder); throws
    // EngineFileError.
    void prepareFolder(const QString& folder);

    // Places the asset at destination unless an identical file (same size and SHA-256) is
    // there. Throws EngineFileError when it cannot be placed; a destination that refuses the
    // replacement stays only when it is identical to the asset.
    QCoro::Task<void> extract(QString assetPath, QString destination);

    // Before a start: re-extracts the destination when it differs from the asset and throws
    // EngineFileError when it still differs afterwards. Answers the hold on the checked
    // file; keep it until the file has been started.
    QCoro::Task<std::shared_ptr<FileHold>> ensureIntact(QString assetPath, QString destination);

    // Copies "WinDivert.dll" and "WinDivert64.sys" from the program's folder, when present.
    // Never throws.
    void copyWinDivertFiles(const QString& destinationDir);

    // Stands in for the system's replace step (tests: a system that refuses to replace a
    // file, as Windows does for a running program's).
    void setReplaceStep(ElevatedFileWriter::Replace replace) { _writer.setReplace(std::move(replace)); }
    // The writer of our folders, for the files the client makes there itself.
    const ElevatedFileWriter& writer() const { return _writer; }

    static QByteArray sha256OfFile(const QString& path); // empty when unreadable
    static QByteArray sha256(const QByteArray& bytes);
    static bool isUsableGeoFile(const QString& path);

private:
    struct Survey;

    QString assetFile(const QString& assetPath) const;
    QString digestKey(const QString& assetPath) const;
    QCoro::Task<QByteArray> assetDigest(QString assetPath);
    bool logSurvey(const QString& fileName, qint64 existingSize, const Survey& survey);
    void logPlaced(const QString& fileName, const QString& destination, qint64 expected);

    std::shared_ptr<Paths> _paths;
    Log _log;
    ElevatedFileWriter _writer;
    QHash<QString, QByteArray> _assetDigests; // keyed by asset file, size and modification time
};
