/*
 * Checks how bundled engine files get from the assets into the engine folder and how they are
 * verified before a start. extract() compares the file on disk with its asset and writes a fresh
 * copy only when they differ, while ensureIntact() repeats the comparison at start, restores the
 * file if needed and returns a hold on it. Each test works in a new temporary root with its own
 * assets and its own EngineBinaries, whose log lines land in _log. Links planted in or above the
 * folder and a refused replace step stand in for what can go wrong on a user's machine.
 */
#include "platform/FileHold.h"
#include "platform/Paths.h"
#include "platform/SafeFileSystem.h"
#include "services/engine/EngineBinaries.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

class EngineBinariesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    // Shared with the EngineBinaries under test, so both work out the same folders.
    std::shared_ptr<FixedPaths> _paths;
    std::unique_ptr<EngineBinaries> _binaries;
    QStringList _log;

    // The source of a copy, while placed() is its destination in the engine folder. Tests change
    // the bundle through this path and then look at the result through the other.
    QString asset(const QString& name) const { return _paths->assetsDir() + "/xray_bin/" + name; }
    QString placed(const QString& name) const { return QDir(_binaries->binDir()).filePath(name); }
    // The source is given by its name in the bundle, not by the disk path that asset() returns. An
    // exception from the task comes out of this call, which the failure tests rely on.
    void extract(const QString& name) { runTask(_binaries->extract("assets/xray_bin/" + name, placed(name))); }

    // Inside the temporary root but not in the engine folder: the place for files that the writer
    // must leave alone.
    QString outside(const QString& name) const { return _root->filePath("outside/" + name); }
    SafeFileSystem::Entry placedEntry(const QString& name) const { return SafeFileSystem::inspect(placed(name)); }

    // As Windows does for a running program's file: the fresh file cannot be moved over it.
    static bool refuseReplace(const QString&, const QString& to, QString* error)
    {
        *error = "Cannot replace " + to + ": Access is denied";
        // A replace step reports failure by returning false with the error filled in. That text
        // shows up again in the "Error extracting" log line.
        return false;
    }

    // What the engine folder holds, hidden names included: no fresh file may stay behind.
    QStringList binFolderNames() const
    {
        // Sorted by name, so it can be compared with a fixed list.
        return QDir(_binaries->binDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    void init()
    {
        // Assigning a new folder deletes the previous test's folder with all its contents, so
        // nothing planted there carries over.
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        _paths = std::make_shared<FixedPaths>(FixedPaths::under(_root->path()));
        EngineTestAssets::populate(_paths->assetsDir());
        _binaries = std::make_unique<EngineBinaries>(_paths, [this](const QString& line) { _log << line; });
        // The folder exists before each test, so tests can put a file at the destination without
        // extracting one first.
        QVERIFY(QDir().mkpath(_binaries->binDir()));
        // The test object lives through all tests, and checks on _log.first() would otherwise see
        // lines from an earlier one.
        _log.clear();
    }

    void folders()
    {
        QCOMPARE(_binaries->binDir(), _paths->applicationSupportDir() + "/xray_bin");
        QCOMPARE(_binaries->scriptsDir(), _paths->applicationSupportDir() + "/scripts");
    }

    void missingFileIsExtractedRunnable()
    {
        extract("xray.exe");
        QCOMPARE(EngineTestAssets::readFile(placed("xray.exe")), EngineTestAssets::readFile(asset("xray.exe")));
        QVERIFY(QFileInfo(placed("xray.exe")).isExecutable());
        const qint64 size = QFileInfo(asset("xray.exe")).size();
        // The whole list is compared, so the order of reason, load and success is fixed, and an
        // extra line would fail the test too.
        QCOMPARE(_log, (QStringList{"Extracting xray.exe from assets (missing on disk)...",
                                    QStringLiteral("xray.exe: loaded %1 bytes from assets").arg(size),
                                    QStringLiteral("xray.exe extracted successfully (%1 bytes)").arg(size)}));
    }

    void identicalFileIsSkipped()
    {
        extract("wintun.dll");
        const QDateTime written = QFileInfo(placed("wintun.dll")).lastModified();
        _log.clear();
        extract("wintun.dll");
        // A quick rewrite could leave the same modification time, so the exact log text is the
        // stronger proof that nothing was written.
        QCOMPARE(_log, QStringList{"Skipping wintun.dll extraction (already present, size OK: 20 bytes)"});
        QCOMPARE(QFileInfo(placed("wintun.dll")).lastModified(), written);
    }

    void changedFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        // The reason names the first comparison that fails. The changed text in the first row has
        // exactly 20 bytes like the asset, so it passes the size check and only its content gives
        // it away; with another length that row would report a size mismatch.
        QTest::addColumn<QString>("reason");
        // A file of the asset's size but other content is no longer taken for the asset: the
        // user can write this folder, and the client starts what it finds there elevated.
        QTest::newRow("same size, other content") << QByteArray("wintun TAMPERED lib\n") << "content mismatch";
        QTest::newRow("other size") << QByteArray("short") << "size mismatch: existing=5, asset=20";
        QTest::newRow("empty") << QByteArray() << "size mismatch: existing=0, asset=20";
    }

    void changedFileIsReplaced()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, reason);
        EngineTestAssets::writeFile(placed("wintun.dll"), onDisk);
        extract("wintun.dll");
        QCOMPARE(EngineTestAssets::readFile(placed("wintun.dll")), EngineTestAssets::readFile(asset("wintun.dll")));
        // Only the beginning is compared, up to the end of the reason, so whatever follows it in
        // the line is free to change.
        QVERIFY2(_log.first().startsWith("Re-extracting wintun.dll (" + reason), qPrintable(_log.first()));
    }

    void aFileThatCannotBeReplacedIsKeptOnlyWhenIdentical()
    {
        // An older engine that the system will not let go of: it is not kept.
        QVERIFY(QFile::copy(EngineTestAssets::standIn("tun2socks.exe"), placed("xray.exe")));
        // A complete file, but the wrong engine: its bytes are remembered to show that a failed
        // replace leaves them as they were.
        const QByteArray before = EngineTestAssets::readFile(placed("xray.exe"));
        _binaries->setReplaceStep(&refuseReplace);
        QVERIFY_THROWS_EXCEPTION(EngineFileError, extract("xray.exe"));
        QVERIFY2(_log.last().startsWith("Error extracting xray.exe: Cannot replace"), qPrintable(_log.last()));
        // The old file stays on disk. What is refused is carrying on with it, and the exception
        // tells the caller so.
        QCOMPARE(EngineTestAssets::readFile(placed("xray.exe")), before);
        // The fresh copy that could not be moved into place has been cleaned up, hidden names
        // included.
        QCOMPARE(binFolderNames(), QStringList{"xray.exe"});

        // The bundled engine itself: it stays and the start goes on, without a write.
        _binaries->setReplaceStep(&SafeFileSystem::replace);
        extract("tun2socks.exe");
        // The file now equals its asset, so the second extract() must finish before it reaches the
        // replace step; if it got there, this step would make it throw.
        _binaries->setReplaceStep(&refuseReplace);
        _log.clear();
        extract("tun2socks.exe");
        QVERIFY(_log.first().startsWith("Skipping tun2socks.exe extraction"));
    }

    void plantedLinksAreRemovedAndNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("symbolic link at xray_bin/xray.exe") << "file link";
        QTest::newRow("hard link at xray_bin/xray.exe") << "hard link";
        QTest::newRow("xray_bin is a symbolic link to another folder") << "folder link";
    }

    // A user can plant links in the engine folder; the elevated client must neither
    // overwrite nor run what they point to.
    void plantedLinksAreRemovedAndNeverWrittenThrough()
    {
        QFETCH(QString, planted);
        const QByteArray foreign = "a file of someone else's";
        EngineTestAssets::writeFile(outside("xray.exe"), foreign);
        if (planted == "folder link") {
            // The real folder has to go first, because a link cannot be created under a name that
            // is taken.
            QVERIFY(QDir(_binaries->binDir()).removeRecursively());
            QVERIFY(QFile::link(_root->filePath("outside"), _binaries->binDir()));
        } else if (planted == "file link") {
            QVERIFY(QFile::link(outside("xray.exe"), placed("xray.exe")));
        } else {
            // A hard link is a second name for the same file, so it looks like a plain file and
            // only the link count of 2 reveals it. Writing into it in place would change the
            // outside file as well.
            QCOMPARE(::link(QFile::encodeName(outside("xray.exe")).constData(),
                            QFile::encodeName(placed("xray.exe")).constData()), 0);
            QCOMPARE(placedEntry("xray.exe").linkCount, qint64(2));
        }

        extract("xray.exe");
        QCOMPARE(EngineTestAssets::readFile(outside("xray.exe")), foreign);
        // With the folder link, a fresh file written through it would appear here under its
        // temporary or final name.
        QCOMPARE(QDir(_root->filePath("outside")).entryList(QDir::Files | QDir::Hidden), QStringList{"xray.exe"});
        QCOMPARE(SafeFileSystem::inspect(_binaries->binDir()).kind, SafeFileSystem::Kind::folder);
        QCOMPARE(placedEntry("xray.exe").kind, SafeFileSystem::Kind::file);
        // A count of 1 shows that the placed file is a new one that shares no data with the
        // outside name.
        QCOMPARE(placedEntry("xray.exe").linkCount, qint64(1));
        QCOMPARE(EngineTestAssets::readFile(placed("xray.exe")), EngineTestAssets::readFile(asset("xray.exe")));
        QVERIFY(QFileInfo(placed("xray.exe")).isExecutable());
        QVERIFY2(_log.first().startsWith("Removing"), qPrintable(_log.first()));
    }

    // The user's own %APPDATA%\Quorvia turned into a link: no engine file lands where it points.
    void aLinkAboveOurFolderCarriesNoEngineFileElsewhere()
    {
        const QString usersFolder = QFileInfo(_paths->applicationSupportDir()).absolutePath();
        QVERIFY(QDir(usersFolder).removeRecursively());
        // The link gets a ready folder to lead to, so the refusal cannot be put down to a missing
        // target.
        QVERIFY(QDir().mkpath(outside("Quorvia/xray_bin")));
        QVERIFY(QFile::link(_root->filePath("outside"), usersFolder));
        QVERIFY_THROWS_EXCEPTION(EngineFileError, extract("xray.exe"));
        QCOMPARE(QDir(_root->filePath("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Quorvia"});
        QVERIFY(QDir(outside("Quorvia/xray_bin")).isEmpty());
        // A link at the engine folder itself is removed and replaced, but one higher up is refused
        // and left as it stands.
        QVERIFY(QFileInfo(usersFolder).isSymLink());
    }

    void startCheckRefusesALinkEvenToTheBundledFile()
    {
        // The link's target is the bundled engine today; its owner can change it tomorrow.
        EngineTestAssets::writeFile(outside("hysteria.exe"), EngineTestAssets::readFile(asset("hysteria.exe")));
        // The content behind the link equals the asset, so a comparison of bytes or hashes alone
        // would accept it.
        QVERIFY(QFile::link(outside("hysteria.exe"), placed("hysteria.exe")));
        const auto hold = runTask(_binaries->ensureIntact("assets/xray_bin/hysteria.exe", placed("hysteria.exe")));
        QVERIFY(hold);
        // The hold is on the name in the engine folder, not on the file the link led to.
        QCOMPARE(hold->path(), placed("hysteria.exe"));
        QCOMPARE(placedEntry("hysteria.exe").kind, SafeFileSystem::Kind::file);
        QCOMPARE(EngineTestAssets::readFile(outside("hysteria.exe")), EngineTestAssets::readFile(asset("hysteria.exe")));
        // A link is reported as a difference even though the bytes agree, and a plain file takes
        // its place.
        QCOMPARE(_log.first(), "hysteria.exe differs from the bundled file; restoring it before start");
    }

    void theLoopKeepsTurningWhileLargeFilesAreHashedAndWritten()
    {
        // 32 MiB makes the hashing and writing long enough to be noticed if they ran on the event
        // loop's thread.
        EngineTestAssets::writeFile(asset("geosite.dat"), QByteArray(32 * 1024 * 1024, 's'));
        int ticks = 0;
        QTimer ticker;
        // With an interval of 0 the timer fires whenever the loop gets round to it, so the count
        // shows how often the loop was free. Work that blocked the loop would leave it close to
        // zero.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start();
        extract("geosite.dat");
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks during the extraction").arg(ticks)));
        // Counted anew because the start check is a separate piece of work: the file is already in
        // place, so this time is spent on hashing.
        ticks = 0;
        const auto hold = runTask(_binaries->ensureIntact("assets/xray_bin/geosite.dat", placed("geosite.dat")));
        QVERIFY(hold);
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks during the start check").arg(ticks)));
    }

    void failuresThrow()
    {
        QFile::remove(asset("geoip.dat"));
        QVERIFY_THROWS_EXCEPTION(EngineFileError, extract("geoip.dat"));
        QCOMPARE(_log.last(), "Error extracting geoip.dat: Asset not found in bundle: assets/xray_bin/geoip.dat");

        // A plain file at "blocker" makes "blocker/wintun.dll" impossible to create, so this
        // failure comes from the destination while the asset itself is present.
        EngineTestAssets::writeFile(_root->filePath("blocker"), "a file where a folder should be");
        QVERIFY_THROWS_EXCEPTION(EngineFileError, runTask(_binaries->extract("assets/xray_bin/wintun.dll",
                                                                             _root->filePath("blocker/wintun.dll"))));
    }

    void startCheckRestoresATamperedEngine()
    {
        extract("hysteria.exe");
        QByteArray tampered = EngineTestAssets::readFile(placed("hysteria.exe"));
        // XOR with a value other than zero is certain to change the byte, and the length stays the
        // same, so only a look at the content can detect it.
        tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x5a);
        EngineTestAssets::writeFile(placed("hysteria.exe"), tampered);
        _log.clear();
        runTask(_binaries->ensureIntact("assets/xray_bin/hysteria.exe", placed("hysteria.exe")));
        QCOMPARE(EngineBinaries::sha256OfFile(placed("hysteria.exe")),
                 EngineBinaries::sha256OfFile(asset("hysteria.exe")));
        QCOMPARE(_log.first(), "hysteria.exe differs from the bundled file; restoring it before start");

        // The first check has repaired the file, so the same call now takes the path for an intact
        // one.
        _log.clear();
        runTask(_binaries->ensureIntact("assets/xray_bin/hysteria.exe", placed("hysteria.exe")));
        QVERIFY(_log.isEmpty()); // an intact file costs one hash and nothing else
    }

    void startCheckFailsWhenTheEngineCannotBeRestored()
    {
        // Another engine under the expected name, with a replace step that fails: the start check
        // must throw and not return a hold on the wrong file.
        QVERIFY(QFile::copy(EngineTestAssets::standIn("tun2socks.exe"), placed("xray.exe")));
        _binaries->setReplaceStep(&refuseReplace);
        QVERIFY_THROWS_EXCEPTION(EngineFileError,
                                 runTask(_binaries->ensureIntact("assets/xray_bin/xray.exe", placed("xray.exe"))));
    }

    void geoFileUsability_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("usable");
        // The two rows sit on either side of the limit, which is 1,000,000 bytes exactly and not 1
        // MiB (1,048,576).
        QTest::newRow("999,999 bytes") << qint64(999999) << false;
        QTest::newRow("1,000,000 bytes") << qint64(1000000) << true;
    }

    void geoFileUsability()
    {
        QFETCH(qint64, size);
        QFETCH(bool, usable);
        EngineTestAssets::writeFile(asset("geosite.dat"), QByteArray(size, 's'));
        extract("geosite.dat"); // placed without complaint either way
        QCOMPARE(EngineBinaries::isUsableGeoFile(placed("geosite.dat")), usable);
        // A missing file is reported as unusable instead of causing an exception, so callers need
        // no check for existence first.
        QVERIFY(!EngineBinaries::isUsableGeoFile(placed("absent.dat")));
    }

    void winDivertFilesAreCopiedWhenPresent()
    {
        // The program folder holds no WinDivert files yet, and their absence is neither an error
        // nor worth a log line.
        _binaries->copyWinDivertFiles(_binaries->binDir());
        QVERIFY(!QFileInfo::exists(placed("WinDivert.dll")));
        QVERIFY(_log.isEmpty());
        EngineTestAssets::writeFile(_paths->programDir() + "/WinDivert.dll", "dll");
        EngineTestAssets::writeFile(_paths->programDir() + "/WinDivert64.sys", "sys");
        // An older copy is already there, so the next call has to replace one file and add the
        // other.
        EngineTestAssets::writeFile(placed("WinDivert.dll"), "old dll");
        _binaries->copyWinDivertFiles(_binaries->binDir());
        QCOMPARE(EngineTestAssets::readFile(placed("WinDivert.dll")), QByteArray("dll"));
        QCOMPARE(EngineTestAssets::readFile(placed("WinDivert64.sys")), QByteArray("sys"));
    }
};

QV_REGISTER_TEST(EngineBinariesTest)
#include "EngineBinariesTest.moc"
