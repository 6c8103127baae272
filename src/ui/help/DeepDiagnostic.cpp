/*
 * Searches two folders for preference files and one "Quorvia" folder for record-store files,
 * gathers what it finds in a single JSON map and turns that map into a text report. runDeepScan
 * hands scan to a worker; scan starts from emptyResult and passes the map to scanRoot for each
 * root, then to scanRecordStore. Each stage catches its own exceptions and adds them to "errors",
 * so a stage that fails leaves the other stages' records in place. formatResults works on the map
 * alone and puts "N/A" or an empty text where a member is missing.
 */
#include "ui/help/DeepDiagnostic.h"

#include "platform/UserFolders.h"
#include "base/DateTime.h"
#include "base/OffLoopWork.h"
#include "base/SafeFolder.h"
#include "storage/PreferenceStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtGlobal>
#include <stdexcept>

namespace {

// The record store keeps each box in "<box>.box" beside "<box>.lock".
const QString dataFileSuffix = QStringLiteral(".box");
const QString lockFileSuffix = QStringLiteral(".lock");
// 16 MiB, or 16,777,216 bytes. A larger file is still listed with its size, but as unread.
constexpr qint64 maximumPreferenceFileBytes = 16 * 1024 * 1024;

std::string text(const QString& value)
{
    return JsonUtil::toStd(value);
}

// Converted to local time first, so the report's times compare directly with the computer's clock.
std::string isoTime(const QDateTime& time)
{
    return text(DateTime::fromQDateTime(time.toLocalTime()).toIsoString());
}

// The preference files below root, found by a walk of our own: the folder name is only ever
// a path, never part of a command, whatever characters it holds.
QStringList findPreferenceFiles(const QString& root, Millis timeout)
{
    // Handed back only by a search that finishes: the exception on a timeout discards it, and none
    // of the files found until then are recorded.
    QStringList found;
    const QDeadlineTimer deadline(timeout.count());
    // Without the FollowSymlinks flag the walk does not descend into symbolic links to folders,
    // which keeps it below root and out of link cycles.
    QDirIterator walk(root, {PreferenceStore::fileName()},
                      QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    do {
        // Tested before asking for the next match, so a walk already past its deadline throws even
        // if nothing more would be found. A timeout of 0 ms counts as expired at once and fails
        // the search before its first match.
        if (deadline.hasExpired())
            throw std::runtime_error("the search did not finish within " + std::to_string(timeout.count()) +
                                     " ms");
        if (!walk.hasNext())
            break;
        found.append(QDir::toNativeSeparators(walk.next()));
    } while (true);
    return found;
}

// Judged and read on one handle opened without waiting: the folders searched are the user's,
// so a link, a FIFO or a device may stand at a found name by the time it is read, and what it
// names is never read with the client's rights.
void readContent(const QString& path, Json& record)
{
    const SafeFolder::Read file = SafeFolder::readFileAt(path, maximumPreferenceFileBytes);
    // No bytes means the file was refused or could not be read. The size limit gets its text here,
    // any other reason comes from the reader. The record then has no "isValidJson" member, which
    // the report shows as "N/A".
    if (!file.bytes) {
        record["canRead"] = false;
        record["readError"] = text(file.tooLarge ? QStringLiteral("the file is larger than %1 bytes").arg(maximumPreferenceFileBytes)
                                                 : file.error);
        return;
    }
    const QByteArray& bytes = *file.bytes;
    // Stateless, because the whole file is decoded in one call: a multi-byte character cut off at
    // the end counts as an error instead of being kept for a next block.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when its result is turned into a QString, so this variable must be
    // built before hasError() is asked, although the text is not used again.
    const QString content = utf8.decode(bytes);
    if (utf8.hasError()) {
        record["canRead"] = false;
        record["readError"] = text(QStringLiteral("invalid UTF-8 text"));
        return;
    }
    // Set before parsing: a file with broken JSON is still a readable one. Its fault is told by
    // "isValidJson" and "jsonError", not by "readError".
    record["canRead"] = true;
    const JsonUtil::ParseResult parsed = JsonUtil::parseReporting(bytes.toStdString());
    record["isValidJson"] = parsed.document.has_value();
    if (!parsed.document)
        record["jsonError"] = parsed.error;
}

Json preferenceFileRecord(const QString& path)
{
    const QFileInfo info(path);
    Json record = Json::object();
    record["path"] = text(path);
    // The file may have gone since the walk found it. Its record then ends with "path", "exists"
    // and "isQuorvia", so readers of the map must expect the other members to be missing.
    record["exists"] = info.isFile();
    // Looks at the whole path and minds the case: a file in a folder "Quorvia" counts, one in
    // "quorvia" does not.
    record["isQuorvia"] = path.contains(QStringLiteral("Quorvia"), Qt::CaseSensitive);
    if (!record["exists"].get<bool>())
        return record;
    record["size"] = info.size();
    record["modified"] = isoTime(info.lastModified());
    readContent(path, record);
    return record;
}

// Adds one root's preference files to the shared result. The search is complete before the first
// record is made, so a failed search adds an error and no files, while an exception during the
// records keeps those already added. Catching here lets the caller go on to the next root.
void scanRoot(const QString& root, const DeepDiagnostic::Options& options, Json& result)
{
    try {
        for (const QString& line : findPreferenceFiles(root, options.searchTimeout)) {
            const QString path = line.trimmed();
            if (path.isEmpty())
                continue;
            // Counts the preference files handled, summed over both roots, not the entries walked
            // past. Record-store files are not included.
            result["totalFilesScanned"] = result["totalFilesScanned"].get<qint64>() + 1;
            result["preferenceFiles"].push_back(preferenceFileRecord(path));
        }
    } catch (const std::exception& error) {
        result["errors"].push_back(text(DeepDiagnostic::preferenceStoreName()) + " scan error: " + error.what());
    }
}

// Lists the store's files from their directory entries without opening them, so no content is
// read. Unlike the preference search this walk has no deadline.
void scanRecordStore(const QString& folder, Json& result)
{
    // A missing folder, or anything else at its name, lists nothing.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.nextFileInfo());
        const QString name = info.fileName();
        // Sorted by the end of the name, case-sensitively: "a.box" goes to "recordStoreFiles",
        // "a.lock" to "lockFiles", and "a.box.tmp" is skipped.
        const bool isLock = name.endsWith(lockFileSuffix);
        if (!isLock && !name.endsWith(dataFileSuffix))
            continue;
        Json record = Json::object();
        record["path"] = text(QDir::toNativeSeparators(info.filePath()));
        record["name"] = text(name);
        record["size"] = info.size();
        record["modified"] = isoTime(info.lastModified());
        record["isLockFile"] = isLock;
        result[isLock ? "lockFiles" : "recordStoreFiles"].push_back(std::move(record));
    }
}

// Creates each member the scan steps add to, which they do without checking that it is there. A
// scan that stops early therefore still returns a map with all its lists.
Json emptyResult()
{
    Json result = Json::object();
    result["timestamp"] = isoTime(QDateTime::currentDateTime());
    result["preferenceFiles"] = Json::array();
    result["recordStoreFiles"] = Json::array();
    result["lockFiles"] = Json::array();
    result["totalFilesScanned"] = 0;
    result["scanDurationMs"] = 0;
    result["errors"] = Json::array();
    return result;
}

// Callers pass a null value for a missing member; that, a text or a fraction gives "N/A".
QString number(const Json& value)
{
    return value.is_number_integer() ? QString::number(value.get<qint64>()) : QStringLiteral("N/A");
}

QString field(const Json& record, const char* key)
{
    return record.contains(key) && record[key].is_string() ? JsonUtil::toQString(record[key].get<std::string>())
                                                           : QString();
}

// Returns a reference, not a copy. The empty list is static so that the reference stays valid
// after the call; otherwise it points into results, which must outlive its use.
const Json& list(const Json& results, const char* key)
{
    static const Json empty = Json::array();
    return results.contains(key) && results[key].is_array() ? results[key] : empty;
}

} // namespace

DeepDiagnostic::Options DeepDiagnostic::Options::fromEnvironment()
{
    // The start-up environment's folders, as every other step of the client uses them.
    const UserFolders folders = UserFolders::current();
    // searchTimeout is left at its default of 60,000 ms.
    Options options;
    options.appData = folders.appData;
    options.localAppData = folders.localAppData;
    return options;
}

QString DeepDiagnostic::preferenceStoreName()
{
    return QStringLiteral("Preferences");
}

QString DeepDiagnostic::recordStoreName()
{
    return QStringLiteral("Record Store");
}

QCoro::Task<Json> DeepDiagnostic::runDeepScan()
{
    return runDeepScan(Options::fromEnvironment());
}

QCoro::Task<Json> DeepDiagnostic::runDeepScan(Options options)
{
    // The options move into the closure, so the scan works on its own copy, whatever becomes of
    // the caller's.
    auto work = [options = std::move(options)] { return scan(options); };
    co_return co_await runOffLoop(std::move(work));
}

Json DeepDiagnostic::scan(const Options& options)
{
    Json result = emptyResult();
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        // One known folder is enough to go on. With neither, the map is returned with this error
        // and a duration still at 0.
        if (!options.appData && !options.localAppData) {
            result["errors"].push_back("APPDATA environment variables not found");
            return result;
        }
        // Each root's search starts its own deadline, so with the default timeout the two together
        // may take about two minutes.
        for (const std::optional<QString>& root : {options.appData, options.localAppData})
            if (root)
                scanRoot(*root, options, result);
        // The record store is looked for below appData alone; with just localAppData set, its
        // lists stay empty and no error is added.
        if (options.appData) {
            try {
                scanRecordStore(QDir(*options.appData).filePath(QStringLiteral("Quorvia")), result);
            } catch (const std::exception& error) {
                result["errors"].push_back(text(recordStoreName()) + " scan error: " + error.what());
            }
        }
    } catch (const std::exception& error) {
        result["errors"].push_back(std::string("Deep scan error: ") + error.what());
    }
    result["scanDurationMs"] = stopwatch.elapsed();
    return result;
}

QString DeepDiagnostic::formatResults(const Json& results)
{
    QString out;
    const auto line = [&out](const QString& text) { out += text + '\n'; };
    line(QStringLiteral("=== Deep Diagnostic Scan Results ==="));
    line("Timestamp: " + field(results, "timestamp"));
    line("Scan Duration: " + number(results.value("scanDurationMs", Json())) + "ms");
    line("Total Files Scanned: " + number(results.value("totalFilesScanned", Json())));
    line(QString());

    const Json& preferences = list(results, "preferenceFiles");
    line(preferenceStoreName() + " Files Found: " + QString::number(preferences.size()));
    for (const Json& file : preferences) {
        const bool ours = file.value("isQuorvia", false);
        line((ours ? QStringLiteral("  ✓ Quorvia") : QStringLiteral("    Other")) + ": " + field(file, "path"));
        line("    Size: " + number(file.value("size", Json())) + " bytes");
        // Three outcomes: true, false, or "N/A" for a file whose content was not read or that had
        // gone.
        const Json valid = file.value("isValidJson", Json());
        line("    Valid JSON: " +
             (valid.is_boolean() ? QString(valid.get<bool>() ? "true" : "false") : QStringLiteral("N/A")));
        if (file.contains("jsonError"))
            line("    Error: " + field(file, "jsonError"));
    }
    line(QString());

    const Json& dataFiles = list(results, "recordStoreFiles");
    line(recordStoreName() + " Files Found: " + QString::number(dataFiles.size()));
    for (const Json& file : dataFiles)
        line("  " + field(file, "name") + ": " + number(file.value("size", Json())) + " bytes");
    line(QString());

    const Json& lockFiles = list(results, "lockFiles");
    line("Lock Files Found: " + QString::number(lockFiles.size()));
    for (const Json& file : lockFiles)
        line("  " + field(file, "name") + ": " + number(file.value("size", Json())) + " bytes (modified: " +
             field(file, "modified") + ")");
    line(QString());

    const Json& errors = list(results, "errors");
    // The section is left out when there are no errors, so its heading appears only with at least
    // one entry below it.
    if (!errors.empty()) {
        line("Errors Encountered: " + QString::number(errors.size()));
        for (const Json& error : errors)
            line("  - " + (error.is_string() ? JsonUtil::toQString(error.get<std::string>()) : QString()));
    }
    return out;
}
