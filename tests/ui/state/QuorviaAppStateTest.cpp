/*
 * Checks QuorviaAppState through a ShellFixture that supplies the state and counts the update
 * steps of its server list and VPN controller. Providers come into being on their first read, so
 * most tests first read what they need and then compare creationOrder() or the counters. Update
 * dialogs are driven by emitting on the UpdateService singleton after initialize(), and they are
 * requested only later, from the event loop. Tests that end with dispose() check that pending work
 * is dropped and that the created objects are gone.
 */
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/SettingsProvider.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/ShellFixture.h"
#include "ui/l10n/AppLocalizations.h"

#include <QSignalSpy>
#include <QTest>

// The root view's state tree: lazy creation in its order, the update steps between the
// entries, the update dialog hand-off and what the frame reads.
class QuorviaAppStateTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;

    // Describes an available update; the forced flag is the only part that differs between
    // callers, and it decides whether the dialog can be dismissed.
    static UpdateInfo update(bool forced = false)
    {
        UpdateInfo info;
        info.currentVersion = "1.0.152";
        info.latestVersion = "1.0.200";
        info.updateAvailable = true;
        info.forceUpdate = forced;
        info.updateUrl = "https://127.0.0.1/setup.exe";
        return info;
    }

private slots:
    // The fixture is installed once for the class and reset before each test, so counters and
    // created objects do not carry over.
    void initTestCase() { _shell.install(); }
    void init() { _shell.reset(); }

    void theVpnControllerComesOnlyWithItsFirstReadAfterTheServerList()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->settingsProvider();
        state->languageProvider();
        state->authProvider();
        // Reading three providers creates just those three, in the order of the reads; the
        // controller does not exist yet.
        QCOMPARE(state->creationOrder(), QStringList({"settings", "language", "auth"}));
        QVERIFY(!_shell.vpn);

        ShellVpnControl* vpn = state->vpnControl();
        // The controller's first read adds only what was missing, the server list and then itself,
        // and runs one update step for each.
        QCOMPARE(state->creationOrder(), QStringList({"settings", "language", "auth", "servers", "vpn"}));
        QCOMPARE(_shell.serverUpdates, 1);
        QCOMPARE(_shell.vpn->updates, 1);
        // A second read returns the same object and creates nothing, so the order stays at five
        // entries.
        QCOMPARE(state->vpnControl(), vpn);
        QCOMPARE(state->creationOrder().size(), 5);
    }

    void theFirstReadOfTheControllerBuildsItsDependenciesInOrder()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->vpnControl();
        // With nothing read before, the controller pulls in its dependencies itself: auth and
        // servers now come ahead of settings. Language is absent because the controller does not
        // need it.
        QCOMPARE(state->creationOrder(), QStringList({"auth", "servers", "settings", "vpn"}));
    }

    void anAuthChangeRunsBothUpdateStepsAndASettingsChangeOnlyTheControllers()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->vpnControl();
        // Creating the controller already ran update steps, so the tests below compare with these
        // counts and not with zero.
        const int servers = _shell.serverUpdates;
        const int controller = _shell.vpn->updates;

        emit state->authProvider()->changed();
        QCOMPARE(_shell.serverUpdates, servers + 1);
        // Only a lower bound, so more than one step of the controller after an auth change is
        // accepted. The settings change below must give exactly one.
        QVERIFY(_shell.vpn->updates >= controller + 1);

        const int serversAfterAuth = _shell.serverUpdates;
        const int controllerAfterAuth = _shell.vpn->updates;
        // The server list does not depend on the settings, so its count has to stand still here.
        emit state->settingsProvider()->changed();
        QCOMPARE(_shell.serverUpdates, serversAfterAuth);
        QCOMPARE(_shell.vpn->updates, controllerAfterAuth + 1);
    }

    void anUpdateBeforeTheNavigatorExistsIsShownAfterTheNextFrame()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        // Has to come before the emit, or the state would not be listening for updates yet.
        state->initialize();
        QSignalSpy dialogs(state.get(), &QuorviaAppState::updateDialogRequested);

        emit UpdateService::instance().updateAvailableStream(update());
        QTRY_VERIFY(state->pendingUpdate().has_value());
        // The update is kept as pending and no dialog is asked for while the navigator is missing.
        QCOMPARE(dialogs.count(), 0);
        QVERIFY(console.text().contains("UpdateService: Navigator not ready, storing pending update"));

        state->setNavigatorReady(true);
        // The pending update is picked up after a built frame, once the navigator is ready. The
        // dialog request still comes from the event loop, hence the wait.
        state->frameBuilt();
        QTRY_COMPARE(dialogs.count(), 1);
        QVERIFY(!state->pendingUpdate());
        QCOMPARE(dialogs.at(0).at(0).toMap().value("latestVersion").toString(), QString("1.0.200"));
    }

    void aForcedUpdateIsNotDismissibleAndTwoUpdatesGiveTwoDialogs()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->initialize();
        state->setNavigatorReady(true);
        QSignalSpy dialogs(state.get(), &QuorviaAppState::updateDialogRequested);

        emit UpdateService::instance().updateAvailableStream(update(false));
        emit UpdateService::instance().updateAvailableStream(update(true));
        QCOMPARE(dialogs.count(), 0); // never inside the frame that published them
        QTRY_COMPARE(dialogs.count(), 2);
        // The second argument says whether the dialog can be dismissed. The updates keep their
        // order, so the ordinary one gives true and the forced one false; neither replaces the
        // other.
        QCOMPARE(dialogs.at(0).at(1).toBool(), true);
        QCOMPARE(dialogs.at(1).at(1).toBool(), false);
    }

    void anUpdateAfterTheRootViewLeftIsDropped()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->initialize();
        state->setNavigatorReady(true);
        QSignalSpy dialogs(state.get(), &QuorviaAppState::updateDialogRequested);
        // Asked for before dispose(), so the request is already on its way when the root view
        // leaves and must be dropped on arrival.
        state->showUpdateDialog(update());
        state->dispose();
        // Lets timers due within a millisecond fire first; otherwise the zero below could just
        // mean that the request had not come due yet.
        QVERIFY(LoopWaits::timersDueWithinFired(1ms));
        QCOMPARE(dialogs.count(), 0);
        QVERIFY(!state->pendingUpdate());
        QVERIFY(!UpdateService::instance().isPeriodicStarted());
    }

    void theFrameFollowsTheLanguageAndTheThemeMode()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        QSignalSpy frame(state.get(), &QuorviaAppState::frameChanged);
        QCOMPARE(state->locale(), QString("zh"));
        QCOMPARE(state->appLocalizations()->localeName(), QString("zh"));

        runTask(state->languageProvider()->setLocale("en"));
        QVERIFY(frame.count() >= 1);
        QCOMPARE(state->appLocalizations()->localeName(), QString("en"));

        const int before = frame.count();
        // Flips whatever mode is set, so that the value really changes and a frame change has to
        // follow.
        runTask(state->settingsProvider()->setDarkMode(!state->darkMode()));
        QVERIFY(frame.count() > before);
        // Ends on a fixed value, so darkMode() can be compared without knowing the mode the test
        // started with.
        runTask(state->settingsProvider()->setDarkMode(false));
        QCOMPARE(state->darkMode(), false);
    }

    void disposalDisposesWhatTheTreeCreated()
    {
        ConsoleCapture console(false);
        auto state = _shell.state();
        state->vpnControl();
        // A QPointer turns null when its object is destroyed. The state itself is still held here,
        // so the nulls below come from dispose() and not from the state's own destruction.
        QPointer<FakeShellVpnControl> vpn = _shell.vpn;
        QPointer<AuthProvider> auth = state->authProvider();
        state->dispose();
        QVERIFY(!vpn);
        QVERIFY(!auth);
    }
};

QV_REGISTER_TEST(QuorviaAppStateTest)
#include "QuorviaAppStateTest.moc"
