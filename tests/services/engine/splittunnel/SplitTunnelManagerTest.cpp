/*
 * Runs SplitTunnelManager against a simulated Windows host and checks which path a program name
 * leads to, which commands run on the way and what is logged. The manager and the host outlive the
 * single tests, so initTestCase records the host's files and two environment variables, and
 * cleanup puts them back together with the timeout. What cleanup leaves alone is the manager's
 * script path, which makes the order of the first two tests matter. The lookup itself is
 * table-driven: each row adds files, and the test compares both the result and the use of where.
 */
#include "services/engine/splittunnel/SplitTunnelManager.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
const QString kLocal = "C:\\Users\\u\\AppData\\Local";
const QString kRoaming = "C:\\Users\\u\\AppData\\Roaming";
// A marker, not a path: a row that carries it has LOCALAPPDATA removed from the environment, which
// differs from setting it to an empty text.
const QString kUnset = "<unset>";

SplitTunnelManager& manager()
{
    return SplitTunnelManager::instance();
}
} // namespace

class SplitTunnelManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // The host's files before any test added its own.
    QStringList _machineFiles;
    // nullopt means the variable was not set, so that cleanup removes it again instead of leaving
    // it empty.
    std::optional<QByteArray> _localAppData;
    std::optional<QByteArray> _appData;

    SimulatedWindows& host() { return _platform->host(); }

    static std::optional<QByteArray> environmentValue(const char* name)
    {
        // qgetenv answers an empty array for an unset variable as well, hence the separate
        // question first.
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    static void setEnvironment(const char* name, const std::optional<QByteArray>& value)
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _machineFiles = host().files();
        _localAppData = environmentValue("LOCALAPPDATA");
        _appData = environmentValue("APPDATA");
        SplitTunnelManager::Timings timings;
        // Differs from the default of 5000ms, so a recorded timeout of 2000ms shows that the value
        // set here reached the command.
        timings.whereTimeout = 2000ms;
        manager().setTimings(timings);
    }

    void cleanup()
    {
        QCOMPARE(host().unknownCommands(), QStringList());
        host().clearFaults();
        host().clearCommands();
        // Replaces the whole list, which drops the files a row added; a leftover chrome.exe would
        // satisfy the next row's lookup.
        host().files() = _machineFiles;
        setEnvironment("LOCALAPPDATA", _localAppData);
        setEnvironment("APPDATA", _appData);
        manager().setTimings({2000ms});
    }

    void defaults()
    {
        QCOMPARE(SplitTunnelManager::Timings().whereTimeout, 5000ms);
        // Holds only until initialize() has run. Qt Test calls the slots in the order of their
        // declaration, so this test has to stay ahead of the next one.
        QCOMPARE(manager().scriptPath(), std::nullopt);
    }

    void initializeRecordsTheScriptPathWhetherOrNotItExists()
    {
        ConsoleCapture console(false);
        runTask(manager().initialize());
        const QString expected = QDir(_platform->paths().applicationSupportDir()).filePath("scripts/split_tunnel.ps1");
        QCOMPARE(manager().scriptPath(), std::optional<QString>(expected));
        // The folder exists after initialize() even though the script in it does not.
        QVERIFY(QDir(_platform->paths().applicationSupportDir() + "/scripts").exists());
        QCOMPARE(console.lines(), (QStringList{"[SplitTunnel] Script not found, needs to be extracted from assets",
                                               "[SplitTunnel] Initialized with script path: " + expected}));
    }

    void findsTheExecutableOfAName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("localAppData");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");     // empty: nothing
        QTest::addColumn<QString>("whereName"); // empty: where is not asked
        const QString programChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
        const QString x86Chrome = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";
        const QString discord = kLocal + "\\Discord\\app-1.0.9013\\Discord.exe";
        QTest::newRow("chrome") << "chrome" << kLocal << QStringList{programChrome} << programChrome << "";
        QTest::newRow("Chrome.exe, the second candidate") << "Chrome.exe" << kLocal << QStringList{x86Chrome} << x86Chrome << "";
        QTest::newRow("com.google.chrome") << "com.google.chrome" << kLocal << QStringList{programChrome} << programChrome << "";
        QTest::newRow("chrome in LOCALAPPDATA") << "chrome" << kLocal << QStringList{kLocal + "\\Google\\Chrome\\Application\\chrome.exe"}
                                                << kLocal + "\\Google\\Chrome\\Application\\chrome.exe" << "";
        // The missing variable counts as an empty text, so the candidate is "" +
        // "\Google\Chrome\Application\chrome.exe".
        QTest::newRow("an unset LOCALAPPDATA starts at the drive's root")
            << "chrome" << kUnset << QStringList{"\\Google\\Chrome\\Application\\chrome.exe"}
            << "\\Google\\Chrome\\Application\\chrome.exe" << "";
        // Only the lower-case suffix is recognized: Chrome.exe above finds Chrome's candidates,
        // while .EXE stays part of the name and gets another .exe behind it.
        QTest::newRow("CHROME.EXE asks where for CHROME.EXE.exe") << "CHROME.EXE" << kLocal << QStringList{} << "" << "CHROME.EXE.exe";
        // The package file carries the version too, but only the executable in the app- folder may
        // be the answer.
        QTest::newRow("Discord's versioned folder")
            << "discord" << kLocal << QStringList{kLocal + "\\Discord\\packages\\Discord-1.0.9013-full.nupkg", discord} << discord << "";
        // Update.exe alone is no match, so the search goes on to where, asking for discord.exe and
        // not for com.discord.
        QTest::newRow("Discord without a versioned folder")
            << "com.discord" << kLocal << QStringList{kLocal + "\\Discord\\Update.exe"} << "" << "discord.exe";
        QTest::newRow("Spotify in APPDATA") << "com.spotify.music" << kLocal << QStringList{kRoaming + "\\Spotify\\Spotify.exe"}
                                            << kRoaming + "\\Spotify\\Spotify.exe" << "";
        QTest::newRow("telegram straight to where") << "telegram" << kLocal << QStringList{"C:\\Windows\\telegram.exe"}
                                                    << "C:\\Windows\\telegram.exe" << "telegram.exe";
    }
    void findsTheExecutableOfAName()
    {
        QFETCH(QString, name);
        QFETCH(QString, localAppData);
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        QFETCH(QString, whereName);
        localAppData == kUnset ? qunsetenv("LOCALAPPDATA") : qputenv("LOCALAPPDATA", localAppData.toUtf8());
        qputenv("APPDATA", kRoaming.toUtf8());
        for (const QString& file : files)
            host().addFile(file);
        ConsoleCapture console(false);
        // value_or turns nullopt into the empty text that the rows use for "nothing".
        QCOMPARE(runTask(manager().findAppPath(name)).value_or(QString()), found);
        const QList<SimulatedWindows::RecordedCommand> where = host().commandsStartingWith("where");
        QCOMPARE(where.size(), whereName.isEmpty() ? 0 : 1);
        if (!whereName.isEmpty()) {
            QCOMPARE(where.first().args, QStringList{whereName});
            QCOMPARE(where.first().timeout, 2000ms);
        }
        if (found.isEmpty())
            QVERIFY(console.contains(QStringLiteral("[SplitTunnel] Could not find executable for: %1").arg(name)));
    }

    // where would read /R as its option for a recursive search and not as part of a name, so such
    // a text has to be refused before a command is built.
    void aNameThatIsNoPlainFileNameRunsNoCommand()
    {
        ConsoleCapture console(false);
        QCOMPARE(runTask(manager().findAppPath("/R C:\\ *")), std::nullopt);
        QVERIFY(host().commands().isEmpty());
        QVERIFY(console.contains("[SplitTunnel] Error finding /R C:\\ * with where: Not a plain program name"));
    }

    void whereIsBounded()
    {
        manager().setTimings({50ms});
        // With a hanging command, only the timeout of 50ms can end the lookup; cleanup clears the
        // fault and restores 2000ms.
        host().addFault("where", {.hang = true});
        ConsoleCapture console(false);
        QCOMPARE(runTask(manager().findAppPath("telegram")), std::nullopt);
        QVERIFY(console.contains("[SplitTunnel] Error finding telegram with where: where timed out"));
        QCOMPARE(host().commands().last().timeout, 50ms);
    }
};

QV_REGISTER_TEST(SplitTunnelManagerTest)
#include "SplitTunnelManagerTest.moc"
