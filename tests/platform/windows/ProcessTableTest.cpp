/*
 * Checks what ProcessTable asks of netstat, tasklist and PowerShell, how it ends processes, and
 * what it makes of the answers. The parsers are static and get literal text; the other tests run
 * whole queries against a SimulatedWindows that init() makes anew, so processes, faults and
 * recorded commands do not carry over. Each table() shares that host. cleanup() then fails a test
 * that sent a command the simulation did not know.
 */
#include "platform/windows/ProcessTable.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

// Lets the set travel in a QVariant, which the data column and QFETCH rely on.
Q_DECLARE_METATYPE(QSet<qint64>)

class ProcessTableTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    ProcessTable table() const { return ProcessTable(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void listeningIdsFromNetstat_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QSet<qint64>>("pids");
        QTest::newRow("TCP listening") << "  TCP    127.0.0.1:10808        0.0.0.0:0              LISTENING       6012" << QSet<qint64>{6012};
        QTest::newRow("IPv6 listening") << "  TCP    [::1]:10808            [::]:0                 LISTENING       6013" << QSet<qint64>{6013};
        // 10808 is the remote port here, so process 7000 is a client of the listener and not the
        // listener.
        QTest::newRow("TCP to the port from elsewhere") << "  TCP    127.0.0.1:50123        127.0.0.1:10808        ESTABLISHED     7000" << QSet<qint64>{};
        // With no state column the process id is the fourth field, not the fifth.
        QTest::newRow("UDP needs no state") << "  UDP    127.0.0.1:10808        *:*                                    6014" << QSet<qint64>{6014};
        // 108089 begins with 10808, so the port has to be compared whole and not as a prefix.
        QTest::newRow("a longer port is another port") << "  TCP    127.0.0.1:108089       0.0.0.0:0              LISTENING       6015" << QSet<qint64>{};
        QTest::newRow("process id 0") << "  TCP    0.0.0.0:10808          0.0.0.0:0              LISTENING       0" << QSet<qint64>{};
        QTest::newRow("trailing blanks, CR") << "  TCP    0.0.0.0:10808          0.0.0.0:0              LISTENING       6016   \r" << QSet<qint64>{6016};
    }
    void listeningIdsFromNetstat()
    {
        QFETCH(QString, line);
        QFETCH(QSet<qint64>, pids);
        // The banner and blank lines surround the row as in real output, so the parser also has to
        // pass over lines that are no rows.
        QCOMPARE(ProcessTable::listeningPidsIn("\r\nActive Connections\r\n\r\n" + line + "\r\n", 10808), pids);
    }

    void listeningIdsFromTheMachine()
    {
        const qint64 xray = host().addProcess("xray.exe", {{"TCP", "127.0.0.1", 10808}, {"TCP", "127.0.0.1", 10809}});
        const qint64 other = host().addProcess("nginx.exe", {{"TCP", "0.0.0.0", 10808}});
        QCOMPARE(runTask(table().listeningPids(10808, 2000ms)), (QSet<qint64>{xray, other}));
        QCOMPARE(host().commandLines().last(), "netstat -ano");
        // Both processes still listen, so the empty set comes from the 50 ms limit: the result
        // alone does not tell a hung netstat from a free port.
        host().addFault("netstat", {.hang = true});
        QCOMPARE(runTask(table().listeningPids(10808, 50ms)), QSet<qint64>{});
    }

    void imageNameFromTasklist_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("image"); // empty: nothing
        QTest::newRow("CSV") << "\"xray.exe\",\"6012\",\"Console\",\"1\",\"10,240 K\"\r\n" << "xray.exe";
        QTest::newRow("CSV, name with blanks") << "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n" << "System Idle Process";
        QTest::newRow("none in English") << "INFO: No tasks are running which match the specified criteria.\r\n" << "";
        // The English INFO: line gives nothing, while this one gives its first word. A returned
        // name therefore does not prove that the process exists.
        QTest::newRow("none in Chinese: a first word that names nothing") << QString::fromUtf8("信息: 没有运行的任务匹配指定标准。\r\n")
                                                                            << QString::fromUtf8("信息:");
        QTest::newRow("table form") << "\r\nxray.exe     6012 Console    1   10,240 K\r\n" << "xray.exe";
        QTest::newRow("empty") << "\r\n\r\n" << "";
    }
    void imageNameFromTasklist()
    {
        QFETCH(QString, output);
        QFETCH(QString, image);
        // No name and an empty name compare alike here, which lets the rows write "nothing" as an
        // empty string.
        QCOMPARE(ProcessTable::imageNameIn(output).value_or(QString()), image);
    }

    void imageNameOfAProcess()
    {
        const qint64 pid = host().addProcess("tun2socks.exe");
        QCOMPARE(runTask(table().imageName(pid, 2000ms)), std::optional<QString>("tun2socks.exe"));
        QCOMPARE(host().commands().last().args, (QStringList{"/FI", QString("PID eq %1").arg(pid), "/FO", "CSV", "/NH"}));
        QCOMPARE(runTask(table().imageName(99999, 2000ms)), std::nullopt);
    }

    void executablePathsOfImages()
    {
        const LaunchResult started =
            runTask(host().start({"C:\\Users\\u\\AppData\\Roaming\\Quorvia\\Quorvia\\xray_bin\\xray.exe", {}, {}, {}}));
        const qint64 ours = started.process->pid();
        const qint64 foreign = host().addProcess("xray.exe");
        // A second xray.exe from another folder: the image name cannot tell the two apart, the
        // path can.
        host().process(foreign)->executablePath = "C:\\Program Files\\v2rayN\\bin\\xray.exe";
        host().addProcess("notepad.exe");
        const auto paths = runTask(table().executablePaths({"xray.exe", "tun2socks.exe"}, 2000ms));
        QVERIFY(paths);
        QCOMPARE(paths->size(), 2);
        QCOMPARE(paths->at(0).pid, ours);
        QCOMPARE(paths->at(0).path, "C:\\Users\\u\\AppData\\Roaming\\Quorvia\\Quorvia\\xray_bin\\xray.exe");
        QCOMPARE(paths->at(1).path, "C:\\Program Files\\v2rayN\\bin\\xray.exe");
        // The script follows the three fixed PowerShell switches, hence index 3.
        QCOMPARE(host().commands().last().args.at(3), ProcessTable::executablePathScript({"xray.exe", "tun2socks.exe"}));
    }

    void executablePathsRunOnlyForPlainImageNames()
    {
        // The apostrophe would end a quoted name in the query and the rest would widen its filter,
        // so the name is refused before any command runs. An empty list is refused the same way.
        QCOMPARE(runTask(table().executablePaths({"xray.exe' OR Name LIKE '%"}, 2000ms)), std::nullopt);
        QCOMPARE(runTask(table().executablePaths({}, 2000ms)), std::nullopt);
        QVERIFY(host().commands().isEmpty());
        host().addFault("powershell", {.exitCode = 1});
        QCOMPARE(runTask(table().executablePaths({"xray.exe"}, 2000ms)), std::nullopt);
    }

    void killEndsTheProcessAndOptionallyItsChildren()
    {
        const qint64 parent = host().addProcess("xray.exe");
        // The third argument makes the first process the parent, so /T has a tree to end.
        const qint64 child = host().addProcess("xray-helper.exe", {}, parent);
        const CommandResult result = runTask(table().kill(parent, true, 2000ms));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(host().commands().last().args, (QStringList{"/PID", QString::number(parent), "/T", "/F"}));
        QVERIFY(!host().process(parent));
        QVERIFY(!host().process(child));
        const qint64 alone = host().addProcess("tun2socks.exe");
        // Without the flag /T is left out, and the command names just this process.
        runTask(table().kill(alone, false, 2000ms));
        QCOMPARE(host().commands().last().args, (QStringList{"/PID", QString::number(alone), "/F"}));
    }
};

QV_REGISTER_TEST(ProcessTableTest)
#include "ProcessTableTest.moc"
