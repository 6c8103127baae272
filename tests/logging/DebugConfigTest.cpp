/*
 * Checks where a DebugConfig::log call ends up. At the default level nothing reaches the console,
 * the Qt message handler or the channel, while an error reaches the channel and leaves the console
 * empty. Clock and channel are process-wide state, so init() and cleanup() set and clear them
 * around each test.
 */
#include "logging/DebugConfig.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QTest>

namespace {
QStringList qtMessages;
// Qt takes a plain function pointer as message handler, which cannot capture the test object; the
// messages therefore go to a list at namespace scope.
void collectQtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    qtMessages.append(message);
}

struct ChannelEntry
{
    QString line;
    int severity;
    QString source;
};
} // namespace

class DebugConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Clock::install(&_clock);
        qtMessages.clear();
        _entries.clear();
    }
    void cleanup()
    {
        // The channel lambdas capture this, so one left set would be called by later tests and
        // outlive this object.
        DebugConfig::setChannel({});
        Clock::install(nullptr);
    }

    void defaultLevelProducesNothingAnywhere()
    {
        ConsoleCapture console(false);
        const QtMessageHandler previous = qInstallMessageHandler(collectQtMessage);
        DebugConfig::log("inactive client skipped", "InactiveApi");
        DebugConfig::log("explicit info", "InactiveApi", LogLevel::info);
        DebugConfig::setChannel([this](const QString& line, int severity, const QString& source) {
            _entries.append({line, severity, source});
        });
        DebugConfig::log("with a channel", "InactiveApi");
        // Put back before the checks: a failing QVERIFY returns at once and would leave the
        // collecting handler installed.
        qInstallMessageHandler(previous);
        QVERIFY(console.lines().isEmpty());
        QVERIFY(qtMessages.isEmpty());
        QVERIFY(_entries.isEmpty());
    }

    void errorGoesToTheDeveloperChannelOnly()
    {
        ConsoleCapture console(false);
        DebugConfig::setChannel([this](const QString& line, int severity, const QString& source) {
            _entries.append({line, severity, source});
        });
        DebugConfig::log("request failed", "Api", LogLevel::error);
        QCOMPARE(_entries.size(), 1);
        // No test here sets _clock, so the stamp is the time a ManualClock starts with.
        QCOMPARE(_entries[0].line, QString("[2024-05-01T09:30:00.000] ❌ [Api] request failed"));
        QCOMPARE(_entries[0].severity, 1000);
        QCOMPARE(_entries[0].source, QString("Api"));
        QVERIFY(console.lines().isEmpty());
    }

    void levelsHaveTheirTextForm()
    {
        QCOMPARE(toString(LogLevel::info), QString("LogLevel.info"));
        QCOMPARE(toString(LogLevel::error), QString("LogLevel.error"));
    }

private:
    ManualClock _clock;
    QList<ChannelEntry> _entries;
};

QV_REGISTER_TEST(DebugConfigTest)
#include "DebugConfigTest.moc"
