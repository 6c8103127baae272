#include "platform/qt/QProcessCommandRunner.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>

// The real runner against real programs of this machine.
class QProcessCommandRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void outputAndExitCodePassThroughRaw()
    {
        QProcessCommandRunner runner;
        // GBK bytes, a CRLF and an argument with a blank and shell syntax, all kept as they are.
        const CommandResult result = runTask(runner.run("printf", {"%s|\\304\\343\\r\\n", "a b $(id) ; x"}, 5000ms));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.stdOut, QByteArray("a b $(id) ; x|\xC4\xE3\r\n"));
        QCOMPARE(result.stdOutText(), QStringLiteral("a b $(id) ; x|你\r\n"));
        QVERIFY(!result.timedOut && !result.failedToStart);

        const CommandResult failed = runTask(runner.run("ls", {"/nonexistent-quorvia-path"}, 5000ms));
        QCOMPARE(failed.exitCode, 2);
        QVERIFY(failed.stdOut.isEmpty());
        QVERIFY(!failed.stdErr.isEmpty());
    }

    void timeOutGivesExitOneAndNoOutputQuickly()
    {
        // tail -f prints the file and then waits for ever: what it printed is dropped as well.
        QTemporaryFile printed;
        QVERIFY(printed.open());
        printed.write("started\n");
        printed.flush();
        QProcessCommandRunner runner;
        QElapsedTimer clock;
        clock.start();
        const CommandResult result = runTask(runner.run("tail", {"-f", printed.fileName()}, 300ms));
        // Ended by the time-out and the kill after it, not by tail, which never ends.
        QVERIFY(clock.elapsed() < (300ms + TestBounds::allow(1000ms)).count());
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.stdOut.isEmpty());
        QVERIFY(result.timedOut);

        clock.restart();
        const CommandResult sync = runner.runSync("sleep", {"30"}, 100ms);
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), 30s)); // not by sleep's own end
        QCOMPARE(sync.exitCode, 1);
        QVERIFY(sync.stdOut.isEmpty());
        QVERIFY(sync.timedOut);
    }

    void theResolverChoosesWhatIsStarted()
    {
        QStringList asked;
        QProcessCommandRunner runner([&asked](const QString& program) {
            asked << program;
            return program == "greeting-tool" ? QStringLiteral("printf") : program;
        });
        QCOMPARE(runTask(runner.run("greeting-tool", {"hello"}, 5000ms)).stdOut, QByteArray("hello"));
        QCOMPARE(runner.runSync("greeting-tool", {"again"}, 5000ms).stdOut, QByteArray("again"));
        QCOMPARE(asked, (QStringList{"greeting-tool", "greeting-tool"}));
    }

    void missingProgramFailsToStart()
    {
        QProcessCommandRunner runner;
        QElapsedTimer clock;
        clock.start();
        const Millis timeout = TestBounds::allow(5000ms);
        const CommandResult result = runTask(runner.run("/nonexistent/quorvia-tool", {"x"}, timeout));
        QVERIFY2(TestBounds::endedBefore(clock.elapsed(), timeout), "a failed start ends the wait at once");
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.stdOut.isEmpty());
        QVERIFY(result.failedToStart);
        QVERIFY(!result.timedOut);

        const CommandResult sync = runner.runSync("/nonexistent/quorvia-tool", {}, 5000ms);
        QCOMPARE(sync.exitCode, 1);
        QVERIFY(sync.stdOut.isEmpty());
        QVERIFY(sync.failedToStart);
    }
};

QV_REGISTER_TEST(QProcessCommandRunnerTest)
#include "QProcessCommandRunnerTest.moc"
