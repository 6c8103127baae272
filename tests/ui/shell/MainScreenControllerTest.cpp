/*
 * Tests MainScreenController against a faked shell: what it shows for a given app state, and which
 * signals it sends when the user or the application acts. init() resets the shell and takes a new
 * app state; screen() then builds a controller with replaceable seams and short timings. Most
 * effects arrive as signals through the event loop, so expected ones are polled for, while a
 * signal that must not come is counted only after the loop has been given time to deliver it.
 */
#include "BuildConfig.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/SettingsProvider.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"
#include "ui/seams/Notifier.h"
#include "ui/shell/MainScreenController.h"
#include "ui/ShellFixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFile>
#include <QTest>

// The main screen's rules: badges, drawer, body by index, notice, logout, version line and
// the manual update check.
class MainScreenControllerTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;
    std::unique_ptr<QuorviaAppState> _state;
    // The test's end of the update check: a controller from screen() waits on a copy, and
    // completing this one answers that wait.
    Async::Completer<std::optional<UpdateInfo>> _check;

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    // Turns the completer into the task the seam has to return. The completer is taken by value so
    // that the coroutine keeps its own copy while it is suspended. A wait that ends without an
    // answer counts as no update information.
    static QCoro::Task<std::optional<UpdateInfo>> answerOf(Async::Completer<std::optional<UpdateInfo>> check)
    {
        auto waiting = check.wait();
        auto answer = co_await std::move(waiting);
        co_return answer ? *answer : std::nullopt;
    }

    // Builds a controller as the shell would. A test passes in the seams it cares about; the
    // update check is filled in when it is missing, so no test asks a real server.
    std::unique_ptr<MainScreenController> screen(MainScreenController::Seams seams = {})
    {
        auto controller = std::make_unique<MainScreenController>();
        if (!seams.checkForUpdate) {
            // A copy of the present completer is captured, not the member, so a controller stays
            // tied to the check it was built with even after the test assigns a new one to the
            // member.
            Async::Completer<std::optional<UpdateInfo>> check = _check;
            seams.checkForUpdate = [check] { return answerOf(check); };
        }
        controller->setSeams(std::move(seams));
        // Short enough for a test to wait for: 150 ms until a manual check counts as timed out,
        // and 10 ms before an update dialog.
        controller->setTimings({.updateCheckRace = 150ms, .updateDialogDelay = 10ms});
        // The state comes last, when the seams and timings are in place. Tests that never draw a
        // first frame already see the index set back to Home and the version read, so a seam set
        // later could be missed.
        controller->setAppState(_state.get());
        return controller;
    }

    // Finds an entry by its index value, not by its place in the list, as the two differ: 999 and
    // 998 stand before 6 and 7. A missing entry gives an empty map, whose values read as false or
    // empty.
    static QVariantMap entry(const MainScreenController& controller, int index)
    {
        for (const QVariant& item : controller.drawerItems())
            if (item.toMap().value("index").toInt() == index)
                return item.toMap();
        return {};
    }

    // Counts the highlighted entries, so a test can tell one, none and several apart.
    static int selectedCount(const MainScreenController& controller)
    {
        int count = 0;
        for (const QVariant& item : controller.drawerItems())
            count += item.toMap().value("selected").toBool() ? 1 : 0;
        return count;
    }

    // A result of the update check. With an update the latest version is 1.0.200 against the
    // current 1.0.152; without one both are 1.0.152.
    static UpdateInfo found(bool available)
    {
        UpdateInfo info;
        info.currentVersion = "1.0.152";
        info.latestVersion = available ? "1.0.200" : "1.0.152";
        info.updateAvailable = available;
        return info;
    }

private slots:
    void initTestCase() { _shell.install(); }

    void init()
    {
        _shell.reset();
        // A stored "hide" from the test before would keep the notice from showing.
        prefs().remove(MainScreenController::hideNoticeKey);
        _state = _shell.state();
        // Each test needs an open check; the one before was completed in cleanup().
        _check = {};
        runTask(_state->languageProvider()->setLocale("en"));
    }

    // Answers a check that is still open before the state goes, so that no coroutine is left
    // waiting on it.
    void cleanup()
    {
        _check.complete(std::nullopt);
        _state.reset();
    }

    void theDrawerHasItsTenEntriesInOrderWithTitlesInTheUiLanguage()
    {
        auto controller = screen();
        QVERIFY(controller->drawerItems().isEmpty()); // built after the first frame
        controller->firstFrameDrawn();
        QList<int> indices;
        for (const QVariant& item : controller->drawerItems())
            indices.append(item.toMap().value("index").toInt());
        // This is the order on screen: the two high numbers are actions without a tab of their own
        // and stand between the main tabs and the settings group.
        QCOMPARE(indices, QList<int>({0, 1, 2, 3, 4, 5, 999, 998, 6, 7}));
        QCOMPARE(entry(*controller, 6).value("isSettingsGroup").toBool(), true);
        QCOMPARE(entry(*controller, 999).value("isSettingsGroup").toBool(), false);
        QCOMPARE(entry(*controller, 4).value("title").toString(), QString("Help & Support"));

        // The titles are translated when the language changes, and the signal is what tells the
        // view to read them again.
        QSignalSpy changed(controller.get(), &MainScreenController::changed);
        runTask(_state->languageProvider()->setLocale("zh"));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(entry(*controller, 0).value("title").toString(), QString("首页"));
        QCOMPARE(controller->languageName(), QString("中文"));
        QCOMPARE(controller->planLabel(), QString("免费"));
    }

    // The last column is the number of highlighted entries. An index without a tab still shows
    // Home as the body but highlights nothing, not even the Home entry.
    void theBodyFollowsTheIndexAndShowsHomeForAnyOther_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("highlighted");
        QTest::newRow("servers") << 1 << "ServersFragment" << 1;
        QTest::newRow("help") << 4 << "HelpFragment" << 1;
        QTest::newRow("settings") << 7 << "SettingsFragment" << 1;
        QTest::newRow("eight") << 8 << "HomeFragment" << 0;
        QTest::newRow("minus one") << -1 << "HomeFragment" << 0;
    }

    void theBodyFollowsTheIndexAndShowsHomeForAnyOther()
    {
        QFETCH(int, index);
        auto controller = screen();
        controller->firstFrameDrawn();
        // Set after the controller exists, because a new main screen puts the index back to Home.
        _state->navigationProvider()->setIndex(index);
        QTEST(controller->currentFragment(), "fragment");
        QTEST(selectedCount(*controller), "highlighted");
        // Indices 0 to 7 have an entry in the drawer; beyond them there is none to look up.
        if (index >= 0 && index <= 7)
            QVERIFY(entry(*controller, index).value("selected").toBool());
    }

    // Every entry shows its outlined icon, the selected one its filled icon.
    void anEntryShowsItsOutlinedIconUnlessSelected_data()
    {
        // Two entries are followed by name, Home and Settings, in three cases: the one selected,
        // the other selected, and neither.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("homeIcon");
        QTest::addColumn<QString>("settingsIcon");
        QTest::newRow("home") << 0 << "home" << "settings_outlined";
        QTest::newRow("settings") << 7 << "home_outlined" << "settings";
        QTest::newRow("no tab") << 8 << "home_outlined" << "settings_outlined";
    }

    void anEntryShowsItsOutlinedIconUnlessSelected()
    {
        QFETCH(int, index);
        auto controller = screen();
        controller->firstFrameDrawn();
        _state->navigationProvider()->setIndex(index);
        QTEST(entry(*controller, 0).value("shownIcon").toString(), "homeIcon");
        QTEST(entry(*controller, 7).value("shownIcon").toString(), "settingsIcon");
        // The table names two icons; this loop holds the rule for the whole drawer. An entry whose
        // filled icon equalled its outlined one would show no difference when selected, so that is
        // refused too.
        for (const QVariant& item : controller->drawerItems()) {
            const QVariantMap shown = item.toMap();
            const QString outlined = shown.value("icon").toString();
            QVERIFY2(outlined.endsWith("_outlined") && outlined != shown.value("selectedIcon").toString(), qPrintable(outlined));
            QCOMPARE(shown.value("shownIcon"), shown.value(shown.value("selected").toBool() ? "selectedIcon" : "icon"));
        }
    }

    // The body loads the tab's view by its path in the views' resource.
    void everyTabsViewIsInTheViews()
    {
        // Runs one step past both ends of the tabs, 0 to 7, so the fallback for an unknown index
        // must name an existing view as well.
        for (int index = -1; index <= 8; ++index) {
            const QString view = MainScreenDrawer::fragmentViewFor(index);
            QVERIFY2(view.endsWith(QLatin1Char('/') + MainScreenDrawer::fragmentFor(index) + QStringLiteral(".qml")), qPrintable(view));
            // The views are compiled into the program as resources: a renamed or unlisted file
            // would otherwise show up only when its tab is opened.
            QVERIFY2(QFile::exists(QStringLiteral(":/quorvia/") + view), qPrintable(view));
        }
    }

    // A sign-out and a sign-in in one process: the new session's shell opens on Home.
    void aNewMainScreenOpensOnHome()
    {
        // Stands for the tab the earlier session was left on; the app state outlives that
        // session's main screen.
        _state->navigationProvider()->setIndex(7);
        auto controller = screen();
        QCOMPARE(_state->navigationProvider()->currentIndex(), 0);
        QCOMPARE(controller->currentFragment(), QString("HomeFragment"));
    }

    // Share and the update check sit in the drawer like tabs but are actions: they send their
    // signal and leave the body and the highlight where they were, here on tab 2.
    void shareAndCheckForUpdatesKeepTheIndex()
    {
        auto controller = screen();
        controller->firstFrameDrawn();
        controller->tapDrawerItem(2);
        QCOMPARE(_state->navigationProvider()->currentIndex(), 2);

        QSignalSpy share(controller.get(), &MainScreenController::shareRequested);
        QSignalSpy checking(controller.get(), &MainScreenController::checkingDialogOpened);
        controller->tapDrawerItem(MainScreenController::shareIndex);
        controller->tapDrawerItem(MainScreenController::checkForUpdatesIndex);
        QCOMPARE(share.count(), 1);
        QCOMPARE(checking.count(), 1);
        QCOMPARE(_state->navigationProvider()->currentIndex(), 2);
        QVERIFY(entry(*controller, 2).value("selected").toBool());
        QCOMPARE(selectedCount(*controller), 1);
    }

    // The value only grows: after 0.6 a request for 0.2 is ignored, and after 1.0 so is 0.0.
    void theEntryAnimationOnlyRunsForward()
    {
        auto controller = screen();
        QCOMPARE(controller->drawerAnimation(), 0.0);
        controller->setDrawerAnimation(0.6);
        controller->setDrawerAnimation(0.2); // a later opening never rewinds the entries
        QCOMPARE(controller->drawerAnimation(), 0.6);
        controller->setDrawerAnimation(1.0);
        controller->setDrawerAnimation(0.0);
        QCOMPARE(controller->drawerAnimation(), 1.0);
    }

    void withoutAUserTheHeaderShowsThePlaceholderAndFree()
    {
        auto controller = screen();
        QCOMPARE(controller->userEmail(), QString::fromUtf8(BuildConfig::placeholderEmail));
        QCOMPARE(controller->planLabel(), QString("FREE"));
        QCOMPARE(controller->planChipColor(), QString("orange"));
        QCOMPARE(controller->planBadgeColor(), QString("orange"));
        QCOMPARE(controller->planBadgeIcon(), QString("person"));
    }

    void theRoutingBadgeIsGlobalOnlyForGlobal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("global") << "global" << "Global" << "deeppurple";
        QTest::newRow("smart") << "smart" << "Smart" << "teal";
        QTest::newRow("empty") << "" << "Smart" << "teal";
    }

    void theRoutingBadgeIsGlobalOnlyForGlobal()
    {
        QFETCH(QString, mode);
        auto controller = screen();
        // Changed after the controller was built, so the badge has to follow the provider and not
        // a value read once.
        runTask(_state->settingsProvider()->setRoutingMode(mode));
        QTEST(controller->routingText(), "text");
        QTEST(controller->routingColor(), "color");
    }

    // Goes through the notice's life in order: shown after the first frame, closed without
    // storing, skipped on the first return, shown on the second, then hidden for good. The counts
    // add up, so the steps cannot be reordered.
    void theNoticeFollowsItsPreferenceAndTheResumeRule()
    {
        auto controller = screen();
        QSignalSpy notice(controller.get(), &MainScreenController::serverSwitchingNoticeRequested);
        controller->firstFrameDrawn();
        QTRY_COMPARE(notice.count(), 1);

        // Closed with the box unticked: nothing stored.
        QSignalSpy closed(controller.get(), &MainScreenController::serverSwitchingNoticeClosed);
        // The argument is the state of the "do not show again" box.
        controller->acknowledgeNotice(false);
        QTRY_COMPARE(closed.count(), 1);
        // The key has to be absent, not false.
        QVERIFY(!prefs().getBool(MainScreenController::hideNoticeKey).has_value());

        controller->applicationResumed(); // the first return after creation shows nothing
        // A count that has not changed proves something only after the loop has run, so posted
        // events and short timers are let through first.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(LoopWaits::timersDueWithinFired(10ms));
        QCOMPARE(notice.count(), 1);
        controller->applicationResumed();
        QTRY_COMPARE(notice.count(), 2);

        controller->acknowledgeNotice(true);
        QTRY_COMPARE(closed.count(), 2);
        QCOMPARE(prefs().getBool(MainScreenController::hideNoticeKey), std::optional<bool>(true));
        controller->applicationResumed();
        QVERIFY(LoopWaits::timersDueWithinFired(10ms));
        QCOMPARE(notice.count(), 2);
    }

    // The start-up could not read what the last session changed: the main screen says so, in
    // the UI language; after a start that read it, nothing is said.
    void onlyAnUnreadableJournalIsTold_data()
    {
        // The start of the text is enough for the comparison, as the reason given by the seam may
        // follow it.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("start");
        QTest::newRow("English") << "en" << "The record of the last session's network changes could not be read.";
        QTest::newRow("Chinese") << "zh" << "无法读取上次会话的网络更改记录。";
    }
    void onlyAnUnreadableJournalIsTold()
    {
        QFETCH(QString, language);
        QFETCH(QString, start);
        runTask(_state->languageProvider()->setLocale(language));
        MainScreenController::Seams unreadable;
        // The seam gives the reason the record could not be read; an empty optional, as in the
        // second half, means there is nothing to tell.
        unreadable.takeUnreadableJournal = [] { return std::optional<QString>("the file is not complete JSON"); };
        auto first = screen(unreadable);
        QSignalSpy told(first.get(), &MainScreenController::timedSnackBarRequested);
        first->firstFrameDrawn();
        // Exactly one message, and already there when firstFrameDrawn() returns, so no polling is
        // needed.
        QCOMPARE(told.count(), 1);
        QVERIFY2(told.at(0).at(0).toString().startsWith(start), qPrintable(told.at(0).at(0).toString()));
        QCOMPARE(told.at(0).at(1).toString(), Notifier::kindName(NoticeKind::warning));
        // The signal carries the text, the kind and the duration; the message must stay for at
        // least 8 seconds, long enough to be read.
        QVERIFY(told.at(0).at(2).toInt() >= 8000);

        MainScreenController::Seams readable;
        readable.takeUnreadableJournal = [] { return std::optional<QString>(); };
        auto second = screen(readable);
        QSignalSpy silent(second.get(), &MainScreenController::timedSnackBarRequested);
        second->firstFrameDrawn();
        QCOMPARE(silent.count(), 0);
    }

    // One dialog at a time: an update found while the notice is open (after a restart its
    // check ends just then) opens once the notice has closed; without the notice, at once.
    void theUpdateDialogOpensAfterTheNotice_data()
    {
        QTest::addColumn<bool>("noticeHidden");
        QTest::newRow("notice shown") << false;
        QTest::newRow("notice hidden") << true;
    }
    // The update is reported right after the first frame, before the notice has been asked for.
    // The dialog must still wait for the notice, or open directly when the notice is hidden.
    void theUpdateDialogOpensAfterTheNotice()
    {
        QFETCH(bool, noticeHidden);
        if (noticeHidden)
            prefs().setBool(MainScreenController::hideNoticeKey, true);
        // The app state is told that the shell can show dialogs, so the notice is the one thing
        // that can hold the update back here.
        _state->setNavigatorReady(true);
        auto controller = screen();
        QSignalSpy notice(controller.get(), &MainScreenController::serverSwitchingNoticeRequested);
        QSignalSpy dialogs(_state.get(), &QuorviaAppState::updateDialogRequested);
        controller->firstFrameDrawn();
        _state->showUpdateDialog(found(true));
        if (noticeHidden) {
            QTRY_COMPARE(dialogs.count(), 1);
            QCOMPARE(notice.count(), 0);
            return;
        }
        QTRY_COMPARE(notice.count(), 1);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(LoopWaits::timersDueWithinFired(10ms));
        QCOMPARE(dialogs.count(), 0);

        // Closing the notice releases the dialog. The update kept meanwhile must still be the one
        // that was found, hence the check of its version.
        controller->acknowledgeNotice(false);
        QTRY_COMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.at(0).at(0).toMap().value("latestVersion").toString(), QString("1.0.200"));
    }

    // A main screen that goes while its notice is open (a sign-out) holds nothing back.
    void aMainScreenGoneWithItsNoticeHoldsNoUpdateBack()
    {
        // The notice is never acknowledged in this test, so the app state can only be released by
        // the controller's destruction.
        _state->setNavigatorReady(true);
        auto controller = screen();
        QSignalSpy notice(controller.get(), &MainScreenController::serverSwitchingNoticeRequested);
        QSignalSpy dialogs(_state.get(), &QuorviaAppState::updateDialogRequested);
        controller->firstFrameDrawn();
        QTRY_COMPARE(notice.count(), 1);
        controller.reset();
        _state->showUpdateDialog(found(true));
        QTRY_COMPARE(dialogs.count(), 1);
    }

    // Two returns are needed: the first one after creation shows nothing in any case, so only the
    // second puts the stored choice to the test.
    void aStoredHideShowsTheNoticeNeither()
    {
        prefs().setBool(MainScreenController::hideNoticeKey, true);
        auto controller = screen();
        QSignalSpy notice(controller.get(), &MainScreenController::serverSwitchingNoticeRequested);
        controller->firstFrameDrawn();
        controller->applicationResumed();
        controller->applicationResumed();
        QVERIFY(LoopWaits::timersDueWithinFired(10ms));
        QCOMPARE(notice.count(), 0);
    }

    // Asking and answering are two steps: requestLogout() only asks for the confirmation. A "no"
    // must leave the session in memory, the stored token and the session file untouched.
    void aCancelledLogoutKeepsTheSession()
    {
        // A session file on disk followed by init() is how the tests sign in, as a restart with a
        // kept session would.
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        runTask(_state->authProvider()->init());
        QVERIFY(_state->authProvider()->isAuthenticated());
        auto controller = screen();
        QSignalSpy confirm(controller.get(), &MainScreenController::logoutConfirmationRequested);
        QSignalSpy login(controller.get(), &MainScreenController::loginScreenRequested);
        controller->requestLogout();
        QCOMPARE(confirm.count(), 1);
        controller->answerLogout(false);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(login.count(), 0);
        QVERIFY(_state->authProvider()->isAuthenticated());
        QVERIFY(_state->authProvider()->hasStoredToken());
        QVERIFY(QFile::exists(AuthProviderFixture::sessionFile()));
    }

    // The sign-in screen may come only after the tunnel is down. The fake holds the disconnect
    // open, so the test can look at the state in between: still signed in, and no screen asked
    // for.
    void aConfirmedLogoutEndsTheTunnelBeforeTheSignInScreen()
    {
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        runTask(_state->authProvider()->init());
        // Makes the app state create its VPN control now; it is created on first use, and the
        // logout leaves out a tunnel that was never set up.
        _state->vpnControl();
        _shell.vpn->connected = true;
        _shell.vpn->holdDisconnect = true;
        auto controller = screen();
        QSignalSpy login(controller.get(), &MainScreenController::loginScreenRequested);

        controller->answerLogout(true);
        QTRY_VERIFY(_shell.vpn->events.contains("disconnect"));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(login.count(), 0);
        QVERIFY(_state->authProvider()->isAuthenticated());

        // Lets the held disconnect finish; only then may the logout go on.
        _shell.vpn->disconnectRelease.complete();
        QTRY_COMPARE_WITH_TIMEOUT(login.count(), 1, 5000);
        QVERIFY(!_shell.vpn->connected);
        QVERIFY(!_state->authProvider()->isAuthenticated());
    }

    // The tunnel's control is created on demand. A logout that asked for it just to disconnect
    // would create it for nothing, which the creation order would show.
    void aLogoutBeforeAnyTunnelCreatesNoController()
    {
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        runTask(_state->authProvider()->init());
        auto controller = screen();
        QSignalSpy login(controller.get(), &MainScreenController::loginScreenRequested);
        controller->answerLogout(true);
        QTRY_COMPARE_WITH_TIMEOUT(login.count(), 1, 5000);
        QVERIFY(!_state->creationOrder().contains("vpn"));
        QVERIFY(!_state->authProvider()->isAuthenticated());
    }

    void theVersionLineKeepsItsDefaultWhenTheVersionCannotBeRead()
    {
        ConsoleCapture console(false);
        MainScreenController::Seams seams;
        seams.appVersion = []() -> QCoro::Task<QString> {
            // The co_return below is never reached, but it makes the lambda a coroutine. The error
            // therefore surfaces when the task is awaited, as with a real failed read, and not at
            // the call.
            throw std::runtime_error("no version resource");
            co_return QString();
        };
        auto failing = screen(seams);
        QTRY_VERIFY(console.text().contains("Error loading app version: no version resource"));
        // The failure is written to the console, and the line keeps its built-in text.
        QCOMPARE(failing->versionText(), QString("Version 1.0.8"));

        MainScreenController::Seams reading;
        reading.appVersion = []() -> QCoro::Task<QString> { co_return QString("1.0.152+147"); };
        auto read = screen(reading);
        QTRY_COMPARE(read->versionText(), QString("Version 1.0.152+147"));
        // The version read earlier is kept, and the words around it follow the language.
        runTask(_state->languageProvider()->setLocale("zh"));
        QCOMPARE(read->versionText(), QString("版本 1.0.152+147"));
    }

    // Nobody answers the check here, so the 150 ms bound wins the race: the checking dialog closes
    // and an orange message takes its place.
    void aSlowUpdateCheckShowsTheOrangeSnackBarAtItsBound()
    {
        ConsoleCapture console(false);
        auto controller = screen();
        QSignalSpy closed(controller.get(), &MainScreenController::checkingDialogClosed);
        QSignalSpy snack(controller.get(), &MainScreenController::snackBarRequested);
        QSignalSpy dialog(controller.get(), &MainScreenController::updateDialogRequested);
        QElapsedTimer clock;
        clock.start();
        controller->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(snack.count(), 1, 5000);
        // Guards against a message that comes at once, which the polling above would accept as
        // well.
        QVERIFY(clock.elapsed() >= TestBounds::earliest(150ms)); // the update check's race bound
        QCOMPARE(closed.count(), 1);
        QCOMPARE(snack.at(0).at(0).toString(), QString("Update check timed out or failed. Please try again later."));
        QCOMPARE(snack.at(0).at(1).toString(), QString("orange"));
        QVERIFY(console.text().contains("[UpdateCheck] TIMEOUT after"));

        // The check that lost the race finds an update later: the screen shows nothing more.
        _check.complete(found(true));
        // Gives the late answer time to arrive, including the 10 ms delay of an update dialog;
        // without the wait the counts below would prove nothing.
        QVERIFY(LoopWaits::timersDueWithinFired(20ms));
        QCOMPARE(dialog.count(), 0);
        QCOMPARE(snack.count(), 1);
    }

    // The two good endings of a manual check: a green message when the version is current, and the
    // update dialog when there is a newer one.
    void theCheckAnswersWithTheLatestVersionOrAnUpdateDialog()
    {
        ConsoleCapture console(false);
        auto controller = screen();
        QSignalSpy snack(controller.get(), &MainScreenController::snackBarRequested);
        QSignalSpy dialog(controller.get(), &MainScreenController::updateDialogRequested);
        controller->checkForUpdates();
        // Answered straight after the start and so well within the race bound.
        _check.complete(found(false));
        QTRY_COMPARE(snack.count(), 1);
        QCOMPARE(snack.at(0).at(0).toString(), QString("You are using the latest version"));
        QCOMPARE(snack.at(0).at(1).toString(), QString("green"));

        // A completer answers once, so the second half needs a new one, and needs it before
        // screen() takes its copy.
        _check = {};
        auto second = screen();
        QSignalSpy secondDialog(second.get(), &MainScreenController::updateDialogRequested);
        second->checkForUpdates();
        _check.complete(found(true));
        QTRY_COMPARE(secondDialog.count(), 1);
        QCOMPARE(secondDialog.at(0).at(0).toMap().value("latestVersion").toString(), QString("1.0.200"));
        QCOMPARE(secondDialog.at(0).at(1).toBool(), true);
        QVERIFY(console.text().contains("[UpdateCheck] Showing update dialog for version 1.0.200"));
    }
};

QV_REGISTER_TEST(MainScreenControllerTest)
#include "MainScreenControllerTest.moc"
