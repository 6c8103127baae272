/*
 * Checks which adapters Ipv6LeakSettings lists as having the IPv6 binding on, and how it builds
 * and runs the script that changes that binding.
 */
#include "platform/windows/Ipv6LeakSettings.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class Ipv6LeakSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void anAdapterNameIsQuotedForPowerShell()
    {
        // Inside a single-quoted PowerShell string a quote is written twice: Bob's LAN becomes
        // 'Bob''s LAN'.
        QCOMPARE(Ipv6LeakSettings::bindingChangeScript(false, {QStringLiteral("Bob's LAN"), QStringLiteral("x")}),
                 QStringLiteral("Disable-NetAdapterBinding -Name 'Bob''s LAN','x' -ComponentID ms_tcpip6 -ErrorAction "
                                "SilentlyContinue"));
    }

    void onlyUpPhysicalAdaptersWithTheBindingOnAreListed()
    {
        auto host = std::make_shared<SimulatedWindows>();
        SimAdapter wifi;
        wifi.name = QStringLiteral("Wi-Fi");
        wifi.kind = SimAdapterKind::Wireless;
        // Left out for its binding; the tunnel below is left out for its kind.
        wifi.ipv6Bound = false;
        host->addAdapter(wifi);
        SimAdapter tun;
        tun.name = QStringLiteral("Quorvia-tun");
        tun.kind = SimAdapterKind::Tunnel;
        host->addAdapter(tun);
        const Ipv6LeakSettings settings(host);
        QCOMPARE(runTask(settings.boundAdapters(1000ms)), QStringList{"Ethernet"});

        // A name is printed, but with exit code 1 the output must not be used.
        host->addFault("powershell", {.exitCode = 1, .outputText = "Ethernet"});
        QCOMPARE(runTask(settings.boundAdapters(1000ms)), QStringList());
        host->clearFaults();

        host->clearCommands();
        // With no adapters there is nothing to change: success, without starting PowerShell.
        QVERIFY(runTask(settings.setBindings(true, {}, 1000ms)));
        QVERIFY(host->commands().isEmpty());
        QVERIFY(host->unknownCommands().isEmpty());
    }
};

QV_REGISTER_TEST(Ipv6LeakSettingsTest)
#include "Ipv6LeakSettingsTest.moc"
