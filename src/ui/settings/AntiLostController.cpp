/*
 * Keeps the two-factor secret, its on/off flag and the QR code drawn from it in step with the
 * preference store. Loading either opens the stored secret, creates one when none is stored, or
 * ends in an error state that leaves the stored value alone. A usable secret becomes a key
 * address, which becomes the QR modules the view shows and, on request, a PNG file. Loading and
 * saving the image share one busy flag, and coroutines check after a wait that the controller
 * still exists before touching it.
 */
#include "ui/settings/AntiLostController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/DataProtector.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "storage/PreferenceStore.h"
#include "ui/display/QrCodeImage.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <stdexcept>

namespace {

QByteArray antiLostSystemRandom(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

std::optional<QString> antiLostHome()
{
    // Nothing, rather than an empty text, tells saveFolder to start from the documents folder.
    if (!qEnvironmentVariableIsSet("HOME"))
        return std::nullopt;
    return qEnvironmentVariable("HOME");
}

} // namespace

AntiLostController::AntiLostController(QObject* parent) : QObject(parent) {}

void AntiLostController::setAppState(QuorviaAppState* state)
{
    // Setting the same state again emits nothing, so a binding is not re-evaluated without a
    // change.
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ScreenContext AntiLostController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

std::shared_ptr<DataProtector> AntiLostController::_protector() const
{
    // The result may be null when neither source has a protector; both callers test for it.
    return _seams.protector ? _seams.protector : PlatformContext::current().dataProtector;
}

PreferenceOpener AntiLostController::_preferences() const
{
    return _seams.preferences ? _seams.preferences : PreferenceOpeners::standard();
}

QString AntiLostController::base32(const QByteArray& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    quint32 buffer = 0;
    int bits = 0;
    // Bits enter on the right and leave from the left in groups of five. For the bytes 66 6F
    // (hex), the groups 01100, 11001 and 10111 give M, Z and X, and one bit, 1, is left. At most
    // four bits wait when a byte arrives, so the bits shifted out of the 32-bit buffer have
    // already been written.
    for (const char byte : bytes) {
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            text += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    // The leftover bits are padded with zeros on the right: the 1 above becomes 10000, which is Q,
    // so the text is "MZXQ". The 20 bytes of a new secret are 160 bits, divide evenly by five and
    // never come here.
    if (bits > 0)
        text += QLatin1Char(alphabet[(buffer << (5 - bits)) & 0x1F]);
    return text;
}

QString AntiLostController::keyUri(const QString& secret)
{
    // The secret goes in without escaping, which works because base32 text holds only letters and
    // digits.
    return QStringLiteral("otpauth://totp/Quorvia:") + QString::fromLatin1(accountLabel) + QStringLiteral("?secret=") + secret
           + QStringLiteral("&issuer=Quorvia");
}

QString AntiLostController::saveFolder(const std::optional<QString>& home, const QString& documents,
                                       const std::function<bool(const QString&)>& folderExists)
{
    const QString base = home ? *home : documents;
    const QString downloads = base + QStringLiteral("/Downloads");
    try {
        if (folderExists(downloads))
            return downloads;
    } catch (...) {
        // A check that fails counts as no Downloads folder.
    }
    // May be empty when the caller has no documents folder; _saveQRCode turns that into an error.
    return documents;
}

void AntiLostController::start()
{
    // The page may call this repeatedly, but only the first call loads; later reads go through
    // retryLoad.
    if (_started)
        return;
    _started = true;
    Async::fireAndForget(_load2FASettings());
}

void AntiLostController::retryLoad()
{
    // A load or an image save under way blocks the retry, so two loads started from here cannot
    // overlap.
    if (!_isLoading)
        Async::fireAndForget(_load2FASettings());
}

QCoro::Task<> AntiLostController::_load2FASettings()
{
    _started = true;
    const ScreenContext context = _context();
    QPointer<AntiLostController> self = this;
    // On the first load the page is already in the loading state without an error, so nothing is
    // announced. On a retry the old error is cleared and the view is told before the wait.
    if (!_isLoading || _loadError) {
        _isLoading = true;
        _loadError.reset();
        emit changed();
    }
    PreferenceStore* store = co_await _preferences()();
    // The page may have closed while the store was opening; no member may be touched before this
    // check.
    if (!self || !context.isAlive())
        co_return;
    // A store that cannot be opened is not the same as one without a secret. Going on to generate
    // one here could replace a secret that still exists.
    if (!store) {
        _keepUnreadableSecret(context, QStringLiteral("the preference store could not be opened"));
        co_return;
    }
    const std::optional<QString> stored = store->getString(QString::fromLatin1(secretKey));
    // Read before the secret is opened, so the switch shows its stored value even when the secret
    // turns out unreadable.
    _is2FAEnabled = store->getBool(QString::fromLatin1(enabledKey)).value_or(false);
    if (stored && !stored->isEmpty()) {
        const std::shared_ptr<DataProtector> protector = _protector();
        _secretKey = protector ? protector->unprotectText(*stored) : std::nullopt;
        if (!_secretKey || _secretKey->isEmpty()) {
            // With no secret in memory, a later _saveSettings, for example from the switch, writes
            // only the flag and cannot overwrite the stored text.
            _secretKey.reset();
            _keepUnreadableSecret(context, protector ? QStringLiteral("it is not protected for this user or was changed")
                                                     : QStringLiteral("no data protection is available"));
            co_return;
        }
        _generateQRData();
        // A plain secret of an earlier version goes on, kept protected from now on.
        if (!DataProtector::isProtectedText(*stored))
            Async::fireAndForget(_saveSettings());
    } else {
        // Reached only when the stored value is absent or empty, the one case in which a new
        // secret may be made.
        _generateSecretKey();
    }
    _isLoading = false;
    emit changed();
}

void AntiLostController::_keepUnreadableSecret(const ScreenContext& context, const QString& why)
{
    Console::print(QStringLiteral("[AntiLostFragment] The stored two-factor secret could not be read (") + why
                   + QStringLiteral("); it is kept as it is"));
    _loadError = context.pick(QStringLiteral("The saved two-factor secret could not be read. It has been kept as it is."),
                              QStringLiteral("无法读取已保存的双因素密钥，已保留原有密钥。"));
    // An earlier code must not stay beside the error. The empty address also makes _saveQRCode
    // return at once.
    _qrData.clear();
    _qrModules.clear();
    _isLoading = false;
    emit changed();
}

void AntiLostController::_generateSecretKey()
{
    const QByteArray random = _seams.randomBytes ? _seams.randomBytes(secretBytes) : antiLostSystemRandom(secretBytes);
    _secretKey = base32(random);
    _generateQRData();
    // Saved without waiting, so the code can appear before the store has been written.
    Async::fireAndForget(_saveSettings());
}

void AntiLostController::_generateQRData()
{
    // Address and modules are always replaced together, so the image saved later encodes the same
    // text as the code on the page.
    _qrData = _secretKey ? keyUri(*_secretKey) : QString();
    _qrModules = _qrData.isEmpty() ? QStringList() : QrCodeImage::modules(_qrData);
    emit changed();
}

QCoro::Task<> AntiLostController::_saveSettings()
{
    QPointer<AntiLostController> self = this;
    PreferenceStore* store = co_await _preferences()();
    if (!self || !store)
        co_return;
    const std::shared_ptr<DataProtector> protector = _protector();
    if (_secretKey && protector) {
        const QString protectedText = protector->protectText(*_secretKey);
        // Never the secret in the clear: a failed protection stores nothing.
        if (DataProtector::isProtectedText(protectedText))
            store->setString(QString::fromLatin1(secretKey), protectedText);
        else
            Console::print(QStringLiteral("[AntiLostFragment] The two-factor secret could not be protected"));
    }
    // Written whatever happened to the secret, so the switch is kept even without a protector.
    store->setBool(QString::fromLatin1(enabledKey), _is2FAEnabled);
}

void AntiLostController::toggle2FA(bool value)
{
    Async::fireAndForget(_toggle2FA(value));
}

QCoro::Task<> AntiLostController::_toggle2FA(bool value)
{
    const ScreenContext context = _context();
    QPointer<AntiLostController> self = this;
    // Set before saving, because _saveSettings takes the flag from this member.
    _is2FAEnabled = value;
    emit changed();
    co_await _saveSettings();
    if (!self || !context.isAlive())
        co_return;
    if (value)
        context.notify(QStringLiteral("2FA has been enabled successfully"), NoticeKind::success);
    else
        context.notify(QStringLiteral("2FA has been disabled"), NoticeKind::warning);
}

void AntiLostController::saveQrCode()
{
    // Ignored while loading or while another save runs, since both use the same flag.
    if (!_isLoading)
        Async::fireAndForget(_saveQRCode());
}

QCoro::Task<> AntiLostController::_saveQRCode()
{
    if (_qrData.isEmpty())
        co_return;
    const ScreenContext context = _context();
    QPointer<AntiLostController> self = this;
    _isLoading = true;
    emit changed();
    co_await Async::sleep(Millis(0)); // the progress indicator shows before the work
    if (!self)
        co_return;
    try {
        const QImage image = QrCodeImage::render(_qrData, savePixelRatio);
        if (image.isNull())
            throw std::runtime_error("Exception: Failed to convert image to byte data");
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG") || png.isEmpty())
            throw std::runtime_error("Exception: Failed to convert image buffer to bytes");
        // From here to the end of the try block nothing is awaited, so the address cannot change
        // between rendering and writing.
        const std::shared_ptr<Paths> paths = _seams.paths ? _seams.paths : PlatformContext::current().paths;
        const QString documents = paths ? paths->documentsDir() : QString();
        const QString folder = saveFolder(_seams.home ? _seams.home() : antiLostHome(), documents,
                                          [](const QString& path) {
                                              return SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::folder;
                                          });
        if (folder.isEmpty())
            throw std::runtime_error("no folder to save into");
        // Creates the folder if it is missing, which matters for the documents fallback, as
        // Downloads is chosen only when it exists.
        SafeFolder::open(folder, SafeFolder::Missing::create);
        // The milliseconds in the name keep successive saves apart, which matters because an
        // existing file is not replaced.
        const qint64 now = _seams.nowMs ? _seams.nowMs() : QDateTime::currentMSecsSinceEpoch();
        const QString fileName = QStringLiteral("2FA_QR_Code_") + QString::number(now) + QStringLiteral(".png");
        const QString path = folder + QLatin1Char('/') + fileName;
        // A new file only: the folder is the user's, and a link standing at the name is never
        // written through.
        QString error;
        // The error text travels as UTF-8 through the exception into the failure notice below.
        if (!SafeFileSystem::writeNewFile(path, png, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
            throw std::runtime_error(error.toStdString());
        if (context.isAlive())
            // The folder's own name and the file's: the whole path would show the user's
            // profile folder in a notice that may be read over the user's shoulder.
            context.notify(QStringLiteral("QR code saved to ") + QFileInfo(folder).fileName() + QLatin1Char('/') + fileName,
                           NoticeKind::success);
    } catch (const std::exception& error) {
        if (context.isAlive())
            context.notify(QStringLiteral("Error saving QR code: ") + QString::fromUtf8(error.what()),
                           NoticeKind::failure);
    }
    // Reached after success and after a caught error alike, so the busy state ends either way.
    if (self) {
        _isLoading = false;
        emit changed();
    }
}
