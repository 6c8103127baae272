#pragma once

#include "base/Timings.h"
#include "providers/PreferenceOpener.h"
#include "ui/seams/ScreenContext.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "ui/state/QuorviaAppState.h"

class DataProtector;
class Paths;

// The two-factor page: one TOTP secret kept on this computer, stored protected for the
// Windows user (a plain value of an earlier version is read, then stored protected), shown
// only as the QR code of its otpauth address, which never reaches a log line; the on/off
// switch; and the QR code saved as a PNG in Downloads, else Documents. A new secret is made
// only when none is stored: one that cannot be opened is kept as it is, and the page shows an
// error with a retry instead of a code the user's authenticator would not match.
class AntiLostController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool is2FAEnabled READ is2FAEnabled NOTIFY changed)
    Q_PROPERTY(QStringList qrModules READ qrModules NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
public:
    static constexpr const char* secretKey = "2fa_secret_key";
    static constexpr const char* enabledKey = "2fa_enabled";
    static constexpr const char* accountLabel = "user@quorvia.app";
    static constexpr int secretBytes = 20;
    static constexpr qreal savePixelRatio = 3.0;

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        PreferenceOpener preferences;
        std::shared_ptr<DataProtector> protector;
        // The system's secure random source.
        std::function<QByteArray(int count)> randomBytes;
        // HOME, nothing when it is not set.
        std::function<std::optional<QString>()> home;
        std::shared_ptr<Paths> paths;
        std::function<qint64()> nowMs;
    };

    explicit AntiLostController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    bool is2FAEnabled() const { return _is2FAEnabled; }
    QStringList qrModules() const { return _qrModules; }
    // Why the stored secret could not be read; empty when it was (or none was stored).
    QString loadError() const { return _loadError.value_or(QString()); }
    // For the tests: the address the QR code shows.
    QString qrData() const { return _qrData; }

    // Reads the stored values when the page opens.
    Q_INVOKABLE void start();
    // The error's Retry: reads the stored values again.
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void toggle2FA(bool value);
    Q_INVOKABLE void saveQrCode();
    QCoro::Task<> _load2FASettings();
    QCoro::Task<> _saveSettings();
    QCoro::Task<> _toggle2FA(bool value);
    QCoro::Task<> _saveQRCode();

    // RFC 4648 base32 without padding: 20 bytes give 32 characters of A-Z and 2-7.
    static QString base32(const QByteArray& bytes);
    static QString keyUri(const QString& secret);
    // HOME (else Documents) followed by "/Downloads" when that folder exists; else Documents.
    static QString saveFolder(const std::optional<QString>& home, const QString& documents,
                              const std::function<bool(const QString&)>& folderExists);

signals:
    void appStateChanged();
    void changed();

private:
    ScreenContext _context();
    void _keepUnreadableSecret(const ScreenContext& context, const QString& why);
    void _generateSecretKey();
    void _generateQRData();
    std::shared_ptr<DataProtector> _protector() const;
    PreferenceOpener _preferences() const;

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    std::optional<QString> _secretKey;
    QString _qrData;
    QStringList _qrModules;
    bool _is2FAEnabled = false;
    std::optional<QString> _loadError;
    bool _isLoading = true;
    bool _started = false;
};
