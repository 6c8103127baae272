/*
 * Compares the launch requests built for three engines, xray, hysteria and tun2socks, with the
 * exact arguments, working folder and extra environment variables expected. The xray and hysteria
 * requests depend only on the values passed in. The tun2socks options are read from QV_ variables
 * of the test process, so each data row sets its variables first and then builds the request. Size
 * texts such as "512 KiB" are also tested directly, first normalised and then clamped to the
 * receive buffer's cap.
 */
#include "services/engine/EngineCommandLines.h"
#include "support/TestRegistry.h"

#include <QTest>

using Variables = QMap<QString, QString>;

namespace {
// Clears the variables at both ends of a row. The constructor removes values inherited from the
// shell, and the destructor also runs when a failed QCOMPARE returns early, so no row sees another
// row's settings. Earlier values are not restored.
struct EnvironmentGuard
{
    // Each variable a row sets has to be in this list, or it would leak into the rows after it.
    // The list is filled before the constructor body runs, so clear() can already use it there.
    QList<QByteArray> names{"QV_TUN_MTU", "QV_TUN2SOCKS_TCP_AUTOTUNING", "QV_TUN2SOCKS_TCP_RCVBUF",
                            "QV_TUN2SOCKS_TCP_SNDBUF"};
    EnvironmentGuard() { clear(); }
    ~EnvironmentGuard() { clear(); }
    void clear()
    {
        for (const QByteArray& name : names)
            qunsetenv(name.constData());
    }
};
} // namespace

class EngineCommandLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void xrayRunsItsConfigWithTheAssetFolder()
    {
        const LaunchRequest launchRequest = EngineCommandLines::xray("C:/bin/xray.exe", "C:/bin/config.json", "C:/bin");
        QCOMPARE(launchRequest.program, "C:/bin/xray.exe");
        QCOMPARE(launchRequest.args, (QStringList{"run", "-c", "C:/bin/config.json"}));
        QCOMPARE(launchRequest.workingDirectory, "C:/bin");
        // The whole map is compared, so one extra variable would fail the test as well.
        QCOMPARE(launchRequest.environment, (Variables{{"XRAY_LOCATION_ASSET", "C:/bin"}}));
    }

    void hysteriaLogLevelOnlyAtTheFirstStart()
    {
        const LaunchRequest first = EngineCommandLines::hysteria("C:/bin/hysteria.exe", "C:/bin/hysteria_client.yaml", "C:/bin", true);
        QCOMPARE(first.args, (QStringList{"client", "-c", "C:/bin/hysteria_client.yaml"}));
        QCOMPARE(first.workingDirectory, "C:/bin");
        QCOMPARE(first.environment, (Variables{{"HYSTERIA_LOG_LEVEL", "info"}}));
        // Only the last argument differs from the first call: the arguments stay the same and the
        // log level variable disappears.
        const LaunchRequest restart = EngineCommandLines::hysteria("C:/bin/hysteria.exe", "C:/bin/hysteria_client.yaml", "C:/bin", false);
        QCOMPARE(restart.args, first.args);
        QVERIFY(restart.environment.isEmpty());
    }

    void tun2socksArgumentsFromTheEnvironment_data()
    {
        QTest::addColumn<Variables>("environment");
        QTest::addColumn<QStringList>("tail");
        const QStringList defaults{"-tcp-auto-tuning", "-tcp-rcvbuf", "4m", "-tcp-sndbuf", "2m"};
        QTest::newRow("nothing set") << Variables{} << defaults;
        // Blanks around the number are dropped, and the pair goes in front of the TCP options: "
        // 1400 " gives -mtu 1400, then the defaults.
        QTest::newRow("mtu") << Variables{{"QV_TUN_MTU", " 1400 "}} << QStringList{"-mtu", "1400"} + defaults;
        // Zero, a negative number and plain text leave out -mtu altogether instead of passing the
        // bad value on.
        QTest::newRow("mtu zero") << Variables{{"QV_TUN_MTU", "0"}} << defaults;
        QTest::newRow("mtu negative") << Variables{{"QV_TUN_MTU", "-5"}} << defaults;
        QTest::newRow("mtu text") << Variables{{"QV_TUN_MTU", "big"}} << defaults;
        QTest::newRow("auto-tuning off") << Variables{{"QV_TUN2SOCKS_TCP_AUTOTUNING", "0"}}
                                         << QStringList{"-tcp-rcvbuf", "4m", "-tcp-sndbuf", "2m"};
        // Of these two texts only "0" switches the flag off; "false" keeps it.
        QTest::newRow("auto-tuning false stays") << Variables{{"QV_TUN2SOCKS_TCP_AUTOTUNING", "false"}} << defaults;
        // "32 MB" is read as 32m, which is above the 16m cap for the receive buffer, so 16m is
        // passed.
        QTest::newRow("receive 32 MB capped") << Variables{{"QV_TUN2SOCKS_TCP_RCVBUF", "32 MB"}}
                                              << QStringList{"-tcp-auto-tuning", "-tcp-rcvbuf", "16m", "-tcp-sndbuf", "2m"};
        QTest::newRow("receive 1g capped") << Variables{{"QV_TUN2SOCKS_TCP_RCVBUF", "1g"}}
                                           << QStringList{"-tcp-auto-tuning", "-tcp-rcvbuf", "16m", "-tcp-sndbuf", "2m"};
        // A number without a unit is a byte count and goes through unchanged.
        QTest::newRow("receive byte count") << Variables{{"QV_TUN2SOCKS_TCP_RCVBUF", "65536"}}
                                            << QStringList{"-tcp-auto-tuning", "-tcp-rcvbuf", "65536", "-tcp-sndbuf", "2m"};
        QTest::newRow("receive hyphen gives default") << Variables{{"QV_TUN2SOCKS_TCP_RCVBUF", "4-8m"}} << defaults;
        // The cap belongs to the receive buffer alone: the same 1g that becomes 16m there stays 1g
        // here.
        QTest::newRow("send 1g uncapped") << Variables{{"QV_TUN2SOCKS_TCP_SNDBUF", "1g"}}
                                          << QStringList{"-tcp-auto-tuning", "-tcp-rcvbuf", "4m", "-tcp-sndbuf", "1g"};
        QTest::newRow("send KiB") << Variables{{"QV_TUN2SOCKS_TCP_SNDBUF", "512 KiB"}}
                                  << QStringList{"-tcp-auto-tuning", "-tcp-rcvbuf", "4m", "-tcp-sndbuf", "512k"};
        // Text that is no size is replaced by the default 2m, so none of it reaches the command
        // line.
        QTest::newRow("send nonsense gives default") << Variables{{"QV_TUN2SOCKS_TCP_SNDBUF", "fast; rm"}} << defaults;
    }

    void tun2socksArgumentsFromTheEnvironment()
    {
        QFETCH(Variables, environment);
        QFETCH(QStringList, tail);
        // Has to come before the loop below, because its constructor would wipe the variables just
        // set.
        EnvironmentGuard guard;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
        const LaunchRequest launchRequest = EngineCommandLines::tun2socks("C:/bin/tun2socks.exe", "C:/bin", 10817,
                                                              EngineCommandLines::tun2socksOptionsFromEnvironment());
        // The fixed arguments come first and the row's tail follows; the list comparison checks
        // the order too.
        QCOMPARE(launchRequest.args, (QStringList{"-device", "tun://Quorvia-tun", "-proxy", "socks5://127.0.0.1:10817",
                                         "-loglevel", "info"} + tail));
        QCOMPARE(launchRequest.workingDirectory, "C:/bin");
        QVERIFY(launchRequest.environment.isEmpty());
    }

    void sizeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised"); // "-" for nothing
        QTest::addColumn<QString>("clamped");
        QTest::newRow("bytes") << "4096" << "4096" << "4096";
        QTest::newRow("4M") << "4M" << "4m" << "4m";
        QTest::newRow("16m stays") << "16m" << "16m" << "16m";
        // Normalising does not cap, so 17m survives the first step and only the clamp turns it
        // into 16m.
        QTest::newRow("17m capped") << "17m" << "17m" << "16m";
        // Units are compared by what they amount to: 2g is 2048m, so it is capped although 2 is
        // less than 16.
        QTest::newRow("2 GB") << "2 GB" << "2g" << "16m";
        QTest::newRow("kb word") << "64kb" << "64k" << "64k";
        QTest::newRow("KiB") << "512 KiB" << "512k" << "512k";
        QTest::newRow("blank") << "   " << "-" << "-";
        QTest::newRow("hyphen") << "4-8m" << "-" << "-";
        QTest::newRow("unit t") << "4t" << "-" << "-";
    }

    void sizeTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QFETCH(QString, clamped);
        const auto n = EngineCommandLines::normalizeTun2socksSize(text);
        // The dash stands in for a missing value, so rows with and without a result can share one
        // text comparison.
        QCOMPARE(n.value_or("-"), normalised);
        // The clamp takes the optional as it is: a missing size stays missing and does not become
        // the cap.
        QCOMPARE(EngineCommandLines::clampTun2socksRcvBuf(n).value_or("-"), clamped);
        QCOMPARE(EngineCommandLines::normalizeTun2socksSize(std::nullopt), std::nullopt);
    }
};

QV_REGISTER_TEST(EngineCommandLinesTest)
#include "EngineCommandLinesTest.moc"
