/*
 * Computes the main screen's texts, colours and icons from the app state on each read, and
 * announces changes of four providers through one changed signal. User actions either go to a
 * provider or leave as signals for the view to act on. Asynchronous work starts as unawaited tasks
 * that check guarded pointers after each wait. While the server-switching notice is being decided
 * or shown, the app state is asked to hold its update dialogs, and each way out of the notice
 * releases that hold.
 */
#include "ui/shell/MainScreenController.h"

#include "BuildConfig.h"
#include "base/Async.h"
#include "base/Console.h"
#include "models/User.h"
#include "platform/AdministratorState.h"
#include "platform/PlatformContext.h"
#include "platform/UrlLauncher.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/SettingsProvider.h"
#include "services/engine/V2RayService.h"
#include "services/update/UpdateService.h"
#include "storage/PreferenceStore.h"
#include "ui/display/PlanLabel.h"
#include "ui/seams/Notifier.h"
#include "ui/shell/MainScreenDrawer.h"
#include "ui/shell/ManualUpdateCheck.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/state/ServiceDefaults.h"

#include <QUrl>
#include <QVariantMap>

namespace {

constexpr int mainScreenHomeTab = 0;

// A coroutine only to fit the appVersion seam, which returns a task; it waits for nothing.
QCoro::Task<QString> buildVersion()
{
    co_return QString::fromLatin1(BuildConfig::appVersion) + QLatin1Char('+') + QString::fromLatin1(BuildConfig::appBuild);
}

} // namespace

MainScreenController::MainScreenController(QObject* parent) : QObject(parent)
{
    // Fills every seam with its default, so the controller works even if setSeams is not called
    // again.
    setSeams({});
    _updateCheck = new ManualUpdateCheck(
        [this](const QString& english, const QString& chinese) { return pick(english, chinese); }, this);
    connect(_updateCheck, &ManualUpdateCheck::checkingDialogOpened, this, &MainScreenController::checkingDialogOpened);
    connect(_updateCheck, &ManualUpdateCheck::checkingDialogClosed, this, &MainScreenController::checkingDialogClosed);
    connect(_updateCheck, &ManualUpdateCheck::snackBarRequested, this, &MainScreenController::snackBarRequested);
    connect(_updateCheck, &ManualUpdateCheck::updateFound, this, &MainScreenController::_showFoundUpdate);
}

MainScreenController::~MainScreenController()
{
    // A hold still in force would otherwise stay on an app state that lives on after this screen.
    _releaseUpdateDialogs();
}

void MainScreenController::setSeams(Seams seams)
{
    // Only empty seams get a default, so a caller may replace one and leave the others out.
    if (!seams.checkForUpdate)
        seams.checkForUpdate = [] { return ServiceDefaults::updates().checkForUpdate(true); };
    if (!seams.appVersion)
        seams.appVersion = buildVersion;
    if (!seams.preferences)
        seams.preferences = PreferenceOpeners::standard();
    if (!seams.takeUnreadableJournal)
        seams.takeUnreadableJournal = [] { return V2RayService::instance().takeUnreadableJournal(); };
    _seams = std::move(seams);
}

void MainScreenController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    // Must come before the pointer changes: the release has to reach the state on which the hold
    // was taken.
    _releaseUpdateDialogs();
    _appState = state;
    if (state) {
        // A main screen is made for a session (restored, signed in or registered): it opens on
        // Home, not on the tab the previous session of this process left.
        state->navigationProvider()->setIndex(mainScreenHomeTab);
        connect(state->authProvider(), &AuthProvider::changed, this, &MainScreenController::changed);
        connect(state->settingsProvider(), &SettingsProvider::changed, this, &MainScreenController::changed);
        connect(state->navigationProvider(), &NavigationProvider::changed, this, &MainScreenController::changed);
        connect(state->languageProvider(), &LanguageProvider::changed, this, &MainScreenController::changed);
        // The version does not depend on the state, so it is loaded once per controller, with the
        // first state set.
        if (!_versionLoading) {
            _versionLoading = true;
            Async::fireAndForget(_loadAppVersion());
        }
    }
    emit appStateChanged();
    emit changed();
}

QString MainScreenController::fragmentFor(int index)
{
    return MainScreenDrawer::fragmentFor(index);
}

QString MainScreenController::pick(const QString& english, const QString& chinese) const
{
    return AppLocalizations::pick(_appState ? _appState->appLocalizations() : nullptr, english, chinese);
}

bool MainScreenController::english() const
{
    return !_appState || _appState->languageProvider()->locale() == QLatin1String("en");
}

QString MainScreenController::fullVpnText() const
{
    return AdministratorState::runningAsAdministrator() ? pick("FULL VPN", "全量VPN") : pick("FULL VPN OFF", "全量VPN关闭");
}

QString MainScreenController::fullVpnColor() const
{
    return AdministratorState::runningAsAdministrator() ? QStringLiteral("blue") : QStringLiteral("red");
}

QString MainScreenController::fullVpnIcon() const
{
    return AdministratorState::runningAsAdministrator() ? QStringLiteral("shield") : QStringLiteral("warning");
}

namespace {
// No state, or a mode other than "global", counts as smart in the text, the colour and the icon
// alike.
bool isGlobal(QuorviaAppState* state)
{
    return state && state->settingsProvider()->routingMode() == QLatin1String("global");
}
} // namespace

QString MainScreenController::routingText() const
{
    return isGlobal(_appState) ? pick("Global", "全局模式") : pick("Smart", "智能模式");
}

QString MainScreenController::routingColor() const
{
    return isGlobal(_appState) ? QStringLiteral("deeppurple") : QStringLiteral("teal");
}

QString MainScreenController::routingIcon() const
{
    return isGlobal(_appState) ? QStringLiteral("public") : QStringLiteral("call_split");
}

// Empty without a state or a signed-in user; PlanLabel decides what is shown for that.
std::optional<QString> MainScreenController::_plan() const
{
    if (!_appState)
        return std::nullopt;
    const auto& user = _appState->authProvider()->user();
    if (!user)
        return std::nullopt;
    return user->subscriptionPlan;
}

QString MainScreenController::planLabel() const
{
    // Asks pick which of two markers it selects, so the plan's language follows the same rule as
    // the other texts.
    return PlanLabel::text(_plan(), pick("en", "zh") == QLatin1String("zh"));
}

QString MainScreenController::planBadgeColor() const
{
    return PlanLabel::badgeColor(_plan());
}

QString MainScreenController::planBadgeIcon() const
{
    return PlanLabel::badgeIcon(_plan());
}

QString MainScreenController::planChipColor() const
{
    return PlanLabel::chipColor(_plan());
}

QString MainScreenController::userEmail() const
{
    if (_appState && _appState->authProvider()->user())
        return _appState->authProvider()->user()->email;
    return QString::fromUtf8(BuildConfig::placeholderEmail);
}

int MainScreenController::currentIndex() const
{
    return _appState ? _appState->navigationProvider()->currentIndex() : 0;
}

QVariantList MainScreenController::drawerItems() const
{
    // Empty until firstFrameDrawn, so the first frame is drawn without the entries.
    if (!_drawerReady)
        return {};
    return MainScreenDrawer::items(currentIndex(), [this](const QString& english, const QString& chinese) {
        return pick(english, chinese);
    });
}

QString MainScreenController::languageName() const
{
    return english() ? pick("English", "英语") : pick("Chinese", "中文");
}

QString MainScreenController::versionText() const
{
    return pick("Version", "版本") + QLatin1Char(' ') + _appVersion;
}

void MainScreenController::setDrawerAnimation(double value)
{
    // Only ever forward: the entries slide in during the first opening and stand still after.
    if (value <= _drawerAnimation)
        return;
    // Values of 0.4, 0.2 and 1.3 in turn leave 0.4, 0.4 and 1.0.
    _drawerAnimation = qMin(1.0, value);
    emit drawerAnimationChanged();
}

QCoro::Task<> MainScreenController::_loadAppVersion()
{
    // The controller may be destroyed while the version loads, so members are touched again only
    // after this pointer is checked. If loading throws, the default version stays.
    QPointer<MainScreenController> self(this);
    try {
        auto versionTask = _seams.appVersion();
        const QString version = co_await std::move(versionTask);
        if (!self)
            co_return;
        _appVersion = version;
        emit changed();
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("Error loading app version: ") + QString::fromUtf8(error.what()));
    }
}

void MainScreenController::firstFrameDrawn()
{
    // Set before the signal, since views read drawerItems again when it arrives.
    _drawerReady = true;
    emit changed();
    Async::fireAndForget(_checkServerSwitchingNotice());
    _tellOfAnUnreadableJournal();
}

void MainScreenController::_tellOfAnUnreadableJournal()
{
    // Only the presence of a reason matters here; its text is not shown. Taking it also uses it
    // up, so a later call gives no second warning.
    if (!_seams.takeUnreadableJournal())
        return;
    emit timedSnackBarRequested(
        pick(QStringLiteral("The record of the last session's network changes could not be read. If websites do not "
                            "open, check your system proxy settings."),
             QStringLiteral("无法读取上次会话的网络更改记录。如果网站无法打开，请检查系统代理设置。")),
        Notifier::kindName(NoticeKind::warning), int(unreadableJournalNoticeDuration.count()));
}

void MainScreenController::applicationResumed()
{
    // The first resume is skipped because firstFrameDrawn already makes the check for a new
    // screen.
    const bool check = !_isFirstResume;
    _isFirstResume = false;
    if (check)
        Async::fireAndForget(_checkServerSwitchingNotice());
}

QCoro::Task<> MainScreenController::_checkServerSwitchingNotice()
{
    QPointer<MainScreenController> self(this);
    // From the check on: an update found meanwhile opens after the notice, never above it.
    _holdUpdateDialogs();
    auto opening = _seams.preferences();
    PreferenceStore* prefs = co_await std::move(opening);
    if (!self)
        co_return;
    // Without a store, or without a saved choice, this is false and the notice is shown. The hold
    // then stays until acknowledgeNotice, noticeClosed or the destructor ends it.
    const bool hidden = prefs && prefs->getBool(QString::fromLatin1(hideNoticeKey)).value_or(false);
    if (hidden)
        _releaseUpdateDialogs();
    else
        emit serverSwitchingNoticeRequested();
}

void MainScreenController::_holdUpdateDialogs()
{
    // The flag keeps holds from piling up: two resumes in a row take one hold, which one release
    // balances.
    if (_updateDialogsHeld || !_appState)
        return;
    _updateDialogsHeld = true;
    _appState->holdUpdateDialogs();
}

void MainScreenController::_releaseUpdateDialogs()
{
    if (!_updateDialogsHeld)
        return;
    // Cleared even if the state is gone, so a later state starts with no hold counted.
    _updateDialogsHeld = false;
    if (_appState)
        _appState->releaseUpdateDialogs();
}

void MainScreenController::acknowledgeNotice(bool doNotNotifyAgain)
{
    // The pointer and the choice are passed as parameters, not captured: the lambda object dies
    // when this method returns, while the coroutine keeps its parameters across the wait.
    auto run = [](QPointer<MainScreenController> self, bool store) -> QCoro::Task<> {
        if (store) {
            auto opening = self->_seams.preferences();
            PreferenceStore* prefs = co_await std::move(opening);
            if (prefs)
                prefs->setBool(QString::fromLatin1(hideNoticeKey), true);
        }
        // Checked after the store is written, so the choice is saved even if the screen went away
        // meanwhile.
        if (!self)
            co_return;
        // The notice is told to close before the hold ends, so waiting updates come after it. A
        // later noticeClosed finds the flag cleared and does nothing.
        emit self->serverSwitchingNoticeClosed();
        self->_releaseUpdateDialogs();
    };
    Async::fireAndForget(run(QPointer<MainScreenController>(this), doNotNotifyAgain));
}

void MainScreenController::noticeClosed()
{
    _releaseUpdateDialogs();
}

void MainScreenController::tapDrawerItem(int index)
{
    if (index == shareIndex) {
        emit shareRequested();
        return;
    }
    if (index == checkForUpdatesIndex) {
        checkForUpdates();
        return;
    }
    if (_appState)
        _appState->navigationProvider()->setIndex(index);
}

void MainScreenController::chooseLanguage(const QString& code)
{
    if (_appState)
        Async::fireAndForget(_appState->languageProvider()->setLocale(code));
}

void MainScreenController::openCustomerService()
{
    const QUrl link(QString::fromUtf8(BuildConfig::supportChatLink));
    const auto launcher = PlatformContext::current().urlLauncher;
    // No launcher, a link it cannot open and a failed opening all end in the same message.
    if (launcher && launcher->canOpen(link) && launcher->open(link))
        return;
    emit snackBarRequested(pick("Could not open Telegram", "无法打开 Telegram"), QStringLiteral("red"));
}

void MainScreenController::requestLogout()
{
    emit logoutConfirmationRequested();
}

void MainScreenController::answerLogout(bool confirmed)
{
    if (confirmed)
        Async::fireAndForget(_handleLogoutConfirmed());
}

QCoro::Task<> MainScreenController::_handleLogoutConfirmed()
{
    QPointer<MainScreenController> self(this);
    // Held apart from the controller, so the logout still runs to its end if the screen is
    // destroyed during the disconnect.
    QPointer<QuorviaAppState> state(_appState);
    if (!state)
        co_return;
    // The sign-in screen has no way to stop a tunnel, so none may outlive the session. No
    // controller yet means no tunnel yet.
    ShellVpnControl* vpn = state->existingVpnControl();
    // A busy control is disconnected too, even though it does not report a connection yet.
    if (vpn && (vpn->isConnected() || vpn->isBusy())) {
        auto disconnecting = vpn->disconnect();
        co_await std::move(disconnecting);
    }
    if (!state)
        co_return;
    // Starts only once the disconnect has finished, and the sign-in screen is requested only once
    // the logout has.
    auto loggingOut = state->authProvider()->logout();
    co_await std::move(loggingOut);
    if (self)
        emit self->loginScreenRequested();
}

void MainScreenController::checkForUpdates()
{
    Async::fireAndForget(_checkForUpdates());
}

QCoro::Task<> MainScreenController::_checkForUpdates()
{
    // Hands back the check's own task; its results arrive through the signals connected in the
    // constructor.
    return _updateCheck->run(_seams.checkForUpdate, _timings.updateCheckRace, _timings.updateDialogDelay);
}

void MainScreenController::_showFoundUpdate(const UpdateInfo& found)
{
    // A forced update gives dismissible as false. Without a state the found update is dropped.
    if (_appState)
        emit updateDialogRequested(QuorviaAppState::toVariant(found), !found.forceUpdate);
}
