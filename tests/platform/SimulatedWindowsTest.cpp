#include "platform/ConsoleDecoder.h"
#include "platform/PlatformContext.h"
#include "platform/windows/Ipv6LeakSettings.h"
#include "support/EngineTestAssets.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/TestBounds.h"
#include "support/windows/SimulatedProcess.h"
#include "support/windows/SimulatedWindows.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Lets the struct be a column type for addColumn and QFETCH. The macro has to stand at global
// scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(SimRegistryValue)

namespace {
const QString kInternetSettings = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Runs the host's asynchronous command to its end, so that a test reads like plain sequential
// code. The event loop keeps turning meanwhile, which the hang test below relies on.
CommandResult runOn(SimulatedWindows& host, const QString& program, const QStringList& args, Millis timeout = 2000ms)
{
    return runTask(host.run(program, args, timeout));
}

QString out(const CommandResult& result)
{
    return result.stdOutText();
}

// Gives decoded text. Where the encoding itself matters, the tests read the raw bytes of stdErr or
// stdOut instead.
QString err(const CommandResult& result)
{
    return result.stdErrText();
}
} // namespace

class SimulatedWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    // --- the mechanism -------------------------------------------------------------------

    void recordsEveryCommandWithItsNormalisedProgram()
    {
        SimulatedWindows host;
        // Path, capitals and suffix are all given here, to show that the record keeps the program
        // as the caller wrote it and derives the short name "reg" from it.
        runOn(host, QStringLiteral("C:\\Windows\\System32\\REG.EXE"), {"query", kInternetSettings, "/v", "ProxyEnable"}, 3000ms);
        host.runSync(QStringLiteral("tasklist"), {}, 1000ms);

        QCOMPARE(host.commands().size(), 2);
        const SimulatedWindows::RecordedCommand& first = host.commands().first();
        QCOMPARE(first.program, QStringLiteral("C:\\Windows\\System32\\REG.EXE"));
        QCOMPARE(first.name, QStringLiteral("reg"));
        QCOMPARE(first.timeout, 3000ms);
        QVERIFY(!first.at.isNull());
        // The key contains a space ("Internet Settings"), so line() puts it in quotes; the
        // arguments without spaces stay bare.
        QCOMPARE(first.line(), QStringLiteral("reg query \"%1\" /v ProxyEnable").arg(kInternetSettings));
        QVERIFY(host.commands().last().synchronous);
        // The search ignores case and is content with a part of the command line.
        QVERIFY(host.wasRun(QStringLiteral("REG QUERY")));
        QCOMPARE(host.countOf(QStringLiteral("tasklist")), 1);
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void rejectsAnUnknownCommand()
    {
        SimulatedWindows host;
        const CommandResult result = runOn(host, QStringLiteral("frobnicate.exe"), {"--all"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.stdOut.isEmpty());
        // The entry holds the normalised name, so the .exe has gone. An unknown command does not
        // stop a test by itself; it has to be looked up in this list.
        QCOMPARE(host.unknownCommands(), QStringList{QStringLiteral("frobnicate --all")});

        // A known program with a form no handler knows is just as unknown.
        runOn(host, QStringLiteral("reg"), {"export", kInternetSettings, "x.reg"});
        QCOMPARE(host.unknownCommands().size(), 2);
    }

    void faultReplacesTheAnswer_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorText");
        // With no error text set, the fault gives just the exit code and the error stream stays
        // empty.
        QTest::newRow("exit code") << 5 << QString();
        QTest::newRow("error text") << 1 << QStringLiteral("ERROR: Access is denied.");
    }

    void faultReplacesTheAnswer()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, errorText);
        SimulatedWindows host;
        SimulatedWindows::CommandFault fault;
        fault.exitCode = exitCode;
        fault.errorText = errorText;
        // The fault is chosen by the text of the command line, so it hits "reg add" with whatever
        // arguments follow.
        host.addFault(QStringLiteral("reg add"), fault);

        const CommandResult result = runOn(host, "reg", {"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
        QCOMPARE(result.exitCode, exitCode);
        // The text arrives exactly as set, with no line break added.
        QCOMPARE(err(result), errorText);
        QCOMPARE(host.registryValue(kInternetSettings, "ProxyEnable")->data, QStringLiteral("0")); // nothing changed
        // A command answered by a fault still counts as known.
        QVERIFY(host.unknownCommands().isEmpty());
        // Other commands are not hit.
        QCOMPARE(runOn(host, "reg", {"query", kInternetSettings, "/v", "ProxyEnable"}).exitCode, 0);
    }

    void hangGivesTheTimeOutResultWhenTheTimeOutHasPassed()
    {
        SimulatedWindows host;
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        // A regular expression narrows the fault to one destination. The dots are escaped so that
        // they match only dots, and the ^ ties the pattern to the start of the line.
        host.addFault(QRegularExpression(QStringLiteral("^route add 0\\.0\\.0\\.0 ")), hang);

        int ticks = 0; // the loop runs on while the command hangs
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        // In 150 ms a 10 ms timer could fire about 15 times. Asking for three below leaves room
        // for a busy machine and still fails if the wait blocks the event loop.
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        const QStringList args{"add", "0.0.0.0", "mask", "128.0.0.0", "10.8.0.1"};
        const CommandResult result = runOn(host, QStringLiteral("route"), args, 150ms);
        QVERIFY(ticks >= 3);
        QVERIFY(clock.elapsed() >= TestBounds::earliest(150ms));
        QCOMPARE(result.exitCode, 1);
        // The exit code 1 alone could be an ordinary failure; timedOut is what sets a hang apart.
        QVERIFY(result.timedOut);
        QVERIFY(result.stdOut.isEmpty() && result.stdErr.isEmpty());
        QVERIFY(!host.hasRoute("0.0.0.0", "128.0.0.0")); // a hung command changed nothing
        QVERIFY(host.commands().last().result.timedOut);

        // runSync does not wait, and gives the same result.
        QVERIFY(host.runSync("route", {"add", "0.0.0.0", "mask", "128.0.0.0", "10.8.0.1"}, 5000ms).timedOut);
    }

    void delayAndFailedStartAndLimitedFaults()
    {
        SimulatedWindows host;
        SimulatedWindows::CommandFault late;
        late.delay = 80ms;
        // This fault has no limit on its uses, so it delays both calls below: 80 ms fits into the
        // first limit of 1000 ms but not into the second of 50 ms.
        host.addFault(QStringLiteral("tasklist"), late);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runOn(host, "tasklist", {}, 1000ms).exitCode, 0); // late but answered normally
        QVERIFY(clock.elapsed() >= TestBounds::earliest(late.delay));
        QVERIFY(runOn(host, "tasklist", {}, 50ms).timedOut); // later than the caller waits

        SimulatedWindows::CommandFault missing;
        missing.failToStart = true;
        // Used up after one command, so the second getmac is answered normally.
        missing.times = 1;
        host.addFault(QStringLiteral("getmac"), missing);
        const CommandResult first = runOn(host, "getmac", {"/fo", "csv", "/nh", "/v"});
        // A tool that could not be started also gives exit code 1; failedToStart tells it from one
        // that ran and failed.
        QVERIFY(first.failedToStart);
        QCOMPARE(first.exitCode, 1);
        QVERIFY(first.stdOut.isEmpty());
        QCOMPARE(runOn(host, "getmac", {"/fo", "csv", "/nh", "/v"}).exitCode, 0); // used up
    }

    void chineseConsoleWritesGbk()
    {
        SimulatedWindows host;
        host.setLanguage(SimulatedWindows::Language::Chinese);
        // The language chooses the words and this switch the bytes, so both are needed for a
        // Chinese console.
        host.setGbkOutput(true);
        const CommandResult result = runOn(host, "reg", {"query", kInternetSettings, "/v", "Missing"});
        const QString expected = QStringLiteral("错误: 系统找不到指定的注册表项或值。\r\n");
        // First the raw bytes, which have to be GBK, then the decoded text, which has to read the
        // same as before encoding.
        QCOMPARE(result.stdErr, ConsoleDecoder::encodeGbk(expected));
        QCOMPARE(err(result), expected);
    }

    void chineseFormsOfTheTools_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        // Finding no process is no error for tasklist, so the exit code is 0, while taskkill in
        // the next row gives 128 for the same situation.
        QTest::newRow("tasklist none") << "tasklist" << QStringList{"/FI", "IMAGENAME eq xray.exe", "/FO", "CSV", "/NH"} << 0 << "信息: 没有运行的任务匹配指定标准。\r\n";
        QTest::newRow("taskkill none") << "taskkill" << QStringList{"/F", "/IM", "xray.exe"} << 128 << "错误: 没有找到进程 \"xray.exe\"。\r\n";
        QTest::newRow("reg added") << "reg" << QStringList{"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"} << 0 << "操作成功完成。\r\n\r\n";
        QTest::newRow("route missing") << "route" << QStringList{"delete", "203.0.113.7"} << 1 << "路由删除失败: 找不到元素。\r\n";
        QTest::newRow("where missing") << "where" << QStringList{"telegram.exe"} << 1 << "信息: 用提供的模式无法找到文件。\r\n";
        QTest::newRow("netstat header") << "netstat" << QStringList{"-ano"} << 0 << "\r\n活动连接\r\n\r\n  协议  本地地址          外部地址        状态           PID\r\n";
        // The text need only occur somewhere in the output, so a row can give the one line that
        // matters and leave out the headings around it.
        QTest::newRow("interface list") << "netsh" << QStringList{"interface", "ipv4", "show", "interface"} << 0 << "已连接           Ethernet\r\n";
        QTest::newRow("DNS of a missing interface") << "netsh" << QStringList{"interface", "ip", "set", "dns", "name=Quorvia", "dhcp"} << 1 << "找不到接口 Quorvia。";
    }

    void chineseFormsOfTheTools()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        SimulatedWindows host;
        host.setLanguage(SimulatedWindows::Language::Chinese);
        host.setGbkOutput(true);
        const CommandResult result = runOn(host, program, args);
        QCOMPARE(result.exitCode, exitCode);
        // The tools differ in the stream they use: "where" reports a miss on the error stream,
        // "route" on the output stream. Joining the two lets one table cover both.
        const QByteArray bytes = result.stdOut + result.stdErr;
        // The search is made in GBK bytes, so a reply in UTF-8 would fail; on failure the decoded
        // text is shown to keep the message readable.
        QVERIFY2(bytes.contains(ConsoleDecoder::encodeGbk(text)), qPrintable(ConsoleDecoder::decode(bytes)));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    // --- registry --------------------------------------------------------------------------

    void regQueryShowsValuesAsWindowsDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<SimRegistryValue>("value");
        QTest::addColumn<QString>("line");
        // The value is held as decimal text and shown in hexadecimal: 26 is 1 * 16 + 10, so 0x1a.
        QTest::newRow("dword") << "ProxyEnable" << SimRegistryValue{"REG_DWORD", "26"} << "    ProxyEnable    REG_DWORD    0x1a";
        QTest::newRow("text") << "ProxyServer" << SimRegistryValue{"REG_SZ", "corp:8080"} << "    ProxyServer    REG_SZ    corp:8080";
        // An empty value still leaves the four separating spaces at the end of the line, and code
        // that splits the line has to cope with them.
        QTest::newRow("empty text") << "ProxyOverride" << SimRegistryValue{"REG_SZ", ""} << "    ProxyOverride    REG_SZ    ";
    }

    void regQueryShowsValuesAsWindowsDoes()
    {
        QFETCH(QString, name);
        QFETCH(SimRegistryValue, value);
        QFETCH(QString, line);
        SimulatedWindows host;
        host.setRegistryValue(SimulatedWindows::internetSettingsKey(), name, value);
        // The name is asked for in lower case but has to come back as it was stored, because
        // lookup ignores case and output does not change it.
        const CommandResult result = runOn(host, "reg", {"query", kInternetSettings, "/v", name.toLower()});
        QCOMPARE(result.exitCode, 0);
        // A blank line, the key, the value line and another blank line. The heading is compared
        // with the host's own spelling of the key, not with the one used in the query.
        QCOMPARE(out(result), QStringLiteral("\r\n%1\r\n%2\r\n\r\n").arg(SimulatedWindows::internetSettingsKey(), line));
    }

    void regAddAndDeleteChangeTheValues()
    {
        SimulatedWindows host;
        const QStringList setServer{"add", kInternetSettings, "/v", "ProxyServer", "/t", "REG_SZ", "/d", "127.0.0.1:10809", "/f"};
        CommandResult result = runOn(host, "reg", setServer);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(out(result), QStringLiteral("The operation completed successfully.\r\n\r\n"));
        // The value is optional: a missing value and one with empty text are different results,
        // and the deletion below relies on that.
        QCOMPARE(host.registryValue(kInternetSettings, "ProxyServer"), std::optional(SimRegistryValue{"REG_SZ", "127.0.0.1:10809"}));

        QCOMPARE(runOn(host, "reg", {"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"}).exitCode, 0);
        QCOMPARE(host.internetSettings().value("ProxyEnable").data, QStringLiteral("1"));
        QCOMPARE(runOn(host, "reg", {"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0x10", "/f"}).exitCode, 0);
        // Hexadecimal input is turned into the decimal form on the way in: 0x10 is stored as 16,
        // so comparisons need only know one form.
        QCOMPARE(host.internetSettings().value("ProxyEnable").data, QStringLiteral("16"));
        // "yes" is no number, so a REG_DWORD cannot take it and the command fails.
        QCOMPARE(runOn(host, "reg", {"add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "yes", "/f"}).exitCode, 1);

        QCOMPARE(runOn(host, "reg", {"delete", kInternetSettings, "/v", "ProxyServer", "/f"}).exitCode, 0);
        QVERIFY(!host.registryValue(kInternetSettings, "ProxyServer"));
        // The same deletion a second time: the value is gone by now, which reg reports as an error
        // and not as success.
        result = runOn(host, "reg", {"delete", kInternetSettings, "/v", "ProxyServer", "/f"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(err(result).contains("unable to find"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void machineGuidNeedsNoRightsToReadButToWrite()
    {
        SimulatedWindows host;
        host.setAdministrator(false);
        const CommandResult result = runOn(host, "reg", {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"}, 3000ms);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(out(result).contains(QStringLiteral("    MachineGuid    REG_SZ    ") + host.machineGuid() + "\r\n"));
        // The refusal shows only in the exit code here; the read just above went through with the
        // same missing rights.
        QCOMPARE(runOn(host, "reg", {"add", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid", "/d", "x", "/f"}).exitCode, 1);

        // Without a GUID the value is missing altogether, so the query fails instead of showing an
        // empty one.
        host.setMachineGuid(QString());
        QCOMPARE(runOn(host, "reg", {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"}).exitCode, 1);
    }

    // --- adapters ------------------------------------------------------------------------

    void getmacListsEveryAdapter()
    {
        SimulatedWindows host;
        SimAdapter wifi;
        wifi.name = "Wi-Fi";
        wifi.description = "Intel(R) Wi-Fi 6 AX201 160MHz";
        wifi.kind = SimAdapterKind::Wireless;
        // The status decides the last column of getmac: a disconnected adapter shows "Media
        // disconnected" there in place of its device path, although its address is still listed.
        wifi.status = "Disconnected";
        wifi.mac = "A0-B1-C2-D3-E4-F5";
        host.addAdapter(wifi);
        SimAdapter tun;
        tun.name = "Quorvia-tun";
        tun.description = "Quorvia Tunnel";
        tun.kind = SimAdapterKind::Tunnel;
        // This adapter has no hardware address, which getmac shows as "N/A". Its GUID is not set
        // here either, so the expected line below asks the host for it.
        host.addAdapter(tun);

        const CommandResult result = runOn(host, "getmac.exe", {"/v", "/fo", "csv", "/nh"}, 3000ms);
        QCOMPARE(result.exitCode, 0);
        const QStringList lines = out(result).split("\r\n", Qt::SkipEmptyParts);
        // The adapters come in the order in which they were added, after the host's own Ethernet.
        QCOMPARE(lines, QStringList({
            "\"Ethernet\",\"Intel(R) Ethernet Connection (7) I219-V\",\"00-1A-2B-3C-4D-5E\",\"\\Device\\Tcpip_{8E2A7C41-3D5B-4F6A-9C1E-2B7D4A6F8E10}\"",
            "\"Wi-Fi\",\"Intel(R) Wi-Fi 6 AX201 160MHz\",\"A0-B1-C2-D3-E4-F5\",\"Media disconnected\"",
            QStringLiteral("\"Quorvia-tun\",\"Quorvia Tunnel\",\"N/A\",\"\\Device\\Tcpip_%1\"").arg(host.adapter("Quorvia-tun")->guid),
        }));
        // Without /nh a heading comes first; section() cuts out the text before the first line
        // break.
        QCOMPARE(out(runOn(host, "getmac", {"/fo", "csv", "/v"})).section("\r\n", 0, 0),
                 QStringLiteral("\"Connection Name\",\"Network Adapter\",\"Physical Address\",\"Transport Name\""));
    }

    void ipconfigShowsTheAdaptersAsWindowsDoes()
    {
        SimulatedWindows host;
        // The whole output is compared, blank lines and trailing spaces included, since code that
        // reads ipconfig depends on this layout.
        QCOMPARE(out(runOn(host, "ipconfig", {})),
                 QStringLiteral("\r\nWindows IP Configuration\r\n\r\n\r\n"
                                "Ethernet adapter Ethernet:\r\n\r\n"
                                "   Connection-specific DNS Suffix  . : \r\n"
                                "   Link-local IPv6 Address . . . . . : fe80::5c1d:2a3b:4c5d:6e0c%12\r\n"
                                "   IPv4 Address. . . . . . . . . . . : 192.168.1.100\r\n"
                                "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
                                "   Default Gateway . . . . . . . . . : 192.168.1.1\r\n\r\n"));
        // adapter() points at the host's own entry, so a change made through it shows in the next
        // command.
        host.adapter("Ethernet")->dnsServers << "8.8.8.8";
        host.adapter("Ethernet")->ipv6Bound = false;
        const QString all = out(runOn(host, "ipconfig", {"/all"}));
        QVERIFY(all.contains("   Host Name . . . . . . . . . . . . : DESKTOP-QV7K2M\r\n"));
        QVERIFY(all.contains("   Physical Address. . . . . . . . . : 00-1A-2B-3C-4D-5E\r\n"));
        QVERIFY(all.contains("   IPv4 Address. . . . . . . . . . . : 192.168.1.100(Preferred)\r\n"));
        // A second DNS server stands on a line without a label, lined up under the first, so a
        // reader has to carry the label over.
        QVERIFY(all.contains("   DNS Servers . . . . . . . . . . . : 192.168.1.1\r\n                                       8.8.8.8\r\n"));
        // With IPv6 unbound no line may mention it, not even the link-local address seen in the
        // plain listing above.
        QVERIFY(!all.contains("IPv6"));

        // The language can change in the middle of a test; replies from here on are in Chinese
        // while the adapter keeps its data.
        host.setLanguage(SimulatedWindows::Language::Chinese);
        QVERIFY(out(runOn(host, "ipconfig", {})).contains("   默认网关. . . . . . . . . . . . . : 192.168.1.1\r\n"));
        QVERIFY(out(runOn(host, "ipconfig", {"/flushdns"})).contains("已成功刷新 DNS 解析缓存。"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    // --- routes ----------------------------------------------------------------------------

    void routeAddChecksItsArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("added");
        QTest::newRow("half default via tunnel") << QStringList{"add", "0.0.0.0", "mask", "128.0.0.0", "10.8.0.1", "metric", "1"} << 0 << " OK!" << true;
        // Without a mask the route is for the single address, as with 255.255.255.255. The
        // capitals show that keywords are read without regard to case.
        QTest::newRow("host route, default mask") << QStringList{"ADD", "203.0.113.7", "192.168.1.1", "METRIC", "1"} << 0 << " OK!" << true;
        QTest::newRow("explicit interface") << QStringList{"add", "203.0.113.0", "mask", "255.255.255.0", "10.8.0.1", "IF", "13"} << 0 << " OK!" << true;
        // The tunnel has index 13 and Ethernet 12; no adapter has 99.
        QTest::newRow("unknown interface") << QStringList{"add", "203.0.113.0", "mask", "255.255.255.0", "10.8.0.1", "IF", "99"} << 1 << "The route addition failed: Element not found." << false;
        QTest::newRow("gateway off every link") << QStringList{"add", "203.0.113.7", "172.16.0.1"} << 1 << "The route addition failed: The parameter is incorrect." << false;
        QTest::newRow("mask does not fit") << QStringList{"add", "203.0.113.7", "mask", "255.255.255.0", "192.168.1.1"} << 1 << "(Destination & Mask) != Destination" << false;
        // 300 does not fit into one part of an address, which must lie between 0 and 255.
        QTest::newRow("bad gateway") << QStringList{"add", "203.0.113.7", "192.168.1.300"} << 1 << "bad gateway address" << false;
        // A new host already has this default route, so adding it again is refused.
        QTest::newRow("duplicate") << QStringList{"add", "0.0.0.0", "mask", "0.0.0.0", "192.168.1.1"} << 1 << "The object already exists." << false;
    }

    void routeAddChecksItsArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QFETCH(bool, added);
        SimulatedWindows host;
        SimAdapter tun;
        tun.name = "Quorvia-tun";
        tun.kind = SimAdapterKind::Tunnel;
        tun.ipv4Address = "10.8.0.2";
        tun.ipv4Mask = "255.255.255.0";
        // The index is fixed so that the row with IF 13 can name this adapter.
        tun.index = 13;
        host.addAdapter(tun);
        const int before = int(host.routes().size());

        const CommandResult result = runOn(host, "route", args);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2((result.stdOutText() + result.stdErrText()).contains(message), qPrintable(result.stdOutText() + result.stdErrText()));
        // The size of the table shows that a refused route left nothing behind and an accepted one
        // was entered once.
        QCOMPARE(int(host.routes().size()), before + (added ? 1 : 0));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void routeTableChangesAndPrints()
    {
        SimulatedWindows host;
        QCOMPARE(runOn(host, "route", {"add", "203.0.113.7", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"}).exitCode, 0);
        // The fields are destination, mask, gateway, interface index and metric, then a flag that
        // is false for a route added without -p. The interface 12 was not given in the command; it
        // was found from the gateway.
        QCOMPARE(host.routesTo("203.0.113.7"), QList<SimRoute>({{"203.0.113.7", "255.255.255.255", "192.168.1.1", 12, 1, false}}));

        const QStringList printed = out(runOn(host, "route", {"print", "-4"})).split("\r\n");
        QCOMPARE(printed.value(0), QString(75, '='));
        // The interface list gives the index, the hardware address in lower case with spaces for
        // dashes, and the description. The loopback line after it has dots where the address would
        // be.
        QCOMPARE(printed.value(2), QStringLiteral(" 12...00 1a 2b 3c 4d 5e ......Intel(R) Ethernet Connection (7) I219-V"));
        QCOMPARE(printed.value(3), QStringLiteral("  1...........................Software Loopback Interface 1"));
        QVERIFY(printed.contains("Network Destination        Netmask          Gateway       Interface  Metric"));
        QVERIFY(printed.contains("          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25"));
        // The route was added with metric 1 but prints 26, because the table shows the route's
        // metric plus that of its interface, here 25.
        QVERIFY(printed.contains("      203.0.113.7  255.255.255.255      192.168.1.1    192.168.1.100     26"));
        QVERIFY(printed.contains("      192.168.1.0    255.255.255.0         On-link     192.168.1.100    281"));
        // There are no persistent routes yet, which the table says with "None".
        QVERIFY(printed.contains("  None"));
        QVERIFY(!printed.contains("IPv6 Route Table"));

        // A destination filters the rows, and without -4 the IPv6 part is printed as well.
        const QString filtered = out(runOn(host, "route", {"print", "0.0.0.0"}));
        QVERIFY(filtered.contains("192.168.1.1"));
        QVERIFY(!filtered.contains("203.0.113.7"));
        QVERIFY(filtered.contains("IPv6 Route Table"));

        QCOMPARE(runOn(host, "route", {"delete", "203.0.113.7", "mask", "255.255.255.255"}).exitCode, 0);
        QVERIFY(host.routesTo("203.0.113.7").isEmpty());
        // The route has already gone, and deleting it again fails. The message comes on the output
        // stream, so a caller that reads only the error stream sees nothing.
        const CommandResult again = runOn(host, "route", {"delete", "203.0.113.7"});
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(out(again), QStringLiteral("The route deletion failed: Element not found.\r\n"));

        // Writing to the table directly goes round the checks of "route add". A route with the
        // last flag set is listed in a shorter row without an interface, and its metric 0 reads
        // "Default".
        host.routes() << SimRoute{"0.0.0.0", "0.0.0.0", "192.168.1.1", 12, 0, true};
        QVERIFY(out(runOn(host, "route", {"print", "-4"})).contains("          0.0.0.0          0.0.0.0      192.168.1.1  Default\r\n"));

        host.setAdministrator(false);
        // The same kind of command succeeded at the top of the test, so only the missing rights
        // can explain the refusal.
        const CommandResult refused = runOn(host, "route", {"add", "203.0.113.7", "192.168.1.1"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(out(refused), QStringLiteral("The requested operation requires elevation.\r\n"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void whereFindsProgramsOnPath()
    {
        SimulatedWindows host;
        // The name is given without an extension and is still found as notepad.exe.
        QCOMPARE(out(runOn(host, "where", {"notepad"})), QStringLiteral("C:\\Windows\\System32\\notepad.exe\r\n"));
        const CommandResult missing = runOn(host, "where", {"telegram.exe"});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(err(missing), QStringLiteral("INFO: Could not find files for the given pattern(s).\r\n"));

        host.pathFolders() << "C:\\Users\\me\\AppData\\Roaming\\Telegram Desktop";
        // Both steps are needed: the folder has to be on the path and the file has to lie in it.
        // The reply uses the file's stored spelling, Telegram.exe, although it was asked for in
        // lower case.
        host.addFile("C:\\Users\\me\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe");
        QCOMPARE(out(runOn(host, "where", {"telegram.exe"})), QStringLiteral("C:\\Users\\me\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe\r\n"));
    }

    // --- processes -------------------------------------------------------------------------

    // A stand-in run as a real program keeps its Linux id in the process list: the host's own
    // ids lie above every id this system can give, so none of them is ever taken twice.
    void theHostsOwnProcessIdsAreNoneTheSystemGives()
    {
        // Linux states its upper limit for process ids here, so this test needs a Linux system.
        QFile limitFile("/proc/sys/kernel/pid_max");
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const qint64 limit = limitFile.readAll().trimmed().toLongLong();
        QVERIFY(limit > 0);
        SimulatedWindows host;
        host.addProcess("xray.exe");
        // The id of the client itself is added by hand, so that it is checked whatever the process
        // list holds.
        QList<qint64> ids{SimulatedWindows::clientPid};
        for (const SimProcess& process : host.processes()) {
            // The idle process is left out, as Windows gives it the id 0.
            if (process.image != "System Idle Process")
                ids << process.pid;
        }
        // The upper bound is the largest value of a 32-bit number, which is what a Windows process
        // id is.
        for (const qint64 id : ids)
            QVERIFY2(id > limit && id <= 0xffffffffLL, qPrintable(QString::number(id)));
    }

    void tasklistFiltersAndFormats()
    {
        SimulatedWindows host;
        const qint64 pid = host.addProcess("xray.exe", {{"TCP", "127.0.0.1", 10808}});
        // tasklist shows memory with a comma between the thousands, so 45120 appears as "45,120
        // K".
        host.process(pid)->memoryKb = 45120;

        // The filter is in capitals and the process is not: image names are compared without
        // regard to case.
        const CommandResult csv = runOn(host, "tasklist", {"/FI", "IMAGENAME eq XRAY.EXE", "/FO", "CSV", "/NH"});
        QCOMPARE(out(csv), QStringLiteral("\"xray.exe\",\"%1\",\"Console\",\"1\",\"45,120 K\"\r\n").arg(pid));
        // The filter by id has to give the very same row as the one by name.
        QCOMPARE(out(runOn(host, "tasklist", {"/FI", QStringLiteral("PID eq %1").arg(pid), "/FO", "CSV", "/NH"})), out(csv));

        const CommandResult none = runOn(host, "tasklist", {"/FI", "IMAGENAME eq tun2socks.exe", "/FO", "CSV", "/NH"});
        // An empty result is a success with a sentence in place of rows, so callers have to look
        // at the text and not at the exit code.
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(out(none), QStringLiteral("INFO: No tasks are running which match the specified criteria.\r\n"));

        const QStringList table = out(runOn(host, "tasklist", {"/fi", "imagename eq xray.exe"})).split("\r\n");
        QCOMPARE(table.value(1), QStringLiteral("Image Name                     PID Session Name        Session#    Mem Usage"));
        // The first process added to a new host gets this id. The row below has a fixed number of
        // spaces before it, so the layout holds only for an id with as many digits.
        QCOMPARE(pid, SimulatedWindows::simulatedPid(6004));
        QCOMPARE(table.value(3), QStringLiteral("xray.exe                   %1 Console                    1     45,120 K").arg(pid));
        // An unknown filter name is an error, unlike a known filter that matches nothing.
        QCOMPARE(runOn(host, "tasklist", {"/FI", "COLOUR eq red"}).exitCode, 1);
    }

    void taskkillEndsProcessesAsWindowsAnswers()
    {
        SimulatedWindows host;
        const qint64 first = host.addProcess("xray.exe");
        const qint64 second = host.addProcess("Xray.exe");
        // One command ends both processes, as the name is matched without regard to case; the
        // reply names each in its own spelling.
        CommandResult result = runOn(host, "taskkill", {"/F", "/IM", "xray.exe"}, 1000ms);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(out(result), QStringLiteral("SUCCESS: The process \"xray.exe\" with PID %1 has been terminated.\r\n"
                                             "SUCCESS: The process \"Xray.exe\" with PID %2 has been terminated.\r\n")
                                  .arg(first)
                                  .arg(second));
        QVERIFY(!host.isRunning("xray.exe"));

        result = runOn(host, "taskkill", {"/F", "/IM", "xray.exe"});
        QCOMPARE(result.exitCode, 128);
        QCOMPARE(err(result), QStringLiteral("ERROR: The process \"xray.exe\" not found.\r\n"));

        const qint64 parent = host.addProcess("tun2socks.exe");
        // The third argument makes it a child of tun2socks.exe, so /T has to end it along with its
        // parent although only the parent's id is given.
        const qint64 child = host.addProcess("conhost.exe", {}, parent);
        result = runOn(host, "taskkill", {"/PID", QString::number(parent), "/T", "/F"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!host.process(parent) && !host.process(child));
        QCOMPARE(runOn(host, "taskkill", {"/PID", QString::number(parent), "/T", "/F"}).exitCode, 128);
        // The System process exists but may not be ended, so the code is 1; 128 stands for a
        // process that was not found.
        QCOMPARE(runOn(host, "taskkill", {"/PID", QString::number(SimulatedWindows::simulatedPid(4)), "/F"}).exitCode, 1); // System
    }

    void netstatListsListeningSockets()
    {
        SimulatedWindows host;
        // The same port number is used for TCP and UDP, since the two are listed as separate
        // sockets.
        const qint64 pid = host.addProcess("xray.exe", {{"TCP", "127.0.0.1", 10808}, {"UDP", "127.0.0.1", 10808}});
        const QStringList lines = out(runOn(host, "netstat", {"-ano"})).split("\r\n");
        QCOMPARE(lines.mid(0, 5), QStringList({"", "Active Connections", "",
                                               "  Proto  Local Address          Foreign Address        State           PID",
                                               QStringLiteral("  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       %1")
                                                   .arg(SimulatedWindows::simulatedPid(1028))}));
        QVERIFY(lines.contains(QStringLiteral("  TCP    127.0.0.1:10808        0.0.0.0:0              LISTENING       %1").arg(pid)));
        // A UDP socket has no state and shows *:* as its foreign address. The state column stays
        // blank, so splitting on spaces gives one field fewer than for TCP.
        QVERIFY(lines.contains(QStringLiteral("  UDP    127.0.0.1:10808        *:*                                    %1").arg(pid)));

        // The sockets belong to the process and leave the listing together with it.
        runOn(host, "taskkill", {"/F", "/PID", QString::number(pid)});
        QVERIFY(!out(runOn(host, "netstat", {"-ano"})).contains(":10808"));
    }

    void startedProcessIsListedUntilKilled()
    {
        SimulatedWindows host;
        // The script is stored under the bare file name and found although the start below gives a
        // full path. The process prints one line, listens on port 10808 and then stays until it is
        // killed.
        host.scriptLaunch("xray.exe", {{"Xray 1.8.4 started"}, {}, std::nullopt, 0ms, {{"TCP", "127.0.0.1", 10808}}});
        const LaunchResult launched = runTask(host.start({"C:/Users/me/AppData/Roaming/Quorvia/Quorvia/xray_bin/xray.exe", {"run", "-c", "config.json"}, {}, {}}));
        QVERIFY(launched.process);
        // The spy can only be connected once start has returned. The line comes later, through the
        // event loop, so it is not missed.
        QSignalSpy lines(launched.process.get(), &LaunchedProcess::standardOutputLine);
        QTRY_VERIFY_WITH_TIMEOUT(lines.count() > 0, 10000);
        QCOMPARE(lines.first().first().toString(), QStringLiteral("Xray 1.8.4 started"));

        const qint64 pid = launched.process->pid();
        QVERIFY(pid > 0);
        QCOMPARE(host.launchesOf("XRAY.EXE").size(), 1);
        QCOMPARE(host.launches().first().launchRequest.args, QStringList({"run", "-c", "config.json"}));
        // Listings and launched process have to agree: the id in tasklist is the one the caller
        // got, and the scripted socket shows up in netstat.
        QVERIFY(out(runOn(host, "tasklist", {"/FI", "IMAGENAME eq xray.exe", "/FO", "CSV", "/NH"})).contains(QString::number(pid)));
        QVERIFY(out(runOn(host, "netstat", {"-ano"})).contains(QStringLiteral("127.0.0.1:10808")));

        QSignalSpy exited(launched.process.get(), &LaunchedProcess::exited);
        // kill() is given by the caller here, not by taskkill; the host's process list has to
        // follow in both cases.
        launched.process->kill();
        QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
        QVERIFY(!launched.process->isRunning());
        QVERIFY(!host.isRunning("xray.exe"));
        QVERIFY(runTask(launched.process->waitForExit(5000))); // already over: answers at once
    }

    void processExitAndRefusedStart()
    {
        SimulatedWindows host;
        const LaunchResult launched = runTask(host.start({"hysteria.exe", {}, {}, {}}));
        // With no script set, the test steers the process itself through this handle: it writes
        // lines and chooses the moment and the code of the exit.
        std::shared_ptr<SimulatedProcess> child = host.startedProcess("hysteria.exe");
        QVERIFY(child);
        QSignalSpy errors(launched.process.get(), &LaunchedProcess::standardErrorLine);
        child->writeErrorLine("fatal: bad config");
        // Compared without waiting: the line is passed on while writeErrorLine is still running.
        QCOMPARE(errors.size(), 1);
        child->exit(3);
        QVERIFY(runTask(launched.process->waitForExit(2000)));
        QCOMPARE(launched.process->exitCode(), 3);
        QVERIFY(!host.isRunning("hysteria.exe"));

        SimulatedWindows::LaunchFault denied;
        denied.error = "Access is denied.";
        denied.accessDenied = true;
        // Set after the first launch, so that one went through and the next is refused.
        host.failLaunch("hysteria.exe", denied);
        const LaunchResult refused = runTask(host.start({"hysteria.exe", {}, {}, {}}));
        QVERIFY(!refused.process);
        QVERIFY(refused.accessDenied);
        QCOMPARE(refused.error, QStringLiteral("Access is denied."));
        // A refused launch is recorded as well, with 0 as its id because no process came into
        // being.
        QCOMPARE(host.launchesOf("hysteria.exe").last().pid, 0);
    }

    void tun2socksBringsAndTakesItsAdapter()
    {
        SimulatedWindows host;
        // Taken before the start as the measure for the end: whatever tun2socks brings has to be
        // gone again.
        const SimNetworkSnapshot before = host.snapshot();
        const LaunchResult tun2socks = runTask(host.start({"tun2socks.exe", {"-device", "wintun://Quorvia-tun"}, {}, {}}));
        // The adapter is there as soon as start has returned, without a wait. It has no address
        // yet; the two lines below set one, as the client's own commands would.
        SimAdapter* tun = host.adapter("Quorvia-tun");
        QVERIFY(tun);
        tun->ipv4Address = "10.8.0.2";
        tun->ipv4Mask = "255.255.255.0";
        // The route is tied to the adapter by its index, which is how the host knows to drop it
        // when the adapter goes.
        host.routes() << SimRoute{"0.0.0.0", "128.0.0.0", "10.8.0.1", tun->index, 1, false};
        QVERIFY(host.snapshot() != before);

        // taskkill ends it as Windows does: the adapter and its routes go with it.
        QSignalSpy exited(tun2socks.process.get(), &LaunchedProcess::exited);
        QCOMPARE(runOn(host, "taskkill", {"/F", "/IM", "tun2socks.exe"}).exitCode, 0);
        // Looked up anew by name, since the pointer taken above belongs to an adapter that no
        // longer exists.
        QVERIFY(!host.adapter("Quorvia-tun"));
        QVERIFY(!host.hasRoute("0.0.0.0", "128.0.0.0"));
        // Equality covers more than the two checks above; on failure diff() names what was left
        // over.
        QVERIFY2(host.snapshot() == before, qPrintable(host.snapshot().diff(before)));
        QTRY_COMPARE(exited.size(), 1);
        // A process ended by taskkill reports exit code 1, so a caller cannot take it for a normal
        // end.
        QCOMPARE(exited.first().first().toInt(), 1);

        // Its own exit does the same.
        const LaunchResult again = runTask(host.start({"tun2socks.exe", {}, {}, {}}));
        // Started without arguments this time, and the adapter still comes under the same name.
        QVERIFY(host.adapter("Quorvia-tun"));
        host.startedProcess("tun2socks.exe")->exit(0);
        // The exit is handled through the event loop, so the check is repeated until the adapter
        // has gone.
        QTRY_VERIFY(!host.adapter("Quorvia-tun"));
    }

    void realProgramsRunButAreStillListed()
    {
        SimulatedWindows host;
        // Without arguments cat reads its standard input, so it keeps running until it is killed.
        host.useRealProgram("xray.exe", "/bin/cat");
        const LaunchResult launched = runTask(host.start({"xray.exe", {}, {}, {}}));
        QVERIFY(launched.process);
        QCOMPARE(host.launchesOf("xray.exe").first().real, true);
        // The list holds the id of the real process, so commands given an id reach the right
        // program.
        QVERIFY(host.process(launched.process->pid()));
        QSignalSpy exited(launched.process.get(), &LaunchedProcess::exited);
        // taskkill has to end the real process too, not just remove its entry from the list.
        QCOMPARE(runOn(host, "taskkill", {"/F", "/IM", "xray.exe"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
        QVERIFY(!host.isRunning("xray.exe"));
    }

    void realStandInsShowTheirPortsInNetstat()
    {
        const int port = TestPorts::reservePort();
        QTemporaryDir folder;
        const QString config = folder.filePath("config.json");
        EngineTestAssets::writeFile(config, QStringLiteral(R"({"inbounds":[{"tag":"socks_in","protocol":"socks","listen":"127.0.0.1","port":%1}]})").arg(port).toUtf8());

        SimulatedWindows host;
        host.useRealProgram("xray.exe", EngineTestAssets::standIn("xray.exe"));
        const LaunchResult launched = runTask(host.start({"C:/Quorvia/xray_bin/xray.exe", {"run", "-c", config}, folder.path(), {}}));
        QVERIFY2(launched.process, qPrintable(launched.error));
        // The local address is padded to 22 characters, so the column after it starts at the same
        // place however many digits the port has.
        const QString line = QStringLiteral("  TCP    %1 0.0.0.0:0              LISTENING       %2")
                                 .arg(QStringLiteral("127.0.0.1:%1").arg(port).leftJustified(22))
                                 .arg(launched.process->pid());
        // The program needs time to open its port, so netstat is asked again and again for up to
        // five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(host.runSync("netstat", {"-ano"}, 2000ms).stdOutText().contains(line), 5000);

        QCOMPARE(host.runSync("taskkill", {"/PID", QString::number(launched.process->pid()), "/T", "/F"}, 2000ms).exitCode, 0);
        // The port is only sure to be closed once the process has ended, so the last look at
        // netstat comes after this wait.
        QVERIFY(runTask(launched.process->waitForExit(10000)));
        // The colon before and the space after keep a port such as 1080 from being found inside
        // 10800.
        QVERIFY(!host.runSync("netstat", {"-ano"}, 2000ms).stdOutText().contains(QStringLiteral(":%1 ").arg(port)));
    }

    // The adapter statistics of "Quorvia-tun": its own fields under a simulated tun2socks, the
    // bytes the stand-in really moved under a real one, nothing once the adapter has gone.
    void adapterStatisticsFollowTheProgramThatCarriesTheAdapter()
    {
        // Asks for the counters with one fixed command and gives back the bare JSON. A missing
        // adapter gives empty text and no error, because of SilentlyContinue.
        auto statistics = [](SimulatedWindows& host) {
            return host
                .runSync("powershell",
                         {"-NoProfile", "-Command",
                          "Get-NetAdapterStatistics -Name 'Quorvia-tun' -ErrorAction SilentlyContinue | Select-Object "
                          "-Property ReceivedBytes,SentBytes | ConvertTo-Json -Compress"},
                         2000ms)
                .stdOutText()
                .trimmed();
        };
        SimulatedWindows host;
        QCOMPARE(statistics(host), QString());
        const LaunchResult simulated = runTask(host.start({"tun2socks.exe", {}, {}, {}}));
        // Under a simulated tun2socks nothing moves any bytes, so the test sets the counters
        // itself.
        host.adapter("Quorvia-tun")->receivedBytes = 300;
        host.adapter("Quorvia-tun")->sentBytes = 40;
        QCOMPARE(statistics(host), QStringLiteral("{\"ReceivedBytes\":300,\"SentBytes\":40}"));
        simulated.process->kill();
        // The adapter has to be gone before the real part starts, or its old counters could be
        // taken for the new ones.
        QTRY_VERIFY(!host.adapter("Quorvia-tun"));

        // A real tun2socks stand-in in front of the Xray stand-in's SOCKS5 inbound.
        LoopbackHttpOrigin origin("carried\n");
        QVERIFY(origin.listen());
        const int socksPort = TestPorts::reservePort();
        QTemporaryDir folder;
        const QString config = folder.filePath("config.json");
        EngineTestAssets::writeFile(config, QStringLiteral(R"({"inbounds":[{"tag":"socks","protocol":"socks","listen":"127.0.0.1","port":%1}]})").arg(socksPort).toUtf8());
        host.useRealProgram("xray.exe", EngineTestAssets::standIn("xray.exe"));
        host.useRealProgram("tun2socks.exe", EngineTestAssets::standIn("tun2socks.exe"));
        const LaunchResult xray = runTask(host.start({"xray.exe", {"run", "-c", config}, folder.path(), {}}));
        QVERIFY2(xray.process, qPrintable(xray.error));
        // The proxy has to be listening before tun2socks is started, as that one passes its
        // traffic on to this port.
        QTRY_VERIFY_WITH_TIMEOUT(host.runSync("netstat", {"-ano"}, 2000ms).stdOutText().contains(QStringLiteral(":%1 ").arg(socksPort)), 5000);
        const QStringList args{"-device", "tun://Quorvia-tun", "-proxy", QStringLiteral("socks5://127.0.0.1:%1").arg(socksPort)};
        const LaunchResult tun2socks = runTask(host.start(
            {"tun2socks.exe", args, folder.path(), {{"QUORVIA_STANDIN_TUN2SOCKS_DESTINATION", QStringLiteral("127.0.0.1:%1").arg(origin.port())}}}));
        QVERIFY2(tun2socks.process, qPrintable(tun2socks.error));
        QTRY_VERIFY_WITH_TIMEOUT(host.standInState(tun2socks.process->pid()).value_or(StandInState()).entryPort != 0, 5000);
        // Zeros and not empty text: the adapter exists, but nothing has passed through it yet.
        QCOMPARE(statistics(host), QStringLiteral("{\"ReceivedBytes\":0,\"SentBytes\":0}"));

        const quint16 entry = host.standInState(tun2socks.process->pid())->entryPort;
        const QByteArray response = runTask(ProxyProbe::direct(entry));
        QCOMPARE(ProxyProbe::okBody(response), QByteArray("carried\n"));
        const StandInState carried = *host.standInState(tun2socks.process->pid());
        // The whole response counts, status line and headers included, not just the body
        // "carried\n". The size of the request is not known here, so the uplink only has to be
        // above zero.
        QCOMPARE(carried.downlink, response.size());
        QVERIFY(carried.uplink > 0);
        // Received bytes are the downlink and sent bytes the uplink, as seen from this computer.
        QCOMPARE(statistics(host), QStringLiteral("{\"ReceivedBytes\":%1,\"SentBytes\":%2}").arg(carried.downlink).arg(carried.uplink));

        for (const LaunchResult& launched : {tun2socks, xray}) {
            launched.process->kill();
            QVERIFY(runTask(launched.process->waitForExit(10000)));
        }
        QTRY_VERIFY(!host.adapter("Quorvia-tun"));
        QCOMPARE(statistics(host), QString());
    }

    // --- PowerShell listings, script files and the netsh route listing --------------------

    void powerShellFormsOfTheProxyAndSplitTunnelSteps_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("output"); // trimmed
        // The host answers the forms of command that the client sends, so these strings have to
        // follow the client's own wording.
        const QStringList command{"-NoProfile", "-NonInteractive", "-Command"};
        QTest::newRow("Up adapters")
            << command + QStringList{"Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                                     "ForEach-Object { $_.Name + '|' + $_.InterfaceDescription }"}
            << "Ethernet|Intel(R) Ethernet Connection (7) I219-V";
        // The name is asked for in lower case because -eq in PowerShell ignores case; the answer
        // is the index of "Ethernet".
        QTest::newRow("ifIndex by name")
            << command + QStringList{"(Get-NetAdapter -ErrorAction SilentlyContinue | Where-Object { $_.Name -eq 'ethernet' -or "
                                     "$_.InterfaceAlias -eq 'ethernet' } | Select-Object -First 1 -ExpandProperty ifIndex)"}
            << "12";
        // These processes have no known path, so the part after the bar is empty while the bar
        // itself stays. A reader has to accept a row that ends there.
        QTest::newRow("process paths")
            << command + QStringList{"Get-CimInstance -ClassName Win32_Process -Filter \"Name='lsass.exe' OR Name='explorer.exe'\" "
                                     "-ErrorAction Stop | ForEach-Object { [string]$_.ProcessId + '|' + $_.ExecutablePath }"}
            << QStringLiteral("%1|\n%2|").arg(SimulatedWindows::simulatedPid(812)).arg(SimulatedWindows::simulatedPid(5236));
        // No adapter is called "Quorvia" on a new host, so the first search finds nothing and the
        // second, by description, hits the I219 card.
        QTest::newRow("live adapter by description")
            << command + QStringList{"$a = Get-NetAdapter -Name 'Quorvia' -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'Up' } | "
                                     "Select-Object -First 1; if (-not $a) { $a = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and "
                                     "($_.InterfaceDescription -like '*I219*') } | Select-Object -First 1 }; if ($a) { $a.ifIndex }"}
            << "12";
        // The old address is removed and the new one added in one command; only the second half
        // prints anything.
        QTest::newRow("adapter address")
            << command + QStringList{"Remove-NetIPAddress -InterfaceIndex 12 -Confirm:$false -ErrorAction SilentlyContinue; "
                                     "New-NetIPAddress -InterfaceIndex 12 -IPAddress '192.168.1.77' -PrefixLength 24 -ErrorAction Stop"}
            << "IPAddress         : 192.168.1.77\nInterfaceIndex    : 12\nPrefixLength      : 24";
        // The condition leaves out the client's own adapter, so the first one that is up is
        // Ethernet.
        QTest::newRow("adapter restart")
            << command + QStringList{"$adapter = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -ne 'Quorvia' } | "
                                     "Select-Object -First 1; if ($adapter) { Write-Output \"Restarting adapter: $($adapter.Name)\"; "
                                     "Restart-NetAdapter -Name $adapter.Name -Confirm:$false }"}
            << "Restarting adapter: Ethernet";
        // Nothing creates this script file: the host answers for it by its name and action without
        // running it.
        QTest::newRow("split tunnel script")
            << QStringList{"-ExecutionPolicy", "Bypass", "-File", "C:\\Data\\scripts\\split_tunnel.ps1", "-Action", "removeall"}
            << "Removed all split tunnel rules";
    }
    void powerShellFormsOfTheProxyAndSplitTunnelSteps()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, output);
        SimulatedWindows host;
        const CommandResult result = runOn(host, "powershell", args);
        QCOMPARE(result.exitCode, 0);
        // Line breaks are brought to one form, so that the expected texts above can use a plain
        // \n.
        QCOMPARE(out(result).trimmed().replace("\r\n", "\n"), output);
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void netshListsTheRouteTable()
    {
        SimulatedWindows host;
        host.setLanguage(SimulatedWindows::Language::Chinese);
        const QString listing = out(runOn(host, "netsh", {"interface", "ipv4", "show", "route"}));
        // Columns are separated by \s+ because their width is not the point here. The row reads:
        // not published, manual, metric 0, prefix, interface index 12 and gateway.
        QVERIFY2(listing.contains(QRegularExpression(QString::fromUtf8("否\\s+手动\\s+0\\s+0\\.0\\.0\\.0/0\\s+12\\s+192\\.168\\.1\\.1"))),
                 qPrintable(listing));
        // The adapter's own address is listed as a route of its own, with a prefix of 32 bits.
        QVERIFY(listing.contains("192.168.1.100/32"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void netshChangesTheIpv6Settings()
    {
        SimulatedWindows host;
        // Interface 1 is the loopback, so this default route leads IPv6 traffic nowhere. That is
        // the blackhole route that Ipv6LeakSettings looks for below.
        const QStringList commands{"interface ipv6 add route ::/0 interface=1 metric=1 store=active",
                                   "interface ipv6 set prefixpolicy ::ffff:0:0/96 50 0",
                                   "interface teredo set state disabled", "interface isatap set state disabled"};
        // Splitting at the spaces works because none of these arguments contains one.
        for (const QString& command : commands)
            QCOMPARE(runOn(host, "netsh", command.split(' ')).exitCode, 0);
        QCOMPARE(host.ipv6().defaultRouteInterfaces, QList<int>{1});
        // The two numbers are precedence and label. The extra brackets keep the comma in the
        // braces from splitting the macro's arguments.
        QCOMPARE(host.ipv6().prefixPolicies.value("::ffff:0:0/96"), (SimPrefixPolicy{50, 0}));
        QCOMPARE(host.ipv6().teredoState, QStringLiteral("disabled"));
        // 6to4 was not touched by the commands above, so it has to keep its default.
        QCOMPARE(host.ipv6().sixToFourState, QStringLiteral("default"));
        // The listings read each change back, in netsh's layout.
        const QString routes = out(runOn(host, "netsh", {"interface", "ipv6", "show", "route"}));
        QVERIFY2(routes.contains(QRegularExpression("\\nNo\\s+Manual\\s+1\\s+::/0\\s+1\\s+Loopback Pseudo-Interface 1\\r?\\n")),
                 qPrintable(routes));
        // The client's own reader is run on the simulated listing, so a difference between the
        // host's layout and what the client expects shows up here.
        QVERIFY(Ipv6LeakSettings::listsBlackholeRoute(routes));
        QCOMPARE(Ipv6LeakSettings::prefixPoliciesIn(out(runOn(host, "netsh", {"interface", "ipv6", "show", "prefixpolicies"})))
                     .value("::ffff:0:0/96"),
                 (std::pair<int, int>{50, 0}));
        QCOMPARE(Ipv6LeakSettings::transitionStateIn(out(runOn(host, "netsh", {"interface", "teredo", "show", "state"})), "teredo"),
                 QStringLiteral("disabled"));
        // A second blackhole route is refused, and removing one that is not there fails.
        QCOMPARE(runOn(host, "netsh", commands.first().split(' ')).exitCode, 1);
        QCOMPARE(runOn(host, "netsh", {"interface", "ipv6", "delete", "route", "::/0", "interface=1"}).exitCode, 0);
        QCOMPARE(runOn(host, "netsh", {"interface", "ipv6", "delete", "route", "::/0", "interface=1"}).exitCode, 1);
        QVERIFY(!Ipv6LeakSettings::listsBlackholeRoute(out(runOn(host, "netsh", {"interface", "ipv6", "show", "route"}))));
        host.setAdministrator(false);
        // Refused for want of rights, and the next line checks that the state was left as it was.
        QCOMPARE(runOn(host, "netsh", {"interface", "6to4", "set", "state", "disabled"}).exitCode, 1);
        QCOMPARE(host.ipv6().sixToFourState, QStringLiteral("default"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void powerShellListsAndSwitchesIpv6Bindings()
    {
        SimulatedWindows host;
        SimAdapter wifi;
        // The apostrophe is there on purpose: it has to be doubled inside a PowerShell string, and
        // the host has to turn it back into one.
        wifi.name = "Bob's Wi-Fi";
        wifi.kind = SimAdapterKind::Wireless;
        host.addAdapter(wifi);
        SimAdapter tun;
        tun.name = "Quorvia-tun";
        tun.kind = SimAdapterKind::Tunnel;
        host.addAdapter(tun);
        const QStringList prefix{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"};
        // The pattern *tun* drops the tunnel adapter, so only the two ordinary ones can be listed.
        const QString listing = "Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -notlike '*tun*' -and "
                                "$_.Name -notlike '*OwlVPN*' -and $_.Name -notlike '*Quorvia*' } | Get-NetAdapterBinding "
                                "-ComponentID ms_tcpip6 -ErrorAction SilentlyContinue | Where-Object { $_.Enabled } | "
                                "ForEach-Object { $_.Name }";
        QCOMPARE(out(runOn(host, "powershell", prefix + QStringList{listing})).trimmed().replace("\r\n", "\n"),
                 QStringLiteral("Ethernet\nBob's Wi-Fi"));
        // Within single quotes PowerShell reads '' as one apostrophe, so this names Bob's Wi-Fi.
        const QString disable = "Disable-NetAdapterBinding -Name 'Bob''s Wi-Fi' -ComponentID ms_tcpip6 -ErrorAction "
                                "SilentlyContinue";
        QCOMPARE(runOn(host, "powershell", prefix + QStringList{disable}).exitCode, 0);
        QVERIFY(!host.adapter("Bob's Wi-Fi")->ipv6Bound);
        QVERIFY(host.adapter("Ethernet")->ipv6Bound);
        // The same listing again: the adapter just switched off is missing because only enabled
        // bindings pass the filter.
        QCOMPARE(out(runOn(host, "powershell", prefix + QStringList{listing})).trimmed(), QStringLiteral("Ethernet"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    void powerShellAnswersTheAdministratorCheck()
    {
        SimulatedWindows host;
        const QStringList check{"-NoProfile", "-Command",
                                "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                                ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)"};
        // The answer is a word in the output, not an exit code, and it follows the host's current
        // rights at the time of the call.
        QCOMPARE(out(host.runSync("powershell", check, 2000ms)), QStringLiteral("True\r\n"));
        host.setAdministrator(false);
        QCOMPARE(out(host.runSync("powershell", check, 2000ms)), QStringLiteral("False\r\n"));
        QVERIFY(host.unknownCommands().isEmpty());
    }

    // --- snapshot --------------------------------------------------------------------------

    void snapshotDiffNamesWhatChanged()
    {
        SimulatedWindows host;
        const SimNetworkSnapshot before = host.snapshot();
        // Two snapshots with nothing done in between have to be equal, or the comparisons in other
        // tests could not be relied on.
        QCOMPARE(host.snapshot(), before);

        host.setRegistryValue(kInternetSettings, "ProxyServer", {"REG_SZ", "127.0.0.1:10809"});
        host.adapter("Ethernet")->ipv6Bound = false;
        host.nrptRules() << SimNrptRule{"{1}", {".cn"}, {"223.5.5.5"}, "Quorvia-ChinaDNS"};
        const SimNetworkSnapshot after = host.snapshot();
        QVERIFY(after != before);
        // A plus marks what only the later snapshot has and a minus what only the earlier one has,
        // so a changed setting gives one line of each.
        const QString diff = after.diff(before);
        QVERIFY2(diff.contains("+ proxy ProxyServer REG_SZ 127.0.0.1:10809"), qPrintable(diff));
        QVERIFY2(diff.contains("- ipv6 \"Ethernet\" bound") && diff.contains("+ ipv6 \"Ethernet\" unbound"), qPrintable(diff));
        QVERIFY2(diff.contains("+ nrpt {1} namespace=[.cn]"), qPrintable(diff));
        // What stayed the same is not mentioned; no route was touched so far.
        QVERIFY(!diff.contains("route"));

        host.ipv6().defaultRouteInterfaces << 1;
        host.ipv6().teredoState = "disabled";
        // Compared with the second snapshot and not the first, so the proxy and NRPT changes do
        // not come up again.
        const QString ipv6Diff = host.snapshot().diff(after);
        QVERIFY2(ipv6Diff.contains("+ ipv6 route ::/0 interface 1"), qPrintable(ipv6Diff));
        QVERIFY2(ipv6Diff.contains("+ ipv6 teredo disabled"), qPrintable(ipv6Diff));

        // Route order does not matter; their content does.
        SimNetworkSnapshot reordered = before;
        reordered.routes << SimRoute{"1.2.3.4", "255.255.255.255", "192.168.1.1", 12, 1, false};
        // From routes a, b this makes new, b, a, while the other copy becomes new, a, b: the same
        // routes in a different order.
        std::reverse(reordered.routes.begin(), reordered.routes.end());
        SimNetworkSnapshot added = before;
        added.routes.prepend(reordered.routes.first());
        QCOMPARE(reordered, added);
    }

    // --- the test platform -----------------------------------------------------------------

    void testPlatformInstallsTheHost()
    {
        // The platform has to be kept for the whole test, since the context uses the host it owns.
        std::unique_ptr<TestPlatform> platform = TestPlatform::install();
        PlatformContext& context = PlatformContext::current();
        // The host is both the runner and the launcher. The casts give the address of the matching
        // base, which need not be that of the host itself.
        QCOMPARE(context.commandRunner.get(), static_cast<CommandRunner*>(&platform->host()));
        QCOMPARE(context.processLauncher.get(), static_cast<ProcessLauncher*>(&platform->host()));
        // The client's data folder lies below the test's own root, so tests do not write into the
        // real one.
        QVERIFY(context.paths->applicationSupportDir().startsWith(platform->root()));
        QVERIFY(QDir(platform->root()).exists());
        // Run through the context, as the client would do it, and then counted on the host: the
        // two are connected.
        runTask(context.commandRunner->run("tasklist", {}, 1000ms));
        QCOMPARE(platform->host().countOf("tasklist"), 1);
    }
    // Who can change a folder: a program of the user is another owner or any writer.
    void theUserCanChangeWhatTheyOwnOrWhatAnyoneMayWrite()
    {
        // Where the machine cannot tell two users apart for this test, it is skipped with the
        // reason instead of failing.
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        QTemporaryDir root;
        const QString ours = root.filePath("ours");
        QVERIFY(QDir().mkdir(ours));
        // Others may read and enter the folder but not write to it, so the user cannot change it
        // until loosenRights is called.
        QFile::setPermissions(ours, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(!SimulatedWindows::userCanChange(ours));
        QVERIFY(SimulatedWindows::loosenRights(ours));
        QVERIFY(SimulatedWindows::userCanChange(ours));
        // This one creates the folder itself; the "given" folder below exists first and then
        // changes its owner.
        QVERIFY(SimulatedWindows::plantUserFolder(root.filePath("planted")));
        QVERIFY(SimulatedWindows::userCanChange(root.filePath("planted")));
        const QString given = root.filePath("given");
        QVERIFY(QDir().mkdir(given));
        QVERIFY(SimulatedWindows::giveToUser(given));
        QVERIFY(SimulatedWindows::userCanChange(given));
        // A folder that does not exist cannot be changed, so the answer is no and not an error.
        QVERIFY(!SimulatedWindows::userCanChange(root.filePath("missing")));
    }
};

// The class is defined in a .cpp file, so the .moc file has to be included below it; without that
// the code for Q_OBJECT would be missing at link time.
QV_REGISTER_TEST(SimulatedWindowsTest)
#include "SimulatedWindowsTest.moc"
