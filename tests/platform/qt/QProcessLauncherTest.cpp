/*
 * Starts real programs through the launcher and checks their output lines, exit codes,
 * environment, folder and forced end, along with failed starts, detached starts and the cut of
 * overlong lines. Most tests go through startCollecting(), which starts a child and gathers its
 * signals in a shared Child. The tests then run the event loop until the exit is reported and
 * compare what was gathered. The programs come from the system, so printf, printenv, pwd, ls,
 * sleep and sh must be on the path.
 */
#include "platform/qt/QProcessLauncher.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {
// What a child printed, collected from the moment of its start: a caller connects to the
// child in the same step as the start completes, before the loop delivers any output.
struct Child
{
    // Keeps the process alive as long as the record; it stays null when the start failed.
    std::shared_ptr<LaunchedProcess> process;
    QString error;
    qint64 pid = 0;
    QStringList out;
    QStringList err;
    // Empty until the exit signal arrives, so a test can tell a child still running from one that
    // ended with 0.
    std::optional<int> exitCode;
};

// Starts the request and connects the collectors right after the start completes, with no further
// suspension in between that could let output slip by. The launcher is taken by reference and must
// outlive the task, while the request is held by value in the coroutine.
QCoro::Task<std::shared_ptr<Child>> startCollecting(QProcessLauncher& launcher, LaunchRequest launchRequest)
{
    auto child = std::make_shared<Child>();
    LaunchResult result = co_await launcher.start(std::move(launchRequest));
    child->process = result.process;
    child->error = result.error;
    // A failed start has no process to connect to, so the caller gets just the error text.
    if (!result.process)
        co_return child;
    child->pid = result.process->pid();
    LaunchedProcess* process = result.process.get();
    // The child owns the process and the process owns its connections. A shared pointer in the
    // lambdas would close that circle and neither would ever be freed.
    std::weak_ptr<Child> weak = child;
    QObject::connect(process, &LaunchedProcess::standardOutputLine, process, [weak](const QString& line) {
        if (auto c = weak.lock()) c->out << line;
    });
    QObject::connect(process, &LaunchedProcess::standardErrorLine, process, [weak](const QString& line) {
        if (auto c = weak.lock()) c->err << line;
    });
    QObject::connect(process, &LaunchedProcess::exited, process, [weak](int code) {
        if (auto c = weak.lock()) c->exitCode = code;
    });
    co_return child;
}
} // namespace

// The real launcher with real children of this machine.
class QProcessLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void linesArriveAndTheExitIsReported()
    {
        QProcessLauncher launcher;
        auto child = runTask(startCollecting(launcher, {"printf", {"one\\r\\ntwo\\nlast without newline"}, {}, {}}));
        QVERIFY(child->process);
        QVERIFY(child->pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(child->exitCode.has_value(), 5000);
        QCOMPARE(*child->exitCode, 0);
        // The CR before the first line feed is dropped, and the text after the last line feed
        // still counts as a line once the output ends.
        QCOMPARE(child->out, QStringList({"one", "two", "last without newline"}));
        QVERIFY(!child->process->isRunning());
    }

    void errorLinesExitCodeEnvironmentAndFolder()
    {
        QTemporaryDir folder;
        QProcessLauncher launcher;
        auto env = runTask(startCollecting(launcher, {"printenv", {"QV_LAUNCH_TEST"}, folder.path(), {{"QV_LAUNCH_TEST", "seen"}}}));
        QVERIFY(runTask(env->process->waitForExit(5000)));
        QCOMPARE(env->out, QStringList{"seen"});

        auto pwd = runTask(startCollecting(launcher, {"pwd", {}, folder.path(), {}}));
        QVERIFY(runTask(pwd->process->waitForExit(5000)));
        // The temporary folder may be reached through a symbolic link, so both sides are resolved
        // before comparing. value(0) gives an empty string instead of a crash when nothing was
        // printed.
        QCOMPARE(QDir(pwd->out.value(0)).canonicalPath(), QDir(folder.path()).canonicalPath());

        auto failing = runTask(startCollecting(launcher, {"ls", {"/nonexistent-quorvia-path"}, {}, {}}));
        QVERIFY(runTask(failing->process->waitForExit(5000)));
        QCOMPARE(failing->process->exitCode(), 2);
        QCOMPARE(failing->err.size(), 1);
    }

    void killEndsTheChild()
    {
        QProcessLauncher launcher;
        // The owner learns the id while the start still waits for the child.
        qint64 spawnedPid = 0;
        LaunchRequest sleeper{"sleep", {"30"}, {}, {}};
        sleeper.spawned = [&spawnedPid](qint64 pid) { spawnedPid = pid; };
        // A QCoro task runs at once up to its first suspension, so the callback has already been
        // called when the next line checks the id, before runTask() turns the loop.
        QCoro::Task<std::shared_ptr<Child>> starting = startCollecting(launcher, std::move(sleeper));
        QVERIFY(spawnedPid > 0);
        auto child = runTask(std::move(starting));
        QVERIFY(child->process);
        QCOMPARE(child->pid, spawnedPid);
        QVERIFY(child->process->isRunning());
        // A wait that runs out gives false and leaves the child running, which kill() then ends.
        QVERIFY(!runTask(child->process->waitForExit(50)));
        child->process->kill();
        QTRY_VERIFY_WITH_TIMEOUT(child->exitCode.has_value(), 5000);
        QVERIFY(!child->process->isRunning());
        QCOMPARE(*child->exitCode, 1); // a forced end counts as a failure
    }

    void missingProgramGivesAnError()
    {
        QProcessLauncher launcher;
        QElapsedTimer clock;
        clock.start();
        auto child = runTask(startCollecting(launcher, {"/nonexistent/quorvia-engine", {}, {}, {}}));
        const Millis launcherStartBound = 10000ms;
        // The bound tells a start that failed by itself from one that merely ran into the
        // launcher's time limit.
        QVERIFY2(TestBounds::endedBefore(clock.elapsed(), launcherStartBound), "a failed start ends the wait at once");
        QVERIFY(!child->process);
        QVERIFY(!child->error.isEmpty());
    }

    // A detached child runs in its folder with the added environment, unwaited; a program that
    // is not there gives the system's reason at once.
    void aDetachedStartRunsOnItsOwn()
    {
        QTemporaryDir folder;
        QProcessLauncher launcher;
        const QString error = launcher.startDetached(
            {"sh", {"-c", "printf %s \"$QV_DETACHED_TEST\" > detached.txt"}, folder.path(), {{"QV_DETACHED_TEST", "ran"}}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile written(folder.filePath("detached.txt"));
        // The shell creates the file before printf fills it, so existence is not enough; the 3
        // bytes of "ran" must be there too.
        QTRY_VERIFY_WITH_TIMEOUT(written.exists() && written.size() == 3, 5000);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("ran"));
        QVERIFY(!launcher.startDetached({"/nonexistent/quorvia-installer", {}, {}, {}}).isEmpty());
    }

    void longLinesAreCutAndMarked_data()
    {
        // printf pads its one argument "x" to the width: a line of that many bytes.
        constexpr int cap = 4096;
        const QString spaces(cap, ' ');
        // The mark is added to the kept bytes and does not count toward the cap, so a cut line is
        // longer than 4096 bytes.
        const QString mark = QStringLiteral("\u2026[line cut at %1 bytes]").arg(cap);
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("expected");
        // The width of 4096 gives 4095 spaces and the "x": exactly the cap, so nothing is cut.
        QTest::newRow("at the cap") << "%4096s\nafter\n" << QStringList{QString(cap - 1, ' ') + "x", "after"};
        // With 4097 the "x" is byte 4097 and falls away, leaving 4096 spaces and the mark. The
        // next line must still arrive whole.
        QTest::newRow("one byte over") << "%4097s\nafter\n" << QStringList{spaces + mark, "after"};
        // Far more than the cap without a line feed: only the cap is ever held.
        QTest::newRow("4 MB line") << "%4194304s\nafter\n" << QStringList{spaces + mark, "after"};
        // No line feed ever ends this line, so the end of the output has to deliver it, cut and
        // marked.
        QTest::newRow("4 MB, then the end of the output") << "%4194304s" << QStringList{spaces + mark};
        // 4094 spaces and the "x" fill 4095 bytes, and the two bytes of "é" would be 4096 and
        // 4097. Cutting at 4096 would leave half a character, so the line ends after the "x".
        QTest::newRow("a character the cut would split goes whole")
            << QString::fromUtf8("%4095s\u00e9\n") << QStringList{QString(cap - 2, ' ') + "x" + mark};
    }

    void longLinesAreCutAndMarked()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        // The small cap matches the widths in the rows; with the default of 65536 bytes the rows
        // just over 4096 would not be cut.
        QProcessLauncher launcher(QProcessLauncher::Limits{4096});
        auto child = runTask(startCollecting(launcher, {"printf", {format, "x"}, {}, {}}));
        QVERIFY(child->process);
        QTRY_VERIFY_WITH_TIMEOUT(child->exitCode.has_value(), 10000);
        QCOMPARE(child->out, expected);
    }

    void defaultLimits()
    {
        QCOMPARE(QProcessLauncher::Limits().maxLineBytes, qsizetype(64 * 1024));
    }
};

QV_REGISTER_TEST(QProcessLauncherTest)
#include "QProcessLauncherTest.moc"
