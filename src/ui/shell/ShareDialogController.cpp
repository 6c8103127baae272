#include "ui/shell/ShareDialogController.h"

#include "BuildConfig.h"
#include "base/Async.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/FolderOpener.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "platform/UrlLauncher.h"
#include "base/OffLoopWork.h"
#include "ui/display/QrCodeImage.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/l10n/AppLocalizationsDelegate.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <stdexcept>

namespace {
constexpr int noticeMs = 2000;
constexpr int defaultNoticeMs = 4000;
constexpr QFileDevice::Permissions userImagePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Writes the bytes in full as a new file or throws with the system's error text. Only new: the
// folder is the user's, and a name taken meanwhile (a link among them) is never written through.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (!SafeFileSystem::writeNewFile(path, bytes, userImagePermissions, &error))
        throw std::runtime_error(error.toStdString());
    return path;
}
} // namespace

ShareDialogController::ShareDialogController(QObject* parent)
    : ShareDialogController(QString::fromUtf8(BuildConfig::siteAddress), PlatformContext::current().paths,
                            PlatformContext::current().urlLauncher, FolderOpener::ofPlatform(), parent)
{
}

ShareDialogController::ShareDialogController(QString siteAddress, std::shared_ptr<Paths> paths,
                                             std::shared_ptr<UrlLauncher> launcher, FolderOpener folderOpener,
                                             QObject* parent)
    : QObject(parent)
    , _siteAddress(std::move(siteAddress))
    , _paths(std::move(paths))
    , _launcher(std::move(launcher))
    , _folderOpener(std::move(folderOpener))
    , _qrModules(QrCodeImage::modules(_siteAddress))
{
}

QString ShareDialogController::shareText() const
{
    return "Download Quorvia VPN: " + _siteAddress + "\n\nAndroid: " + _siteAddress + "\nWindows: " + _siteAddress;
}

void ShareDialogController::setLanguageCode(const QString& code)
{
    if (code == _languageCode)
        return;
    _languageCode = code;
    emit languageCodeChanged();
}

QString ShareDialogController::pick(const char* english, const char* chinese) const
{
    return QString::fromUtf8(_languageCode == QLatin1String("zh") ? chinese : english);
}

void ShareDialogController::launchUrl()
{
    const QUrl url(_siteAddress);
    if (_launcher && _launcher->canOpen(url))
        _launcher->open(url);
}

void ShareDialogController::copyLink()
{
    QGuiApplication::clipboard()->setText(_siteAddress);
    emit snackBar(pick("Link copied to clipboard", "链接已复制到剪贴板"), "info", noticeMs, {}, {});
}

void ShareDialogController::shareApp()
{
    QGuiApplication::clipboard()->setText(shareText());
    if (_open)
        emit snackBar(pick("Share link copied to clipboard", "分享链接已复制到剪贴板"), "info", noticeMs, {}, {});
}

// Never a shell "open" of the folder's name (elevated, it would run what a link there names):
// the desktop's file manager, as the user, once the folder is judged a folder from its handle.
void ShareDialogController::openFolder(const QString& folder)
{
    const FolderOpener::Result opened = _folderOpener.open(folder);
    if (opened.opened)
        return;
    Console::print("Error opening folder: " + opened.error);
    const bool chinese = _languageCode == QLatin1String("zh");
    const std::unique_ptr<AppLocalizations> texts = lookupAppLocalizations(chinese ? QStringLiteral("zh") : QStringLiteral("en"));
    emit snackBar(texts->folderCannotBeOpened(), "error", defaultNoticeMs, {}, {});
}

void ShareDialogController::reopen()
{
    _open = true;
    ++_openedTimes;
    setSaving(false);
}

void ShareDialogController::saveQrCode()
{
    if (!_isSaving)
        save();
}

QString ShareDialogController::targetFolder() const
{
    const QString downloads = _paths ? _paths->downloadsDir() : QString();
    return downloads.isEmpty() && _paths ? _paths->documentsDir() : downloads;
}

// Named after the current millisecond; two saves within one millisecond take the next one, so
// an earlier image is never replaced.
QString ShareDialogController::freshFilePath(const QString& folder) const
{
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    QString path;
    do
        path = folder + "/Quorvia_QR_" + QString::number(ms++) + ".png";
    while (SafeFileSystem::inspect(path).kind != SafeFileSystem::Kind::missing);
    return path;
}

void ShareDialogController::setSaving(bool saving)
{
    if (_isSaving == saving)
        return;
    _isSaving = saving;
    emit isSavingChanged();
}

QCoro::Task<> ShareDialogController::save()
{
    QPointer<ShareDialogController> self(this);
    const bool chinese = _languageCode == QLatin1String("zh");
    const int opening = _openedTimes;
    auto stillShown = [&self, opening] { return self && self->_open && self->_openedTimes == opening; };
    setSaving(true);
    QString failure;
    try {
        const QImage image = QrCodeImage::render(_siteAddress, savePixelRatio);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG") || png.isEmpty())
            throw std::runtime_error("Failed to convert image");
        const QString folder = targetFolder();
        if (folder.isEmpty() || !SafeFolder::open(folder, SafeFolder::Missing::create).folder)
            throw std::runtime_error("no folder to save into");
        const QString path = freshFilePath(folder);
        auto write = [path, png] { return writeFile(path, png); };
        auto writing = runOffLoop(std::move(write));
        // A write that finished at once still reports on a later turn of the loop, so the
        // Save button shows its busy state and a close right after the tap drops the notice.
        auto turn = Async::sleep(Millis(0));
        co_await std::move(turn);
        const QString written = co_await std::move(writing);
        if (stillShown())
            emit self->snackBar((chinese ? QStringLiteral("二维码已保存到: ") : QStringLiteral("QR code saved to: ")) + written,
                                "success", defaultNoticeMs,
                                chinese ? QStringLiteral("打开文件夹") : QStringLiteral("Open Folder"), folder);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        Console::print("Error saving QR code: " + failure);
        if (stillShown())
            emit self->snackBar((chinese ? QStringLiteral("保存失败: ") : QStringLiteral("Save failed: ")) + failure,
                                "error", defaultNoticeMs, {}, {});
    }
    if (stillShown())
        self->setSaving(false);
}
