/*
 * Runs VpnLog on a clock that moves only when a test moves it, so timestamps can be compared as
 * exact strings, and follows written lines to the console and to two files.
 */
#include "base/Clock.h"
#include "logging/LogWriter.h"
#include "platform/PlatformContext.h"
#include "services/tunnel/VpnLog.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

class VpnLogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Starts at 42 ms and no microseconds. The platform holds the same object, so moving it here
    // changes what VpnLog reads.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(DateTime::local(2024, 5, 1, 9, 30, 5, 42));

    // A file that cannot be opened reads as empty, which lets the polling below wait for it to
    // appear.
    QByteArray fileText(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
    }

    void theTimestampHasMillisecondsAndMicrosecondsOnlyWhenSet()
    {
        QCOMPARE(VpnLog::timestamp(), QStringLiteral("2024-05-01 09:30:05.042"));
        // 42 ms plus 7 microseconds turns .042 into .042007.
        _clock->advanceMicroseconds(7);
        QCOMPARE(VpnLog::timestamp(), QStringLiteral("2024-05-01 09:30:05.042007"));
    }

    void aLineGoesToTheConsoleAndBothFilesInOrder()
    {
        // Sets the time anew, because the test before leaves 7 microseconds on the shared clock.
        _clock->set(DateTime::local(2024, 5, 1, 10, 0, 0, 1));
        VpnLog log(PlatformContext::current().paths);
        ConsoleCapture console(false);
        log.write("first");
        log.write("second");
        QCOMPARE(console.lines(), (QStringList{"2024-05-01 10:00:00.001: first", "2024-05-01 10:00:00.001: second"}));
        const QString vpnLog = QDir(_platform->paths().documentsDir()).filePath("vpn_log.txt");
        const QString debugLog = QDir(_platform->paths().applicationSupportDir()).filePath("debug_log.txt");
        const QByteArray expected = "2024-05-01 10:00:00.001: first\n2024-05-01 10:00:00.001: second\n";
        // Polled, so the files may be written after write() has returned.
        QTRY_COMPARE(fileText(vpnLog), expected);
        QTRY_COMPARE(fileText(debugLog), expected);
    }
};

QV_REGISTER_TEST(VpnLogTest)
#include "VpnLogTest.moc"
