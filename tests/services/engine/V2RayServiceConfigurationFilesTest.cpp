// The engines' configurations hold the server's VLESS id or Hysteria 2 password, and the
// engine folder is the user's to change while the client runs elevated: they are never written
// through a link, and they go once no engine runs that reads them, at the exit and at the start
// after a crash too (the disconnect and the failed connects: V2RayServiceConnectTest).
#include "base/Console.h"
#include "platform/SafeFileSystem.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/RestoreTestMachine.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <sys/stat.h>

namespace {
V2RayService& engine()
{
    return V2RayService::instance();
}

V2RayServiceTestAccess& access()
{
    static V2RayServiceTestAccess access(engine());
    return access;
}

Server serverOf(const QString& kind)
{
    Server server = kind == QLatin1String("hysteria2") ? TestServers::hysteria2() : TestServers::vless();
    server.host = QStringLiteral("203.0.113.10");
    return server;
}

QString imageOf(const QString& kind)
{
    return kind == QLatin1String("hysteria2") ? QStringLiteral("hysteria.exe") : QStringLiteral("xray.exe");
}

QString secretOf(const QString& kind)
{
    const Server server = serverOf(kind);
    return server.isHysteria2() ? *server.hysteria2Password : *server.vlessUuid;
}
} // namespace

class V2RayServiceConfigurationFilesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<QTemporaryDir> _outside;

    QString binDir() const { return _platform->paths().applicationSupportDir() + "/xray_bin"; }
    QString configPath(const QString& kind) const
    {
        return binDir() + (kind == QLatin1String("hysteria2") ? "/hysteria_client.yaml" : "/config.json");
    }
    bool connect(const QString& kind)
    {
        ConnectionEngine::ConnectOptions options;
        options.routingMode = QStringLiteral("global");
        return runTask(engine().connect(serverOf(kind), options), 60000);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, {"104.18.0.1", "104.18.0.2", "104.18.0.3"});
        engine().setTimings(V2RayServiceTestAccess::shortConnectTimings());
        access().shortenRoutingStepBounds(300ms);
        PreConnectCleanup::Timings cleanup;
        cleanup.portSettlePause = cleanup.cleanupSettlePause = 5ms;
        access()._preConnectCleanup.setTimings(cleanup);
    }

    void init()
    {
        access()._lastDisconnectTime.reset();
        _outside = std::make_unique<QTemporaryDir>();
        QVERIFY(_outside->isValid());
    }

    void cleanup()
    {
        if (access()._processes.holdsAny())
            runTask(engine().disconnect(), 60000);
        QTRY_COMPARE(EngineStandIns::running(_platform->host()), QStringList());
        const QStringList unknown = _platform->host().unknownCommands();
        _platform->host().clearCommands();
        QCOMPARE(unknown, QStringList());
    }

    void aLinkInTheEngineFolderIsReplacedNeverFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("planted");
        for (const char* kind : {"vless", "hysteria2"})
            for (const char* planted : {"a link to a file", "a link to a folder", "the engine folder a link"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, planted))) << kind << planted;
    }
    void aLinkInTheEngineFolderIsReplacedNeverFollowed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, planted);
        const QString file = _outside->filePath("hosts");
        const QString folder = _outside->filePath("folder");
        EngineTestAssets::writeFile(file, "precious");
        QVERIFY(QDir().mkpath(folder));
        QFile::remove(configPath(kind));
        if (planted == "a link to a file") {
            QVERIFY(QFile::link(file, configPath(kind)));
        } else if (planted == "a link to a folder") {
            QVERIFY(QFile::link(folder, configPath(kind)));
        } else {
            // Our folder moved aside and a link to it put in its place, engines and all.
            QVERIFY(QDir().rename(binDir(), folder + "/xray_bin"));
            QVERIFY(QFile::link(folder + "/xray_bin", binDir()));
        }

        QVERIFY(connect(kind));

        QCOMPARE(EngineTestAssets::readFile(file), QByteArray("precious"));
        QCOMPARE(EngineTestAssets::filesHolding(folder, secretOf(kind)), QStringList());
        QCOMPARE(EngineTestAssets::filesHolding(folder + "/xray_bin", secretOf(kind)), QStringList());
        QCOMPARE(SafeFileSystem::inspect(binDir()).kind, SafeFileSystem::Kind::folder);
        QCOMPARE(SafeFileSystem::inspect(configPath(kind)).kind, SafeFileSystem::Kind::file);
        QVERIFY(EngineTestAssets::readFile(configPath(kind)).contains(secretOf(kind).toUtf8()));
    }

    // A FIFO or a folder where the configuration belongs is the client's own leftover: moved
    // aside (never opened, so nothing waits on the FIFO), said in the log, and the connect
    // works, this time and the next.
    void anotherKindAtTheConfigurationIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("planted");
        for (const char* kind : {"vless", "hysteria2"})
            for (const char* planted : {"fifo", "folder"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, planted))) << kind << planted;
    }
    void anotherKindAtTheConfigurationIsMovedAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, planted);
        QVERIFY(QDir().mkpath(binDir()));
        QFile::remove(configPath(kind));
        if (planted == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(configPath(kind)).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(configPath(kind) + "/inside"));
        const auto removeLeftovers = qScopeGuard([this] {
            for (const QString& name : QDir(binDir()).entryList({"*.leftover"}, QDir::AllEntries | QDir::Hidden | QDir::System))
                if (!QFile::remove(binDir() + '/' + name))
                    QDir(binDir() + '/' + name).removeRecursively();
        });
        ConsoleCapture console;

        QVERIFY(connect(kind));
        runTask(engine().disconnect(), 60000);
        QVERIFY(connect(kind));

        QVERIFY(console.text().contains("Moved aside what stood at " + configPath(kind)));
        QCOMPARE(SafeFileSystem::inspect(configPath(kind)).kind, SafeFileSystem::Kind::file);
        QCOMPARE(QDir(binDir()).entryList({"*.leftover"}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 1);
    }

    // The engine runs elevated and reads its configuration from a folder the user can write:
    // a program of the user that changes it between our write and the engine's start (to send
    // the engine's log to a file of its choosing) finds the engine never started on it. On
    // Windows the hold refuses the change itself.
    void anEngineNeverStartsOnAChangedConfiguration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("change");
        for (const char* kind : {"vless", "hysteria2"})
            for (const char* change : {"rewritten in place", "another file moved over it"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, change))) << kind << change;
    }
    void anEngineNeverStartsOnAChangedConfiguration()
    {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        const QString path = configPath(kind);
        const QByteArray theirs = "log:\n  file: C:\\Windows\\System32\\drivers\\etc\\hosts\n";
        bool changed = false;
        QStringList lines;
        // Just before the start: the configuration is written and held by then.
        const int sink = Console::addSink([&](const QString& line) {
            lines << line;
            if (changed || !line.contains("=== STARTING"))
                return;
            changed = true;
            if (change == "rewritten in place") {
                QFile file(path);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(theirs);
            } else {
                EngineTestAssets::writeFile(_outside->filePath("theirs"), theirs);
                std::rename(qPrintable(_outside->filePath("theirs")), qPrintable(path));
            }
        });
        const auto removeSink = qScopeGuard([sink] { Console::removeSink(sink); });
        const qsizetype launchesBefore = _platform->host().launchesOf(imageOf(kind)).size();

        QVERIFY(!connect(kind));

        QVERIFY(changed);
        QCOMPARE(_platform->host().launchesOf(imageOf(kind)).size(), launchesBefore);
        const QString reason = change == "rewritten in place" ? "was changed after this client wrote it"
                                                              : "was replaced after this client wrote it";
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.contains(reason); }),
                 qPrintable(lines.join('\n')));
        // A failed connect takes its configuration away, whoever wrote it last.
        QCOMPARE(SafeFileSystem::inspect(path).kind, SafeFileSystem::Kind::missing);
    }

    // Neither the exit nor the start after a crash leaves the credentials on disk.
    void noConfigurationOutlivesItsEngine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("ending");
        for (const char* kind : {"vless", "hysteria2"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, exit").arg(kind))) << kind << "exit";
            QTest::newRow(qPrintable(QStringLiteral("%1, crash and start").arg(kind))) << kind << "crash";
        }
    }
    void noConfigurationOutlivesItsEngine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, ending);
        QVERIFY(connect(kind));
        QCOMPARE(EngineTestAssets::filesHolding(binDir(), secretOf(kind)), QStringList{QFileInfo(configPath(kind)).fileName()});
        // A fresh file a crash left beside its destination holds them too.
        EngineTestAssets::writeFile(binDir() + "/." + QFileInfo(configPath(kind)).fileName() + ".0123456789abcdef.new",
                                    secretOf(kind).toUtf8());
        if (ending == "exit") {
            runTask(engine().replayRestoreJournalAtExit());
        } else {
            // The next start's engine object replays the journal of the run that died.
            runTask(V2RayServiceTestAccess::freshEngine()->replayRestoreJournal());
            QTRY_COMPARE(EngineStandIns::running(_platform->host()), QStringList());
        }
        QCOMPARE(EngineTestAssets::filesHolding(binDir(), secretOf(kind)), QStringList());
    }
};

QV_REGISTER_TEST(V2RayServiceConfigurationFilesTest)
#include "V2RayServiceConfigurationFilesTest.moc"
