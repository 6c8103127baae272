#pragma once

#include "base/Timings.h"
#include "services/update/UpdateInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QNetworkReply;
class QTimer;
class SafeFile;

// Finds out from the backend whether a newer client exists, downloads its installer and
// starts it once its signature is verified. Checks 5 s after start and then every 24 hours;
// an announced update is published on updateAvailableStream.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis initialCheckDelay{5000};
        Millis periodicInterval{86'400'000};
        Millis preferencesBound{2000};
        Millis checkTimeout{10'000};
        Millis fileSettleDelay{500};
        Millis exitDelay{500};
        // How long the exit clean-up may take before the process leaves for the installer.
        Millis exitCleanupBound{5000};
        // A download that receives nothing for this long fails.
        Millis downloadIdleTimeout{60'000};
        // How long the exit may spend writing out the log lines still queued.
        Millis logFlushBound{1000};
    };

    // How large a downloaded installer may grow: its announced size (the answer's length or
    // the update record's "file_size") plus the larger of minimumMargin and a tenth of it;
    // sizeCap when nothing announces a size.
    struct DownloadLimits
    {
        qint64 sizeCap = 1024LL * 1024 * 1024;
        qint64 minimumMargin = 1024 * 1024;
    };

    // The ways out of the process, replaceable so that tests never leave it.
    struct ProcessSeams
    {
        // Starts the program detached, without arguments and without a shell; empty text on
        // success, else why it failed.
        std::function<QString(const QString& program)> startDetached;
        std::function<void(int exitCode)> exitProcess;
    };

    static UpdateService& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }
    void setDownloadLimits(DownloadLimits limits) { _downloadLimits = limits; }
    void setProcessSeams(ProcessSeams seams) { _seams = std::move(seams); }
    // Where the session token comes from; by default the preference "user_token".
    void setTokenReader(std::function<QCoro::Task<std::optional<QString>>()> reader) { _tokenReader = std::move(reader); }

    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate(bool isManualCheck = false);
    void startPeriodicCheck();
    void stopPeriodicCheck();
    QCoro::Task<std::optional<QString>> downloadUpdate(UpdateInfo info, std::function<void(double)> onProgress);
    // Does not come back when the installer starts (the process ends); throws on failure.
    QCoro::Task<void> installUpdate(QString installerPath);
    void dispose();

    bool isChecking() const { return _isChecking; }
    bool isPeriodicStarted() const { return _periodicStarted; }
    const std::optional<UpdateInfo>& availableUpdate() const { return _availableUpdate; }

    static constexpr const char* fallbackVersion = "1.0.152";
    // "Quorvia_<version>_setup.exe"; nothing when the version could make the name leave its
    // folder or is not a valid Windows file name part.
    static std::optional<QString> installerFileName(const QString& latestVersion);

signals:
    void updateAvailableStream(const UpdateInfo& info);

private:
    UpdateService();
    static UpdateService* _instance;

    QCoro::Task<std::optional<UpdateInfo>> _runCheck(bool isManualCheck);
    QCoro::Task<std::optional<QString>> _runDownload(UpdateInfo info, std::function<void(double)> onProgress);
    QCoro::Task<void> _awaitHead(QNetworkReply& reply);
    QCoro::Task<void> _receiveInto(SafeFile& sink, QNetworkReply& reply, qint64 total, qint64 limit,
                                   std::function<void(double)> onProgress);
    qint64 _sizeLimit(const UpdateInfo& info, qint64 contentLength) const;
    void _discardDownload(const QString& path) const;
    QCoro::Task<void> _runInstall(QString installerPath);
    QString _currentVersion() const;
    QCoro::Task<std::optional<QString>> _readToken();
    std::optional<QString> _createPrivateFolder() const;
    QString _privateCopyOf(const QString& path) const;

    Timings _timings;
    DownloadLimits _downloadLimits;
    ProcessSeams _seams;
    std::function<QCoro::Task<std::optional<QString>>()> _tokenReader;
    bool _isChecking = false;
    std::optional<UpdateInfo> _availableUpdate;
    bool _periodicStarted = false;
    QPointer<QTimer> _periodicTimer;
    QPointer<QTimer> _initialTimer;
    bool _disposed = false;
    // Folders this process created for installers, writable by the current user alone.
    mutable QSet<QString> _privateFolders;
};
