#include "services/engine/ElevatedFileWriter.h"
#include "services/engine/EngineFileError.h"
#include "support/EngineTestAssets.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// The rules for our own folder and for folders that are not ours; EngineBinariesTest plants
// links in the engine folder itself.
class ElevatedFileWriterTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    QStringList _log;

    QString path(const QString& name) const { return _root->filePath(name); }
    // As on Windows: %APPDATA%\Quorvia\Quorvia below the profile folder (the temporary root).
    QString own() const { return path("AppData/Roaming/Quorvia/Quorvia"); }
    ElevatedFileWriter writer() const { return ElevatedFileWriter(own(), _root->path()); }
    ElevatedFileWriter::Log log()
    {
        return [this](const QString& line) { _log << line; };
    }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        _log.clear();
        QVERIFY(QDir().mkpath(path("elsewhere")));
        EngineTestAssets::writeFile(path("elsewhere/kept.txt"), "kept");
    }

    void ourFoldersAreCreatedLevelByLevel()
    {
        writer().ensureFolder(own() + "/xray_bin/nested", log());
        QCOMPARE(SafeFileSystem::inspect(own() + "/xray_bin/nested").kind, SafeFileSystem::Kind::folder);
        QVERIFY(_log.isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        QTest::newRow("our own folder is a link") << "own link" << "Refusing to use";
        QTest::newRow("a file stands where our folder belongs") << "file in the way" << "a file is in the way";
        QTest::newRow("a folder not ours is a link") << "foreign folder link" << "Refusing to write into";
        QTest::newRow("a destination not ours is a link") << "foreign file link" << "Refusing to write";
        QTest::newRow("a folder stands at a destination not ours") << "folder at destination" << "not a plain file";
    }

    // Nothing outside our folder is removed, and no link's target changes.
    void refusals()
    {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        QVERIFY(QDir().mkpath(path("AppData/Roaming/Quorvia")));
        try {
            if (case_ == "own link") {
                QVERIFY(QFile::link(path("elsewhere"), own()));
                writer().ensureFolder(own() + "/xray_bin", log());
            } else if (case_ == "file in the way") {
                EngineTestAssets::writeFile(own() + "/xray_bin", "a file");
                writer().ensureFolder(own() + "/xray_bin", log());
            } else if (case_ == "foreign folder link") {
                QVERIFY(QFile::link(path("elsewhere"), path("linked")));
                writer().ensureFolder(path("linked"), log());
            } else if (case_ == "foreign file link") {
                QVERIFY(QFile::link(path("elsewhere/kept.txt"), path("kept-link.txt")));
                writer().clearDestination(path("kept-link.txt"), log());
            } else {
                QVERIFY(QDir().mkpath(path("xray.exe")));
                writer().clearDestination(path("xray.exe"), log());
            }
            QFAIL("not refused");
        } catch (const EngineFileError& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(message), error.what());
        }
        QCOMPARE(EngineTestAssets::readFile(path("elsewhere/kept.txt")), QByteArray("kept"));
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"kept.txt"});
        QVERIFY(_log.isEmpty());
    }

    // Our own name taken by another kind of entry is our leftover: moved aside inside our
    // folder (never opened, so a FIFO never blocks), said, and the destination is free.
    void anotherKindAtOurDestinationIsMovedAside_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a FIFO") << "fifo";
    }
    void anotherKindAtOurDestinationIsMovedAside()
    {
        QFETCH(QString, planted);
        const QString destination = own() + "/xray_bin/config.json";
        QVERIFY(QDir().mkpath(own() + "/xray_bin"));
        if (planted == "folder")
            QVERIFY(QDir().mkpath(destination + "/inside"));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(destination).constData(), 0600), 0);
        QCOMPARE(writer().clearDestination(destination, log()).kind, SafeFileSystem::Kind::missing);
        QCOMPARE(SafeFileSystem::inspect(destination).kind, SafeFileSystem::Kind::missing);
        QCOMPARE(QDir(own() + "/xray_bin").entryList({"*.leftover"}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 1);
        QCOMPARE(_log.size(), 1);
        QVERIFY2(_log.first().startsWith("Moved aside what stood at " + destination), qPrintable(_log.first()));
        writer().write(destination, "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner, log());
        QCOMPARE(EngineTestAssets::readFile(destination), QByteArray("{}"));
    }

    // A link at our folder or at any parent below the profile folder would carry the engine
    // files elsewhere; it is refused and left as it stands, and nothing is created through it.
    void aLinkAtOurFolderOrAParentIsRefused_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("our folder") << "AppData/Roaming/Quorvia/Quorvia";
        QTest::newRow("the user's Quorvia folder") << "AppData/Roaming/Quorvia";
        QTest::newRow("Roaming") << "AppData/Roaming";
        QTest::newRow("AppData") << "AppData";
    }
    void aLinkAtOurFolderOrAParentIsRefused()
    {
        QFETCH(QString, level);
        QVERIFY(QDir().mkpath(QFileInfo(path(level)).absolutePath()));
        QVERIFY(QDir().mkpath(path("elsewhere/Quorvia/Quorvia/Roaming/Quorvia/Quorvia")));
        QVERIFY(QFile::link(path("elsewhere"), path(level)));
        const QStringList before = QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        try {
            writer().ensureFolder(own() + "/xray_bin", log());
            QFAIL("not refused");
        } catch (const EngineFileError& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains("Refusing to use " + path(level) + ": it is a link"),
                     error.what());
        }
        QVERIFY(QFileInfo(path(level)).isSymLink());
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(!QFileInfo::exists(path("elsewhere/xray_bin")));
        QVERIFY(_log.isEmpty());
    }

    // Missing levels are created one by one from the profile folder down.
    void missingParentsAreCreatedAsRealFolders()
    {
        writer().ensureFolder(own(), log());
        for (const char* level : {"AppData", "AppData/Roaming", "AppData/Roaming/Quorvia", "AppData/Roaming/Quorvia/Quorvia"})
            QCOMPARE(SafeFileSystem::inspect(path(level)).kind, SafeFileSystem::Kind::folder);
        // A folder that lies outside the profile folder has only itself judged.
        const QString outside = path("elsewhere/deep/Quorvia");
        ElevatedFileWriter(outside, path("profile")).ensureFolder(outside + "/xray_bin", log());
        QCOMPARE(SafeFileSystem::inspect(outside + "/xray_bin").kind, SafeFileSystem::Kind::folder);
    }

    // Another program of the user swaps a level of our folder for a link between the writer's
    // check and its act (at the writer's own "Removing the link" line): nothing outside our
    // folder is written or removed, since every act is done on the folders as held.
    void aLevelSwappedForALinkBetweenTheCheckAndTheActIsNeverWalkedThrough()
    {
        writer().ensureFolder(own(), log());
        QVERIFY(QDir().mkpath(path("elsewhere/Quorvia")));
        QVERIFY(QFile::link(path("elsewhere/Quorvia"), path("elsewhere/xray_bin")));
        EngineTestAssets::writeFile(path("elsewhere/Quorvia/config.json"), "another program's");
        QVERIFY(QFile::link(path("elsewhere"), own() + "/xray_bin")); // the link the writer removes
        const auto swapAtTheLogLine = [this](const QString& line) {
            _log << line;
            if (line.startsWith("Removing the link ") && !QFileInfo::exists(own() + ".real")) {
                QVERIFY(QFile::rename(own(), own() + ".real"));
                QVERIFY(QFile::link(path("elsewhere"), own()));
            }
        };
        try {
            writer().write(own() + "/xray_bin/config.json", "ours", QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                           swapAtTheLogLine);
        } catch (const EngineFileError&) {
            // Refusing is as good as writing into the folder as held.
        }
        QVERIFY(QFileInfo(path("elsewhere/xray_bin")).isSymLink());
        QCOMPARE(EngineTestAssets::readFile(path("elsewhere/Quorvia/config.json")), QByteArray("another program's"));
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{"Quorvia", "kept.txt", "xray_bin"}));
        QCOMPARE(QDir(path("elsewhere/Quorvia")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"config.json"});
        QVERIFY(_log.first().startsWith("Removing the link "));
    }

    // The same swap just before a removal: the name goes from our folder as held.
    void aRemovalWhoseFolderIsSwappedMeanwhileStaysInOurFolder()
    {
        writer().write(own() + "/xray_bin/config.json", "ours", QFileDevice::ReadOwner | QFileDevice::WriteOwner, log());
        EngineTestAssets::writeFile(path("elsewhere/config.json"), "another program's");
        ElevatedFileWriter swapped = writer();
        swapped.setActHook([this](const QString&) {
            QVERIFY(QFile::rename(own() + "/xray_bin", own() + "/xray_bin.real"));
            QVERIFY(QFile::link(path("elsewhere"), own() + "/xray_bin"));
        });
        QCOMPARE(swapped.remove(own() + "/xray_bin/config.json"), QString());
        QCOMPARE(EngineTestAssets::readFile(path("elsewhere/config.json")), QByteArray("another program's"));
        QVERIFY(!QFileInfo::exists(own() + "/xray_bin.real/config.json"));
    }

    void aFreshFileReplacesTheOldOneAndNothingStaysBeside()
    {
        writer().ensureFolder(own(), log());
        EngineTestAssets::writeFile(own() + "/config.json", "old");
        QCOMPARE(ElevatedFileWriter::placeFresh(own() + "/config.json", "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                                                &SafeFileSystem::replace),
                 QString());
        QCOMPARE(EngineTestAssets::readFile(own() + "/config.json"), QByteArray("new"));
        QCOMPARE(QDir(own()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    }
};

QV_REGISTER_TEST(ElevatedFileWriterTest)
#include "ElevatedFileWriterTest.moc"
