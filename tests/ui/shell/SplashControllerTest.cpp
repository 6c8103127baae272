/*
 * Runs a SplashController whose restore and sign-in answer are supplied by the test, and records
 * where it goes and what it shows. Each test calls run(), which sets a timer for the restore's
 * end, starts the splash and turns the event loop until navigateTo is emitted. The sign-in answer
 * can turn true only when that timer fires, so the restore's length compared with the minimum and
 * the bound decides both the time and the screen.
 */
#include "base/Async.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"
#include "ui/shell/SplashController.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The splash's wait on a shortened clock (minimum 200 ms, bound 500 ms): at least the minimum,
// at most the bound, and the screen chosen by the session at the moment it leaves. A coarse
// timer may fire up to 5 % early, so the lower limits allow for that.
class SplashControllerTest : public QObject
{
    Q_OBJECT

    static constexpr Millis minimum{200};
    static constexpr Millis bound{500};

    // The lowest elapsed time accepted, 95 % less one millisecond: 200 gives 189, 350 gives 331
    // and 500 gives 474.
    static qint64 early(Millis duration) { return duration.count() * 95 / 100 - 1; }

    struct Run
    {
        QString screen;
        qint64 elapsed = 0;
        // Starts with the status shown before start(), followed by one entry for each change.
        QStringList statuses;
    };

    // Takes the completer by value so that the coroutine's frame holds its own copy, whatever
    // happens to the lambda that called it. The copies share one state: completing the timer's
    // copy ends the wait here.
    static QCoro::Task<> waitFor(Async::Completer<> restore)
    {
        auto waiting = restore.wait();
        co_await std::move(waiting);
    }

    // restoreEnds: when the restore ends (negative: it has no session to restore and ends at
    // once); signedIn: whether it restored a session.
    static Run run(Millis restoreEnds, bool signedIn)
    {
        // Shared because the timer may outlive this call: with a restore of 700 ms the splash
        // leaves at 500 ms, and the lambda still has a flag to write to later.
        auto restored = std::make_shared<bool>(false);
        Async::Completer<> restore;
        // A negative time becomes 0, which fires on the next turn of the event loop and so not
        // before start() is called.
        QTimer::singleShot(std::max(restoreEnds, 0ms), [restore, restored, signedIn]() mutable {
            *restored = signedIn;
            // The flag is set before completing, since completion can let the splash go on and ask
            // isAuthenticated().
            restore.complete();
        });
        SplashController splash;
        splash.setTimings({.minimumWait = minimum, .authBound = bound});
        splash.setSeams({.waitForRestore = [restore] { return waitFor(restore); },
                         .isAuthenticated = [restored] { return *restored; }});
        Run result;
        // The first status is set before a signal can be connected, so it is added by hand.
        result.statuses.append(splash.status());
        QObject::connect(&splash, &SplashController::statusChanged, [&] { result.statuses.append(splash.status()); });
        QSignalSpy navigated(&splash, &SplashController::navigateTo);
        QElapsedTimer clock;
        clock.start();
        splash.start();
        // Ten times the bound, so only a splash that is stuck gets here; qFatal ends the run, as
        // this helper has no result to return.
        if (!navigated.wait(5000))
            qFatal("the splash did not leave");
        result.elapsed = clock.elapsed();
        result.screen = navigated.at(0).at(0).toString();
        return result;
    }

private slots:
    void aQuickRestoreLeavesForTheMainScreenAfterTheMinimum()
    {
        ConsoleCapture console(false);
        const Run result = run(50ms, true);
        QCOMPARE(result.screen, QString("MainScreen"));
        QVERIFY2(result.elapsed >= early(minimum), qPrintable(QString::number(result.elapsed)));
        // Below the bound, which shows that the end of the restore, not the time limit, let the
        // splash go.
        QVERIFY(result.elapsed < bound.count());
        QCOMPARE(result.statuses, QStringList({"Initializing...", "Starting application...", "Verifying session...",
                                               "Verification complete.", "Navigating..."}));
        QVERIFY(console.text().contains("SPLASH: Navigating..."));
    }

    void noSessionLeavesForTheSignInScreenAfterTheMinimum()
    {
        ConsoleCapture console(false);
        const Run result = run(-1ms, false);
        QCOMPARE(result.screen, QString("LoginScreen"));
        QVERIFY(result.elapsed >= early(minimum));
        QVERIFY(result.elapsed < bound.count());
    }

    void aRestoreBetweenMinimumAndBoundLeavesAtItsEnd()
    {
        ConsoleCapture console(false);
        const Run result = run(350ms, true);
        QCOMPARE(result.screen, QString("MainScreen"));
        // 350 ms lies between 200 and 500, so the restore itself ends the wait; the absent timeout
        // status confirms it.
        QVERIFY(result.elapsed >= early(350ms));
        QVERIFY(!result.statuses.contains("Auth timed out. Proceeding..."));
    }

    void aRestoreLongerThanTheBoundLeavesForSignInAtTheBound()
    {
        ConsoleCapture console(false);
        const Run result = run(700ms, true); // signed in only from 700 ms on
        QCOMPARE(result.screen, QString("LoginScreen"));
        QVERIFY2(result.elapsed >= early(bound), qPrintable(QString::number(result.elapsed)));
        // Less than the restore's own 700 ms: the splash did not wait for it, and at 500 ms the
        // flag was still false, hence the sign-in screen.
        QVERIFY(result.elapsed < 700);
        QCOMPARE(result.statuses, QStringList({"Initializing...", "Starting application...", "Verifying session...",
                                               "Auth timed out. Proceeding...", "Verification complete.",
                                               "Navigating..."}));
        QVERIFY(console.text().contains("Auth initialization timed out"));
    }
};

QV_REGISTER_TEST(SplashControllerTest)
#include "SplashControllerTest.moc"
