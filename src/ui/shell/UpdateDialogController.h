#pragma once

#include "ui/state/QuorviaAppState.h"
#include "services/update/UpdateInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <stdexcept>

// The update dialog: the found update's lines, its buttons, the download with its percentage
// and the hand-over to the installer. It is waiting (buttons), downloading (progress, no
// buttons) or closed; a closed dialog starts no installer, even when its download ends later.
// Only an https update address is downloaded.
class UpdateDialogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY changed)
    Q_PROPERTY(QVariantMap updateInfo READ updateInfoValue WRITE setUpdateInfo NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString currentVersionLine READ currentVersionLine NOTIFY changed)
    Q_PROPERTY(QString releaseDateLine READ releaseDateLine NOTIFY changed)
    Q_PROPERTY(QString sizeLine READ sizeLine NOTIFY changed)
    Q_PROPERTY(QString changelogHeading READ changelogHeading NOTIFY changed)
    Q_PROPERTY(QString changelog READ changelog NOTIFY changed)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY changed)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool showLater READ showLater NOTIFY changed)
    Q_PROPERTY(bool showUpdateNow READ showUpdateNow NOTIFY changed)
    Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
public:
    struct Seams
    {
        std::function<QCoro::Task<std::optional<QString>>(UpdateInfo, std::function<void(double)>)> download;
        // Does not come back when the installer starts; throws when it cannot be verified or started.
        std::function<QCoro::Task<void>(QString)> install;
    };

    explicit UpdateDialogController(QObject* parent = nullptr);

    void setSeams(Seams seams);
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    const UpdateInfo& updateInfo() const { return _info; }
    void setUpdateInfo(const UpdateInfo& info);
    void setUpdateInfo(const QVariantMap& info);

    QString title() const;
    QString versionLine() const;
    QString currentVersionLine() const;
    QString releaseDateLine() const;
    // Empty when the update announces no size.
    QString sizeLine() const;
    QString changelogHeading() const;
    QString changelog() const { return _info.changelog; }
    bool isDownloading() const { return _isDownloading; }
    double downloadProgress() const { return _downloadProgress; }
    QString progressText() const;
    bool showLater() const { return !_info.forceUpdate && !_isDownloading; }
    bool showUpdateNow() const { return !_isDownloading; }
    bool dismissible() const { return !_info.forceUpdate; }
    bool isShown() const { return _shown; }

    // The notice of a download or installer start that failed: "Update failed: " and the
    // error, both in the UI language where the error has its own words in it.
    static QString failureText(const std::exception& error, bool chinese);

    // "Update Now".
    Q_INVOKABLE void downloadAndInstall();
    // The dialog has closed ("Later", a click outside, or its own close after the download).
    Q_INVOKABLE void closed();

    QCoro::Task<> _downloadAndInstall();

signals:
    void changed();
    // The dialog closes itself: the installer is about to start.
    void closeRequested();
    // "Update failed: <error>" on the screen below the dialog.
    void snackBarRequested(const QString& text, const QString& color);

private:
    QString pick(const QString& english, const QString& chinese) const;
    bool chinese() const { return pick(QStringLiteral("en"), QStringLiteral("zh")) == QLatin1String("zh"); }
    QVariantMap updateInfoValue() const;

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    UpdateInfo _info;
    bool _isDownloading = false;
    double _downloadProgress = 0.0;
    bool _shown = true;
};
