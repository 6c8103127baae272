#include "services/update/UpdateService.h"

#include "services/update/InstallFailure.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/SafeFile.h"
#include "base/SafeFolder.h"
#include "platform/AdministratorState.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/ProcessLauncher.h"
#include "platform/ReplyWait.h"
#include "platform/SafeFileSystem.h"
#include "platform/SignatureVerifier.h"
#include "base/ExitCleanupHook.h"
#include "logging/LogWriter.h"
#include "services/backend/HttpExchange.h"
#include "storage/PreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

void log(const QString& message)
{
    Console::log("UpdateService", message);
}

const char* checkPath = "/quorviaadmin/admin/api/app-update/check";

QString describeHeaders(const HttpHeaders& headers)
{
    QStringList parts;
    for (const auto& [name, value] : headers) {
        const bool secret = name.compare("Authorization", Qt::CaseInsensitive) == 0;
        parts.append(QString::fromLatin1(name) + ": " + (secret ? QString("<hidden>") : QString::fromUtf8(value)));
    }
    return '{' + parts.join(", ") + '}';
}

QString shortened(const QString& body)
{
    return body.size() > 500 ? body.left(500) + "..." : body;
}

// Through the platform's launcher, as every process the client starts.
QString startDetachedDefault(const QString& program)
{
    LaunchRequest request;
    request.program = program;
    request.workingDirectory = QFileInfo(program).absolutePath();
    return PlatformContext::current().processLauncher->startDetached(request);
}

// The session token as the auth state stores it (protected; a plain value of an earlier
// version is still read).
QCoro::Task<std::optional<QString>> readStoredToken()
{
    co_return PreferenceStore::instance().getProtectedString("user_token");
}

bool hasStatus(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

std::string idleFailure(Millis idle)
{
    return "no data from the download server for " + std::to_string(idle.count()) + " ms";
}

std::string tooLarge(qint64 limit)
{
    return "the download is larger than the " + std::to_string(limit) + " bytes it may have";
}

// The size the update record announces: its "file_size" when that is a whole number of bytes.
std::optional<qint64> recordedSize(const UpdateInfo& info)
{
    if (!info.fileSize)
        return std::nullopt;
    bool ok = false;
    const qint64 size = info.fileSize->toLongLong(&ok);
    if (!ok || size < 1)
        return std::nullopt;
    return size;
}

[[noreturn]] void exitProcessDefault(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

UpdateService* UpdateService::_instance = nullptr;

UpdateService& UpdateService::instance()
{
    if (!_instance)
        _instance = new UpdateService();
    return *_instance;
}

UpdateService::UpdateService()
{
    _seams.startDetached = startDetachedDefault;
    _seams.exitProcess = exitProcessDefault;
    _tokenReader = readStoredToken;
}

// ---- the check -------------------------------------------------------------------------

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdate(bool isManualCheck)
{
    log(QString("checkForUpdate() called, isManualCheck: ") + (isManualCheck ? "true" : "false"));
    if (_isChecking) {
        log("Update check already in progress, skipping");
        // A copy: GCC 12 moves from a member named in co_return, which would empty it.
        std::optional<UpdateInfo> lastResult = _availableUpdate;
        co_return lastResult;
    }
    _isChecking = true;
    std::optional<UpdateInfo> result;
    try {
        result = co_await _runCheck(isManualCheck);
    } catch (const std::exception& error) {
        log(QString("Error checking for updates: ") + error.what());
    } catch (...) {
        log("Error checking for updates: unknown error");
    }
    _isChecking = false;
    co_return result;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::_runCheck(bool isManualCheck)
{
    const QString version = _currentVersion();
    log("Checking for updates. Current version: " + version);

    const std::optional<QString> token = co_await _readToken();
    log("Got token: " + (token ? QString("yes (%1 chars)").arg(token->size()) : QString("null")));

    HttpHeaders headers{{"Current-Version", version.toUtf8()}, {"Platform", "windows"}};
    if (token)
        headers.append({"Authorization", "Bearer " + token->toUtf8()});
    log("Request headers: " + describeHeaders(headers));

    const QUrl url(HttpExchange::firstDomain() + checkPath);
    auto client = HttpExchange::newClient();
    const HttpAnswer answer = co_await HttpExchange::send(*client, "GET", url, headers, std::nullopt, _timings.checkTimeout);
    const QString body = HttpExchange::bodyText(answer.body);
    log(QString("HTTP Response status: %1").arg(answer.status));
    log("HTTP Response body: " + shortened(body));

    if (answer.status != 200) {
        log(QString("Update check failed with status %1").arg(answer.status));
        co_return std::nullopt;
    }
    const std::optional<Json> json = JsonUtil::parse(answer.body, JsonUtil::answerLimits);
    if (!json || !json->is_object())
        throw std::invalid_argument("the update answer is not a JSON object");
    const auto success = JsonUtil::readBoolean(*json, "success");
    if (!success.ok() || !success.value) {
        log("API returned success=false");
        co_return std::nullopt;
    }
    const UpdateInfo info = UpdateInfo::fromJson(*json);
    log(QString("UpdateInfo created: updateAvailable=%1, latestVersion=%2")
            .arg(info.updateAvailable ? "true" : "false", info.latestVersion));
    if (info.updateAvailable) {
        log("Update available - " + info.latestVersion);
        _availableUpdate = info;
        if (!_disposed) // a disposed service has closed its stream
            emit updateAvailableStream(info);
        co_return info;
    }
    log("App is up to date");
    if (isManualCheck)
        co_return UpdateInfo::noUpdate(version);
    co_return std::nullopt;
}

QString UpdateService::_currentVersion() const
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QString(fallbackVersion) : version;
}

QCoro::Task<std::optional<QString>> UpdateService::_readToken()
{
    if (!_tokenReader)
        co_return std::nullopt;
    try {
        const auto read = co_await Async::withTimeout(_tokenReader(), _timings.preferencesBound);
        if (!read)
            throw std::runtime_error("the preferences did not open in time");
        co_return *read;
    } catch (const std::exception& error) {
        log(QString("Error getting shared prefs: ") + error.what());
    }
    co_return std::nullopt;
}

// ---- the schedule ----------------------------------------------------------------------

void UpdateService::startPeriodicCheck()
{
    if (_periodicStarted) {
        Console::print("UpdateService: Already initialized, skipping");
        return;
    }
    stopPeriodicCheck();
    _periodicStarted = true;

    auto runScheduled = [this](const char* failurePrefix) {
        Async::fireAndForget([](UpdateService* self, const char* prefix) -> QCoro::Task<void> {
            try {
                co_await self->checkForUpdate(false);
            } catch (const std::exception& error) {
                Console::print(QString(prefix) + error.what());
            }
        }(this, failurePrefix));
    };

    _initialTimer = new QTimer(this);
    _initialTimer->setSingleShot(true);
    _initialTimer->setInterval(_timings.initialCheckDelay);
    connect(_initialTimer, &QTimer::timeout, this, [this, runScheduled] {
        _initialTimer->deleteLater();
        if (_periodicTimer)
            runScheduled("UpdateService: Initial check error: ");
    });
    _initialTimer->start();

    _periodicTimer = new QTimer(this);
    _periodicTimer->setInterval(_timings.periodicInterval);
    connect(_periodicTimer, &QTimer::timeout, this, [runScheduled] { runScheduled("UpdateService: Periodic check error: "); });
    _periodicTimer->start();

    Console::print("UpdateService: Periodic update checks started (first check in 5s)");
}

void UpdateService::stopPeriodicCheck()
{
    if (_periodicTimer) {
        _periodicTimer->stop();
        _periodicTimer->deleteLater();
    }
    _periodicTimer = nullptr;
    if (_initialTimer) {
        _initialTimer->stop();
        _initialTimer->deleteLater();
    }
    _initialTimer = nullptr;
    _periodicStarted = false;
    Console::print("UpdateService: Periodic update checks stopped");
}

void UpdateService::dispose()
{
    stopPeriodicCheck();
    _disposed = true;
}

// ---- the download ----------------------------------------------------------------------

std::optional<QString> UpdateService::installerFileName(const QString& latestVersion)
{
    static const QString forbidden = QStringLiteral("/\\<>:\"|?*");
    for (const QChar c : latestVersion) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            return std::nullopt;
    }
    return "Quorvia_" + latestVersion + "_setup.exe";
}

namespace {
// The installer starts elevated from this folder, and a program of the user put there beside
// it (a library it loads) would run with those rights: an elevated client's folder is changed
// by an elevated process alone, the user reading.
SafeFolder::Rights privateFolderRights()
{
    return AdministratorState::hasAdministratorRights() ? SafeFolder::Rights::elevatedOnly : SafeFolder::Rights::ownerOnly;
}
} // namespace

std::optional<QString> UpdateService::_createPrivateFolder() const
{
    // The temporary folder is the user's: it is held, and our folder made inside it by the
    // file layer with its rights from the moment it exists (on Windows a protected DACL), so
    // no program but ours can put or swap a file in it.
    const QString temporary = PlatformContext::current().paths->temporaryDir();
    const SafeFolder::Opened held = SafeFolder::open(temporary, SafeFolder::Missing::create);
    if (!held.folder) {
        log("Cannot hold the temporary folder: " + held.error);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QString("Quorvia_update_%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        QString error;
        if (!held.folder->createFolder(name, privateFolderRights(), &error))
            continue;
        const QString folder = held.folder->filePath(name);
        _privateFolders.insert(QFileInfo(folder).canonicalFilePath());
        return folder;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateService::downloadUpdate(UpdateInfo info, std::function<void(double)> onProgress)
{
    try {
        co_return co_await _runDownload(std::move(info), std::move(onProgress));
    } catch (const std::exception& error) {
        log(QString("Error downloading update: ") + error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateService::_runDownload(UpdateInfo info, std::function<void(double)> onProgress)
{
    log("Downloading update from " + info.updateUrl);
    auto client = HttpExchange::newClient();
    QNetworkRequest request = HttpExchange::request(QUrl(info.updateUrl));
    // No token goes with the download, so it may follow a redirect to another host (a
    // download mirror), though never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(client->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    co_await _awaitHead(*reply);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpTransportError(reply->errorString().toStdString());
    if (status.toInt() != 200) {
        log(QString("Download failed with status %1").arg(status.toInt()));
        co_return std::nullopt;
    }

    const std::optional<QString> fileName = installerFileName(info.latestVersion);
    if (!fileName) {
        log("Refusing a version that is not a plain file name part: " + info.latestVersion);
        co_return std::nullopt;
    }
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 total = lengthHeader.isValid() ? lengthHeader.toLongLong() : 0;
    const qint64 limit = _sizeLimit(info, total);
    if (total > limit) {
        reply->abort();
        throw std::runtime_error(tooLarge(limit) + ": the answer announces " + std::to_string(total) + " bytes");
    }

    const std::optional<QString> folder = _createPrivateFolder();
    if (!folder)
        throw InstallFailure(InstallFailure::Kind::notCopied, QStringLiteral("cannot create a private folder for the installer"));
    const QString path = QDir(*folder).filePath(*fileName);
    log("Saving to: " + path);
    // The temporary folder is the user's: the private folder is held from the profile folder
    // down and the installer written into it as held, never through a link put on the way.
    SafeFolder::Opened held = SafeFolder::open(*folder, SafeFolder::Missing::refuse);
    if (QString why; held.folder && !held.folder->hasRights(privateFolderRights(), &why)) {
        held.folder.reset();
        held.error = "the private folder is not ours alone: " + why;
    }
    if (held.folder && held.folder->inspect(*fileName).kind != SafeFolder::Kind::missing) {
        log("Deleting existing file...");
        held.folder->remove(*fileName);
    }
    log(QString("Content length: %1 bytes").arg(total));

    SafeFolder::OpenedFile sink;
    if (held.folder)
        sink = held.folder->openFile(*fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!sink.file) {
        const std::string why = (held.folder ? sink.error : held.error).toStdString();
        _discardDownload(path);
        throw std::runtime_error("cannot create " + path.toStdString() + ": " + why);
    }
    try {
        co_await _receiveInto(*sink.file, *reply, total, limit, std::move(onProgress));
    } catch (...) {
        // A cut-off installer is of no use to anyone: nothing of it stays to be started later.
        sink.file.reset();
        _discardDownload(path);
        throw;
    }

    log("Download complete, flushing and closing file...");
    sink.file->flush();
    sink.file.reset();
    co_await Async::sleep(_timings.fileSettleDelay);
    // Looked at through its folder as held, never through a link put at the name.
    const SafeFileSystem::Entry saved = SafeFileSystem::inspect(path);
    if (saved.kind != SafeFileSystem::Kind::file) {
        log("ERROR: File does not exist after download");
        co_return std::nullopt;
    }
    if (saved.size == 0) {
        log("ERROR: Downloaded file is empty");
        co_return std::nullopt;
    }
    log(QString("File saved successfully, size: %1 bytes").arg(saved.size));
    log("Update downloaded to " + path);
    co_return path;
}

// Waits for the answer's head (or its end) before anything is written.
QCoro::Task<void> UpdateService::_awaitHead(QNetworkReply& reply)
{
    while (!reply.isFinished() && !hasStatus(reply)) {
        const bool moved = co_await ReplyWait::readable(&reply, _timings.downloadIdleTimeout);
        if (!moved && !reply.isFinished() && !hasStatus(reply)) {
            reply.abort();
            throw HttpTransportError(idleFailure(_timings.downloadIdleTimeout));
        }
    }
}

QCoro::Task<void> UpdateService::_receiveInto(SafeFile& sink, QNetworkReply& reply, qint64 total, qint64 limit,
                                              std::function<void(double)> onProgress)
{
    qint64 received = 0;
    for (;;) {
        const QByteArray chunk = reply.readAll();
        if (!chunk.isEmpty()) {
            if (received + chunk.size() > limit) {
                reply.abort();
                throw std::runtime_error(tooLarge(limit));
            }
            if (QString error; !sink.append(chunk, &error))
                throw std::runtime_error("write failed: " + error.toStdString());
            received += chunk.size();
            if (total >= 1 && onProgress)
                onProgress(double(received) / double(total));
        }
        if (reply.isFinished() && reply.bytesAvailable() == 0)
            break;
        const bool moved = co_await ReplyWait::readable(&reply, _timings.downloadIdleTimeout);
        if (!moved && !reply.isFinished() && reply.bytesAvailable() == 0) {
            reply.abort();
            throw HttpTransportError(idleFailure(_timings.downloadIdleTimeout));
        }
    }
    if (reply.error() != QNetworkReply::NoError)
        throw HttpTransportError(reply.errorString().toStdString());
}

qint64 UpdateService::_sizeLimit(const UpdateInfo& info, qint64 contentLength) const
{
    std::optional<qint64> announced = recordedSize(info);
    if (contentLength >= 1)
        announced = announced ? std::min(*announced, contentLength) : contentLength;
    if (!announced)
        return _downloadLimits.sizeCap;
    // Far beyond any installer; keeps the margin below from overflowing.
    const qint64 size = std::min(*announced, std::numeric_limits<qint64>::max() / 4);
    return size + std::max(_downloadLimits.minimumMargin, size / 10);
}

void UpdateService::_discardDownload(const QString& path) const
{
    const QString folder = SafeFolder::folderOf(path);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // Through the held temporary folder: a link put at our folder's name is removed itself,
    // never followed.
    const SafeFolder::Opened parent = SafeFolder::open(SafeFolder::folderOf(folder), SafeFolder::Missing::refuse);
    if (!parent.folder)
        return;
    const QString name = SafeFolder::nameOf(folder);
    if (const SafeFolder::Opened own = SafeFolder::open(folder, SafeFolder::Missing::refuse);
        own.folder && own.folder->inspect(SafeFolder::nameOf(path)).kind != SafeFolder::Kind::missing)
        own.folder->remove(SafeFolder::nameOf(path));
    if (parent.folder->removeFolder(name))
        _privateFolders.remove(canonical);
}

// ---- the installer ---------------------------------------------------------------------

QString UpdateService::_privateCopyOf(const QString& path) const
{
    const QString parent = QFileInfo(path).absoluteDir().canonicalPath();
    if (_privateFolders.contains(parent))
        return path;
    // A file from anywhere else is first copied into a folder of our own, so that what is
    // verified is what is started.
    const std::optional<QString> folder = _createPrivateFolder();
    if (!folder)
        throw InstallFailure(InstallFailure::Kind::notCopied, QStringLiteral("cannot create a private folder for the installer"));
    const QString copy = QDir(*folder).filePath(QFileInfo(path).fileName());
    // Judged and read on one handle opened without waiting: a link at the name would have the
    // client copy, with its rights, a file the user may not read into the user's own folder.
    const SafeFolder::Read source = SafeFolder::readFileAt(path, _downloadLimits.sizeCap);
    if (!source.bytes)
        log("Not copying the installer: " + (source.tooLarge ? path + " is too large" : source.error));
    if (!source.bytes || !SafeFileSystem::writeNewFile(copy, *source.bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // The private folder made for it goes with the refused copy.
        _discardDownload(copy);
        throw InstallFailure(InstallFailure::Kind::notCopied, "cannot copy the installer to " + copy);
    }
    return copy;
}

QCoro::Task<void> UpdateService::installUpdate(QString installerPath)
{
    try {
        co_await _runInstall(std::move(installerPath));
    } catch (const std::exception& error) {
        Console::print(QString("UpdateService: Error installing update: ") + error.what());
        throw;
    }
}

QCoro::Task<void> UpdateService::_runInstall(QString installerPath)
{
    log("Launching installer: " + installerPath);
    // A link at the name goes on to the copy, which refuses it and says why.
    const SafeFileSystem::Entry file = SafeFileSystem::inspect(installerPath);
    if (file.kind != SafeFileSystem::Kind::file && file.kind != SafeFileSystem::Kind::link)
        throw InstallFailure(InstallFailure::Kind::fileMissing, installerPath);
    if (file.kind == SafeFileSystem::Kind::file)
        log(QString("Installer file size: %1 bytes").arg(file.size));

    const QString program = _privateCopyOf(QFileInfo(installerPath).absoluteFilePath());
    const std::shared_ptr<SignatureVerifier> verifier = PlatformContext::current().signatureVerifier;
    if (!verifier)
        throw InstallFailure(InstallFailure::Kind::noSignatureCheck, QString());
    const SignatureVerdict verdict = co_await verifier->verify(program);
    if (!verdict.trusted)
        throw InstallFailure(InstallFailure::Kind::signatureInvalid, verdict.reason, verdict.refusal);

    // verdict.fileHold keeps the verified file from being replaced until we have left.
    log("Starting installer process...");
    const QString failure = _seams.startDetached(program);
    if (!failure.isEmpty())
        throw InstallFailure(InstallFailure::Kind::notStarted, failure);
    log("Installer started, exiting app...");

    co_await ExitCleanupHook::run(_timings.exitCleanupBound, _timings.logFlushBound);
    co_await Async::sleep(_timings.exitDelay);
    // The process ends without another turn of the event loop: what was logged meanwhile
    // would otherwise still be queued.
    LogWriter::flush(_timings.logFlushBound);
    _seams.exitProcess(0);
}
