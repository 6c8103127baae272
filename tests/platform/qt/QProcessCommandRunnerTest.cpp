#include "platform/qt/QProcessCommandRunner.h"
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
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.stdOut.isEmpty());
        QVERIFY(result.timedOut);

        clock.restart();
        const CommandResult sync = runner.runSync("sleep", {"5"}, 100ms);
        QVERIFY(clock.elapsed() < 2000);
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
        const CommandResult result = runTask(runner.run("/nonexistent/quorvia-tool", {"x"}, 5000ms));
        QVERIFY2(clock.elapsed() < 2000, "a failed start ends the wait at once");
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
