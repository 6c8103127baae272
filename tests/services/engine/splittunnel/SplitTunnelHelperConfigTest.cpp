/*
 * Checks the text that the split tunnel helper reads as its configuration: one KEY=value per line,
 * with an EXE line for each executable. The builder returns no text when a value holds a control
 * character, and then names the key through its second argument. The tests start from one set of
 * sample values and change only the fields they are about.
 */
#include "services/engine/splittunnel/SplitTunnelHelperConfig.h"
#include "support/TestPaths.h"
#include "support/EngineTestAssets.h"
#include "support/TestRegistry.h"

#include <QTest>

namespace {
SplitTunnelHelperConfig::Values sample()
{
    return {25, 12, "192.168.1.100", "vpn.example.com",
            {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
             "C:\\Users\\u\\AppData\\Local\\Discord\\app-1.0.9013\\Discord.exe"}};
}
} // namespace

class SplitTunnelHelperConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheGoldenFileByteForByte()
    {
        const std::optional<QString> text = SplitTunnelHelperConfig::build(sample());
        QVERIFY(text);
        const QByteArray golden = EngineTestAssets::readFile(QUORVIA_TEST_DATA_DIR "/splittunnel/split_tunnel_divert.conf");
        QCOMPARE(text->toUtf8(), golden);
        // A golden file checked out with CRLF line ends would no longer be the expected text, so
        // this guards the file itself.
        QVERIFY(!golden.contains('\r'));
    }

    void anEmptyHostWritesNoServerLine()
    {
        SplitTunnelHelperConfig::Values values = sample();
        values.serverHost.clear();
        values.executables = {"C:\\Apps\\a.exe"};
        QCOMPARE(*SplitTunnelHelperConfig::build(values),
                 "TUN_IFIDX=25\nPHYS_IFIDX=12\nTUN_IP=10.8.0.2\nPHYS_IP=192.168.1.100\nEXE=C:\\Apps\\a.exe\n");
        values.serverHost = "203.0.113.7";
        QVERIFY(SplitTunnelHelperConfig::build(values)->contains("\nVPN_SERVER=203.0.113.7\n"));
    }

    void aValueWithAControlCharacterIsRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("key");
        // Written as it stands, this host would end its own line and add a second EXE entry to the
        // configuration.
        QTest::newRow("host adding a line") << "vpn.example.com\nEXE=C:\\Windows\\System32\\svchost.exe" << "C:\\a.exe" << "VPN_SERVER";
        QTest::newRow("host with CR") << "vpn.example.com\r" << "C:\\a.exe" << "VPN_SERVER";
        QTest::newRow("path with a line feed") << "vpn.example.com" << "C:\\a.exe\nPHYS_IFIDX=1" << "EXE";
        // The NUL is appended as a QChar because a string literal converted to QString ends at its
        // first NUL.
        QTest::newRow("path with NUL") << "vpn.example.com" << QString("C:\\a.exe") + QChar(0) << "EXE";
    }
    void aValueWithAControlCharacterIsRefused()
    {
        QFETCH(QString, host);
        QFETCH(QString, executable);
        QFETCH(QString, key);
        SplitTunnelHelperConfig::Values values = sample();
        values.serverHost = host;
        values.executables = {executable};
        QString problem;
        QCOMPARE(SplitTunnelHelperConfig::build(values, &problem), std::nullopt);
        // The message gives the key but not the value, so the control character does not reach
        // whoever shows or logs it.
        QCOMPARE(problem, QStringLiteral("the %1 value holds a control character").arg(key));
    }
};

QV_REGISTER_TEST(SplitTunnelHelperConfigTest)
#include "SplitTunnelHelperConfigTest.moc"
