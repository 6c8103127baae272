#pragma once

#include "ui/shell/MainScreenDrawer.h"
#include "ui/state/QuorviaAppState.h"
#include "base/Timings.h"
#include "providers/PreferenceOpener.h"
#include "services/update/UpdateInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class ManualUpdateCheck;

// The signed-in shell: app bar badges, the drawer with its ten entries, the body's tab by the
// navigation index, the language choice, logout, the version line, the manual update check
// and the server-switching notice. The view binds the properties and forwards the user's
// actions; every rule is here.
class MainScreenController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString fullVpnText READ fullVpnText NOTIFY changed)
    Q_PROPERTY(QString fullVpnColor READ fullVpnColor NOTIFY changed)
    Q_PROPERTY(QString fullVpnIcon READ fullVpnIcon NOTIFY changed)
    Q_PROPERTY(QString routingText READ routingText NOTIFY changed)
    Q_PROPERTY(QString routingColor READ routingColor NOTIFY changed)
    Q_PROPERTY(QString routingIcon READ routingIcon NOTIFY changed)
    Q_PROPERTY(QString planLabel READ planLabel NOTIFY changed)
    Q_PROPERTY(QString planBadgeColor READ planBadgeColor NOTIFY changed)
    Q_PROPERTY(QString planBadgeIcon READ planBadgeIcon NOTIFY changed)
    Q_PROPERTY(QString planChipColor READ planChipColor NOTIFY changed)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    Q_PROPERTY(QVariantList drawerItems READ drawerItems NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(QString currentFragment READ currentFragment NOTIFY changed)
    Q_PROPERTY(QString currentFragmentView READ currentFragmentView NOTIFY changed)
    Q_PROPERTY(QString languageName READ languageName NOTIFY changed)
    Q_PROPERTY(bool english READ english NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
    Q_PROPERTY(double drawerAnimation READ drawerAnimation WRITE setDrawerAnimation NOTIFY drawerAnimationChanged)
public:
    static constexpr int shareIndex = MainScreenDrawer::shareIndex;
    static constexpr int checkForUpdatesIndex = MainScreenDrawer::checkForUpdatesIndex;
    static constexpr const char* hideNoticeKey = "hideServerSwitchingWarning";
    static constexpr const char* defaultVersion = "1.0.8";
    // Long enough to read its two sentences.
    static constexpr Millis unreadableJournalNoticeDuration{8000};

    struct Timings
    {
        Millis updateCheckRace{10'000};
        Millis updateDialogDelay{100};
    };

    // What the screen asks of the outside world; tests replace them.
    struct Seams
    {
        std::function<QCoro::Task<std::optional<UpdateInfo>>()> checkForUpdate;
        // "<version>+<build>"; throws when the version information cannot be read.
        std::function<QCoro::Task<QString>()> appVersion;
        PreferenceOpener preferences;
        // Why the start-up could not read the record of the last session's network changes,
        // answered once; nothing when it could.
        std::function<std::optional<QString>()> takeUnreadableJournal;
    };

    explicit MainScreenController(QObject* parent = nullptr);
    ~MainScreenController() override;

    void setTimings(Timings timings) { _timings = timings; }
    void setSeams(Seams seams);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);

    // The tab view of a navigation index: any index outside 0 to 7 shows the home tab.
    static QString fragmentFor(int index);

    QString fullVpnText() const;
    QString fullVpnColor() const;
    QString fullVpnIcon() const;
    QString routingText() const;
    QString routingColor() const;
    QString routingIcon() const;
    QString planLabel() const;
    QString planBadgeColor() const;
    QString planBadgeIcon() const;
    QString planChipColor() const;
    QString userEmail() const;
    QVariantList drawerItems() const;
    int currentIndex() const;
    QString currentFragment() const { return fragmentFor(currentIndex()); }
    QString currentFragmentView() const { return MainScreenDrawer::fragmentViewFor(currentIndex()); }
    QString languageName() const;
    bool english() const;
    QString versionText() const;
    double drawerAnimation() const { return _drawerAnimation; }
    void setDrawerAnimation(double value);

    // After the first frame: the drawer entries exist and the notice check runs once.
    Q_INVOKABLE void firstFrameDrawn();
    // The application came back to the foreground; the first time after creation counts not.
    Q_INVOKABLE void applicationResumed();
    // The notice's button; doNotNotifyAgain stores the choice before the notice closes.
    Q_INVOKABLE void acknowledgeNotice(bool doNotNotifyAgain);
    // The notice has left the screen, however it was closed: updates found meanwhile follow.
    Q_INVOKABLE void noticeClosed();
    // The drawer entries (the drawer has closed already); Share and Check for Updates keep the index.
    Q_INVOKABLE void tapDrawerItem(int index);
    Q_INVOKABLE void chooseLanguage(const QString& code);
    Q_INVOKABLE void openCustomerService();
    // The logout row: asks first (logoutConfirmationRequested); the answer comes to answerLogout.
    Q_INVOKABLE void requestLogout();
    Q_INVOKABLE void answerLogout(bool confirmed);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE QString pick(const QString& english, const QString& chinese) const;

    QCoro::Task<> _checkForUpdates();
    QCoro::Task<> _handleLogoutConfirmed();
    QCoro::Task<> _checkServerSwitchingNotice();
    void _holdUpdateDialogs();
    void _releaseUpdateDialogs();
    void _tellOfAnUnreadableJournal();

signals:
    void appStateChanged();
    void changed();
    void drawerAnimationChanged();
    void shareRequested();
    void serverSwitchingNoticeRequested();
    void serverSwitchingNoticeClosed();
    void logoutConfirmationRequested();
    // The screen is replaced by the sign-in screen, with no way back.
    void loginScreenRequested();
    void checkingDialogOpened();
    void checkingDialogClosed();
    // colour: "orange", "green" or "red"; shown for 3 s.
    void snackBarRequested(const QString& text, const QString& color);
    void timedSnackBarRequested(const QString& text, const QString& color, int durationMs);
    void updateDialogRequested(const QVariantMap& updateInfo, bool dismissible);

private:
    std::optional<QString> _plan() const;
    void _showFoundUpdate(const UpdateInfo& found);
    QCoro::Task<> _loadAppVersion();

    QPointer<QuorviaAppState> _appState;
    Timings _timings;
    Seams _seams;
    ManualUpdateCheck* _updateCheck = nullptr;
    QString _appVersion = QString::fromLatin1(defaultVersion);
    bool _isFirstResume = true;
    bool _drawerReady = false;
    bool _updateDialogsHeld = false;
    double _drawerAnimation = 0.0;
    bool _versionLoading = false;
};
