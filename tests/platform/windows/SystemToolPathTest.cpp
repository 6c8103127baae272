/*
 * Checks which program names are replaced by full paths below the system folder, and that the
 * simulated machine agrees with the client on names and line lengths. resolve() gets the folder as
 * an argument, so its results do not depend on the machine the tests run on. The later tests hand
 * the same tools to SimulatedWindows, so a tool or a limit that changes on one side alone shows up
 * here.
 */
#include "platform/windows/SystemToolPath.h"
#include "platform/windows/win32/WindowsCommandLine.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class SystemToolPathTest : public QObject
{
    Q_OBJECT

    const QString _system32 = QStringLiteral("C:\\Windows\\System32");

private slots:
    void bareToolNamesGetTheirFullPath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("path");
        QTest::newRow("route") << "route" << "C:\\Windows\\System32\\route.exe";
        // Case and a trailing .exe do not matter for the lookup; the path carries the tool's
        // lower-case name.
        QTest::newRow("upper case with .exe") << "ROUTE.EXE" << "C:\\Windows\\System32\\route.exe";
        QTest::newRow("netsh") << "netsh" << "C:\\Windows\\System32\\netsh.exe";
        QTest::newRow("reg") << "reg" << "C:\\Windows\\System32\\reg.exe";
        QTest::newRow("getmac") << "getmac.exe" << "C:\\Windows\\System32\\getmac.exe";
        QTest::newRow("where") << "where" << "C:\\Windows\\System32\\where.exe";
        QTest::newRow("powershell below its own folder")
            << "powershell" << "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
        QTest::newRow("PowerShell.exe") << "PowerShell.exe"
                                        << "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    }
    void bareToolNamesGetTheirFullPath()
    {
        QFETCH(QString, program);
        QFETCH(QString, path);
        QCOMPARE(SystemToolPath::resolve(program, _system32), path);
    }

    void otherProgramsStayAsNamed_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("an engine by its full path") << "C:\\Users\\u\\AppData\\Roaming\\Quorvia\\Quorvia\\xray_bin\\xray.exe";
        QTest::newRow("a relative path to a tool") << ".\\route.exe";
        QTest::newRow("a forward-slash path") << "tools/route";
        // There is no slash, but the colon refers to a drive's current folder, so this is a path
        // and not a bare name.
        QTest::newRow("a drive-relative name") << "C:route.exe";
        QTest::newRow("an unknown name") << "frobnicate";
        // Cutting at the first dot would turn this batch file into route; an .exe counts only at
        // the very end.
        QTest::newRow("a tool name with more after it") << "route.exe.bat";
        QTest::newRow("empty") << "";
    }
    void otherProgramsStayAsNamed()
    {
        QFETCH(QString, program);
        QCOMPARE(SystemToolPath::resolve(program, _system32), program);
    }

    void theSystemFolderIsJoinedOnce()
    {
        // The folder already ends in a backslash and gets no second one.
        QCOMPARE(SystemToolPath::resolve("route", "D:\\WinNT\\System32\\"), QString("D:\\WinNT\\System32\\route.exe"));
        // Without a folder the name stays bare rather than becoming \route.exe.
        QCOMPARE(SystemToolPath::resolve("route", QString()), QString("route"));
    }

    // The loop takes its names from knownTools(), so a tool added there is checked without a new
    // row.
    void everyToolTheRunnerResolvesIsAnsweredByTheSimulatedMachine()
    {
        // The simulation answers by tool name; a full path from the Windows runner must reach
        // the same handler.
        for (const QString& tool : SystemToolPath::knownTools())
            QCOMPARE(SimulatedWindows::normaliseProgram(SystemToolPath::resolve(tool, _system32)), tool);
    }

    // The longest command line Windows carries counts the tool's full path, which for
    // PowerShell lies 23 characters deeper than the other tools; the simulated machine refuses
    // a line exactly where the client's runner would not start it.
    void theSimulatedMachineRefusesTheLinesTheRunnerCannotStart_data()
    {
        QTest::addColumn<QString>("tool");
        for (const char* tool : {"powershell", "reg", "route", "netsh"})
            QTest::newRow(tool) << tool;
    }
    void theSimulatedMachineRefusesTheLinesTheRunnerCannotStart()
    {
        QFETCH(QString, tool);
        // The longest argument the client still starts the tool with, found from below.
        qsizetype longest = qsizetype(win32::WindowsCommandLine::maxLength) - 120;
        // Grows by one character until longest + 1 is refused, so longest is the last length that
        // fits. The start lies 120 below the limit to leave room for the program path: under
        // C:\Windows\System32 the one for PowerShell takes 20 + 23 + 14 = 57 characters.
        while (!SystemToolPath::commandLineProblem(tool, {QString(longest + 1, QLatin1Char('x'))}))
            ++longest;
        QVERIFY(longest > 32000);
        SimulatedWindows host;
        const CommandResult fits = host.runSync(tool, {QString(longest, QLatin1Char('x'))}, std::chrono::milliseconds(1000));
        QVERIFY(!fits.failedToStart);
        // One character more must fail to start, so the two limits meet exactly and not just
        // roughly.
        const CommandResult tooLong = host.runSync(tool, {QString(longest + 1, QLatin1Char('x'))}, std::chrono::milliseconds(1000));
        QVERIFY(tooLong.failedToStart);
        QVERIFY2(tooLong.stdErrText().contains("Windows carries at most"), qPrintable(tooLong.stdErrText()));
    }
};

QV_REGISTER_TEST(SystemToolPathTest)
#include "SystemToolPathTest.moc"
