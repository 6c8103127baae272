/*
 * Turns an UpdateInfo into the dialog's texts and takes the update from the button to the
 * installer. The texts are computed on each read from _info and the current language, so the
 * single changed() signal refreshes them all. downloadAndInstall() starts a coroutine that checks
 * the address, awaits the download, asks the dialog to close and awaits the installer.
 * _isDownloading blocks a second run, and _shown decides whether progress and the finished
 * download still count.
 */
#include "ui/shell/UpdateDialogController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/LanguageProvider.h"
#include "services/update/InstallFailure.h"
#include "services/update/UpdateService.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/state/ServiceDefaults.h"

#include <QUrl>
#include <cmath>

UpdateDialogController::UpdateDialogController(QObject* parent) : QObject(parent)
{
    setSeams({});
}

void UpdateDialogController::setSeams(Seams seams)
{
    // Each empty function gets its default on its own, so a caller can replace the download and
    // keep the real installer, or the other way round.
    if (!seams.download) {
        seams.download = [](UpdateInfo info, std::function<void(double)> onProgress) {
            return ServiceDefaults::updates().downloadUpdate(std::move(info), std::move(onProgress));
        };
    }
    if (!seams.install)
        seams.install = [](QString path) { return ServiceDefaults::updates().installUpdate(std::move(path)); };
    _seams = std::move(seams);
}

void UpdateDialogController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    // The texts are not stored, so a language change only has to announce changed() for the view
    // to read them again.
    if (state)
        connect(state->languageProvider(), &LanguageProvider::changed, this, &UpdateDialogController::changed);
    emit changed();
}

void UpdateDialogController::setUpdateInfo(const UpdateInfo& info)
{
    _info = info;
    emit changed();
}

void UpdateDialogController::setUpdateInfo(const QVariantMap& info)
{
    setUpdateInfo(QuorviaAppState::fromVariant(info));
}

QVariantMap UpdateDialogController::updateInfoValue() const
{
    return QuorviaAppState::toVariant(_info);
}

QString UpdateDialogController::failureText(const std::exception& error, bool chinese)
{
    // The pointer form of dynamic_cast gives null for other exception types instead of throwing;
    // those show their what() text as it is, in either language.
    const auto* refused = dynamic_cast<const InstallFailure*>(&error);
    const QString text = refused ? refused->text(chinese) : QString::fromUtf8(error.what());
    return (chinese ? QStringLiteral("更新失败: ") : QStringLiteral("Update failed: ")) + text;
}

QString UpdateDialogController::pick(const QString& english, const QString& chinese) const
{
    return AppLocalizations::pick(_appState ? _appState->appLocalizations() : nullptr, english, chinese);
}

QString UpdateDialogController::title() const
{
    return _info.forceUpdate ? pick("Update Required", "需要更新") : pick("Update Available", "发现新版本");
}

QString UpdateDialogController::versionLine() const
{
    return pick("Version %1 is now available!", "新版本 %1 可用!").arg(_info.latestVersion);
}

QString UpdateDialogController::currentVersionLine() const
{
    return pick("Current version: %1", "当前版本: %1").arg(_info.currentVersion);
}

QString UpdateDialogController::releaseDateLine() const
{
    return pick("Release date: %1", "发布日期: %1").arg(_info.releaseDate);
}

QString UpdateDialogController::sizeLine() const
{
    return _info.fileSize ? pick("Size: %1", "大小: %1").arg(*_info.fileSize) : QString();
}

QString UpdateDialogController::changelogHeading() const
{
    return pick("What's new:", "更新内容:");
}

QString UpdateDialogController::progressText() const
{
    // Rounded to the nearest whole number: 0.426 shows 43%, and 0.996 already shows 100% before
    // the download has ended. In the text, arg() replaces %1 and the percent sign after it stays.
    const int percent = int(std::lround(_downloadProgress * 100.0));
    return pick("Downloading... %1%", "下载中... %1%").arg(percent);
}

void UpdateDialogController::downloadAndInstall()
{
    // The coroutine runs up to its first co_await at once and sets _isDownloading on the way, so a
    // second click finds it set.
    if (_isDownloading)
        return;
    Async::fireAndForget(_downloadAndInstall());
}

void UpdateDialogController::closed()
{
    // Nothing is cancelled here. The flag makes later progress steps and the end of the download
    // pass without effect, while a failure is still reported.
    _shown = false;
}

QCoro::Task<> UpdateDialogController::_downloadAndInstall()
{
    QPointer<UpdateDialogController> self(this);
    if (QUrl(_info.updateUrl).scheme() != QLatin1String("https")) {
        // An installer fetched over a plain or unknown scheme could have been replaced on the way.
        Console::print(QStringLiteral("[UpdateDialog] refusing an update address that is not https"));
        emit snackBarRequested(pick("Update failed: the update address is not https", "更新失败: 更新地址不是 https"),
                               QStringLiteral("red"));
        co_return;
    }
    _isDownloading = true;
    _downloadProgress = 0.0;
    emit changed();

    try {
        const UpdateInfo info = _info;
        // The download may report after the controller is gone, so the callback holds the QPointer
        // and not a bare this. Fractions are clamped for the progress bar: 1.02 becomes 1.0.
        std::function<void(double)> onProgress = [self](double fraction) {
            if (self && self->_shown) {
                self->_downloadProgress = qBound(0.0, fraction, 1.0);
                emit self->changed();
            }
        };
        auto downloading = _seams.download(info, onProgress);
        const std::optional<QString> path = co_await std::move(downloading);
        if (path && self && self->_shown) {
            // Cleared before the dialog is told to close, so the block at the end does not bring
            // the buttons back on a dialog that is going away.
            self->_shown = false;
            emit self->closeRequested();
            auto installing = self->_seams.install(*path);
            co_await std::move(installing);
        }
    } catch (const std::exception& error) {
        // Takes failures of both the download and the installer. _shown is not asked, because it
        // is already false when the installer fails and that notice must still appear.
        if (self) {
            emit self->snackBarRequested(failureText(error, self->chinese()), QStringLiteral("red"));
        }
    }
    // Reached with the dialog still shown when the download failed or gave no path; the buttons
    // come back and the user can try again.
    if (self && self->_shown) {
        self->_isDownloading = false;
        emit self->changed();
    }
}
