/*
 * Feeds sample output lines to the EngineLogMarkers checks and verifies which ones they recognise.
 * Each check looks at one line by itself, so the samples need no order. Many rejected samples
 * differ from an accepted one only in letter case, log level or output stream.
 */
#include "services/engine/EngineLogMarkers.h"
#include "support/TestRegistry.h"

#include <QTest>

class EngineLogMarkersTest : public QObject
{
    Q_OBJECT

private slots:
    void proxyClientLinesWorthLogging_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("notable");
        QTest::newRow("started") << "[Warning] core: Xray 25.1.1 started" << true;
        // Case does not matter for this check, unlike the tun2socks fatal marker below.
        QTest::newRow("error any case") << "ERROR: bad" << true;
        QTest::newRow("failed") << "Failed to start: x" << true;
        QTest::newRow("plain info") << "[Info] infra/conf/serial: Reading config" << false;
    }

    void proxyClientLinesWorthLogging()
    {
        QFETCH(QString, line);
        QFETCH(bool, notable);
        QCOMPARE(EngineLogMarkers::isNotableProxyClientLine(line), notable);
    }

    void tun2socksMarkers()
    {
        QVERIFY(EngineLogMarkers::isTun2socksStackReady("level=info msg=\"[STACK] tun://Quorvia-tun <-> socks5://127.0.0.1:10808\""));
        // The ready marker needs the info level and [STACK] in capitals together: this line fails
        // on case, the next one on its level.
        QVERIFY(!EngineLogMarkers::isTun2socksStackReady("level=info msg=\"[stack] ...\""));
        QVERIFY(!EngineLogMarkers::isTun2socksStackReady("level=warn msg=\"[STACK]\""));
        QVERIFY(EngineLogMarkers::isTun2socksFatal("level=fatal msg=x"));
        QVERIFY(EngineLogMarkers::isTun2socksFatal("open device failed"));
        QVERIFY(!EngineLogMarkers::isTun2socksFatal("FATAL")); // case-sensitive
        QVERIFY(EngineLogMarkers::isTun2socksCreatingAdapter("level=info msg=\"Creating adapter\""));
        QVERIFY(EngineLogMarkers::isTun2socksStdoutNotableWhenConnected("level=warn msg=slow"));
        QVERIFY(!EngineLogMarkers::isTun2socksStdoutNotableWhenConnected("level=info msg=ok"));
        QVERIFY(EngineLogMarkers::isTun2socksStderrNotableWhenConnected("dial failed"));
        // The same text counts on stderr but not on stdout, so the two streams need their own
        // checks.
        QVERIFY(!EngineLogMarkers::isTun2socksStdoutNotableWhenConnected("dial failed"));
    }

    void accessDenied()
    {
        QVERIFY(EngineLogMarkers::isAccessDenied("Access is denied."));
        QVERIFY(EngineLogMarkers::isAccessDenied("execve: Permission denied"));
        // Windows words this message in the display language, so the Chinese text has to be
        // recognised too.
        QVERIFY(EngineLogMarkers::isAccessDenied(QString::fromUtf8("拒绝访问。")));
        QVERIFY(!EngineLogMarkers::isAccessDenied("The system cannot find the file specified."));
    }
};

QV_REGISTER_TEST(EngineLogMarkersTest)
#include "EngineLogMarkersTest.moc"
