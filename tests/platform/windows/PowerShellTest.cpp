/*
 * Checks how values become PowerShell literals and how scripts reach the runner. The quoting rows
 * call a static function and need no machine. The other test sends NetTcpIp and NrptRules through
 * one SimulatedWindows, whose command record shows both what ran and that refused input ran
 * nothing.
 */
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/NrptRules.h"
#include "platform/windows/PowerShell.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class PowerShellTest : public QObject
{
    Q_OBJECT

private slots:
    void quotingDoublesEverySingleQuote_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "10.8.0.2" << "'10.8.0.2'";
        QTest::newRow("an apostrophe in a user folder") << "C:\\Users\\O'Brien\\Temp\\a.txt"
                                                        << "'C:\\Users\\O''Brien\\Temp\\a.txt'";
        // The first quote becomes two and so does the last one; the literal's own closing quote
        // then makes three in a row, and Remove-Item stays text.
        QTest::newRow("an attempt to close the quote") << "x'; Remove-Item C:\\ -Recurse; '"
                                                       << "'x''; Remove-Item C:\\ -Recurse; '''";
        // PowerShell also takes U+2019 as a single quote, so it is doubled with itself and not
        // with the ASCII one.
        QTest::newRow("a typographic quote") << QString::fromUtf8("O\u2019Brien") << QString::fromUtf8("'O\u2019\u2019Brien'");
        QTest::newRow("dollar and backtick stay literal") << "$env:PATH `n" << "'$env:PATH `n'";
    }
    void quotingDoublesEverySingleQuote()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(PowerShell::quote(text), quoted);
    }

    void scriptsRunDirectlyAndRefuseAMalformedAddress()
    {
        auto host = std::make_shared<SimulatedWindows>();
        const CommandResult refused = runTask(NetTcpIp(host).removeListedRoutesVia("192.168.1.1' -or '1", "C:\\prefixes.txt", 10, 1000ms));
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(runTask(NrptRules(host).addRules({".cn"}, {"223.5.5.5; x"}, "Quorvia-ChinaDNS", 1000ms)).exitCode == 1);
        // Has to stand before the lookup below: an empty record proves that both exit codes of 1
        // came without starting PowerShell.
        QVERIFY(host->commands().isEmpty());

        const CommandResult index = runTask(NetTcpIp(host).interfaceIndexForNextHop("192.168.1.1", 1000ms));
        QCOMPARE(NetTcpIp::interfaceIndex(index), 12);
        const SimulatedWindows::RecordedCommand& command = host->commands().first();
        QCOMPARE(command.name, "powershell");
        QCOMPARE(command.args.mid(0, 3), (QStringList{"-NoProfile", "-NonInteractive", "-Command"}));
        // Three switches, then the whole script as one argument.
        QCOMPARE(command.args.size(), 4);
        QCOMPARE(host->unknownCommands(), QStringList());
    }
};

QV_REGISTER_TEST(PowerShellTest)
#include "PowerShellTest.moc"
