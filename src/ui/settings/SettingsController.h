#pragma once

#include "providers/PreferenceOpener.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>

#include "ui/state/QuorviaAppState.h"

class AutoLogUploadService;
class SettingsProvider;

// The settings tab: its switches write through the settings state (and the automatic log
// upload service), its dialogs go through the screen's dialog host, and its notices through
// the notifier. The custom DNS address is taken only as a strict IPv4 address: it later
// reaches an elevated netsh command line.
class SettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool autoUploadEnabled READ autoUploadEnabled NOTIFY autoUploadChanged)
public:
    static constexpr Millis routingNoticeDuration{2000};
    static constexpr Millis warningsNoticeDuration{3000};

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        SettingsProvider* settings = nullptr;
        AutoLogUploadService* autoUpload = nullptr;
        PreferenceOpener preferences;
    };

    explicit SettingsController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool autoUploadEnabled() const;

    Q_INVOKABLE void setAutoConnect(bool value);
    Q_INVOKABLE void setKillSwitch(bool value);
    Q_INVOKABLE void setDarkMode(bool value);
    Q_INVOKABLE void setNotifications(bool value);
    Q_INVOKABLE void setAutoUpload(bool value);

    Q_INVOKABLE void showRoutingModeDialog();
    Q_INVOKABLE void showDnsDialog();
    Q_INVOKABLE void showCustomDnsDialog();
    Q_INVOKABLE void resetWarnings();
    Q_INVOKABLE void showResetDialog();

    QCoro::Task<> _showRoutingModeDialog();
    QCoro::Task<> _showDnsDialog();
    QCoro::Task<> _showCustomDnsDialog();
    QCoro::Task<> _resetWarnings();
    QCoro::Task<> _showResetDialog();

    // The routing tile's subtitle: "Global Mode" for "global", "Smart Mode" for anything else.
    Q_INVOKABLE static QString routingModeLabel(const QString& mode, bool chinese);
    // The DNS tile's subtitle.
    Q_INVOKABLE static QString dnsSummary(const QString& provider, const QString& customPrimary,
                                          const QString& customSecondary, bool chinese);
    // The DNS dialog's (label, value) options in the order it lists them.
    static QVariantList dnsOptions(bool chinese);
    // The custom address as stored: without leading and trailing blanks.
    static QString customDnsText(const QString& typed);
    // The custom DNS field's error for a typed text; empty when it may be stored (an IPv4
    // address, or nothing, which leaves the provider's automatic pair).
    Q_INVOKABLE QString customDnsError(const QString& typed) const;
    static QString customDnsError(const QString& typed, bool chinese);
    // The reset confirmation: Cancel, and Reset in red.
    static DialogRequest resetAppRequest(const ScreenContext& context);
    // The tab's other dialogs as it opens them.
    static DialogRequest routingModeRequest(const ScreenContext& context);
    static DialogRequest dnsProviderRequest(const ScreenContext& context);
    DialogRequest customDnsRequest(const ScreenContext& context, const QString& stored);

signals:
    void appStateChanged();
    void autoUploadChanged();
    // The tab pushes the two-factor page.
    void securityPageRequested();

private:
    ScreenContext _context();
    SettingsProvider* _settings() const;
    AutoLogUploadService& _autoUpload() const;

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
};
