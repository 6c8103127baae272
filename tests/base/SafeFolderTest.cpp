/*
 * Runs SafeFolder against a real temporary tree in which "profile" plays the user's folder and
 * "elsewhere" holds another program's file that must come through unchanged. Before each test
 * function and each data row, init() builds both anew. Most tests take a handle from hold(), plant
 * links, pipes, folders or changed modes by path, then act through the handle. The outcome is
 * largely read back by path with readFile, modeOf and QFileInfo, so SafeFolder is not the only
 * witness of its own work.
 */
#include "base/SafeFile.h"
#include "base/SafeFolder.h"
#include "support/ScopedUmask.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// A file that cannot be opened gives the same empty bytes as an empty file, so callers compare
// with content that is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates a file that is already there. A failing QVERIFY returns from this helper only: the
// failure is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// Uses lstat, so a link gives its own mode and not that of its target. The mask drops the file
// type bits and keeps the permission, set-id and sticky bits; a failed call gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

// What a program of the user would have done to a folder or file of ours.
bool tamper(const QString& path, const QString& how)
{
    const QByteArray native = QFile::encodeName(path);
    if (how == QLatin1String("others may write"))
        return ::chmod(native.constData(), modeOf(path) | S_IWOTH) == 0;
    if (how == QLatin1String("the group may write"))
        return ::chmod(native.constData(), modeOf(path) | S_IWGRP) == 0;
    // Clears the three group bits before setting the read bit, so nothing but reading is left to
    // the group: 0700 becomes 0740, and 0600 becomes 0640.
    if (how == QLatin1String("the group may read"))
        return ::chmod(native.constData(), (modeOf(path) & ~mode_t(S_IRWXG)) | S_IRGRP) == 0;
    // Giving an entry to another owner takes root, so rightsAreJudgedFromTheHandle skips this row
    // when run without it.
    if (how == QLatin1String("the user owns it"))
        return ::lchown(native.constData(), 65534, 65534) == 0;
    // The untouched case counts as success. A word that matches no case gives false, so a mistyped
    // row fails at the caller's QVERIFY instead of passing with nothing changed.
    return how == QLatin1String("as made");
}
} // namespace

// The folders of the user held from the profile folder down, and the acts inside them.
class SafeFolderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    // Names are relative to the temporary root, which makes "profile" and "elsewhere" siblings:
    // whatever lands in the second has left the profile.
    QString path(const QString& name) const { return _root->filePath(name); }
    QString profile() const { return path("profile"); }

    // Makes missing levels unless the caller passes refuse. On failure the result is null and the
    // reason goes only to the warning, so callers check the pointer before they use it.
    std::unique_ptr<SafeFolder> hold(const QString& folder, SafeFolder::Missing missing = SafeFolder::Missing::create)
    {
        SafeFolder::Opened opened = SafeFolder::open(profile(), folder, missing);
        if (!opened.folder)
            qWarning("%s", qPrintable(opened.error));
        return std::move(opened.folder);
    }

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which deletes its tree from
        // disk, so no row sees the leftovers of another.
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(profile()));
        QVERIFY(QDir().mkpath(path("elsewhere")));
        // The tests compare this text afterwards to show that no act went through a link or a
        // second name into a foreign file.
        writeFile(path("elsewhere/config.json"), "another program's");
    }

    // What inspect says of an entry names that file: a second name of it the same, a copy
    // another, and a link its own entry, never the file it leads to.
    void inspectGivesTheIdentityOfWhatStandsThere()
    {
        const auto held = hold(profile() + "/xray_bin");
        QVERIFY(held);
        // Both files get the same bytes, so only the identity of the file, not its content, can
        // tell the copy from the original.
        writeFile(held->filePath("xray.exe"), "MZ");
        writeFile(held->filePath("copy.exe"), "MZ");
        // A hard link is a second name for the same inode, hence the equal identity expected
        // below.
        QVERIFY(::link(QFile::encodeName(held->filePath("xray.exe")).constData(),
                       QFile::encodeName(held->filePath("second-name.exe")).constData()) == 0);
        QVERIFY(QFile::link(path("elsewhere/config.json"), held->filePath("link.exe")));
        const std::optional<FileIdentity> original = held->inspect("xray.exe").identity;
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(held->filePath("xray.exe")).constData(), &info) == 0);
        QVERIFY(original);
        // The identity is the pair of device and inode number. An inode number alone is unique
        // only within one file system.
        QCOMPARE(*original, (FileIdentity{quint64(info.st_dev), quint64(info.st_ino)}));
        QCOMPARE(held->inspect("second-name.exe").identity, original);
        QVERIFY(held->inspect("copy.exe").identity != original);
        // Takes the numbers of the link's target. If inspect followed the link, it would return
        // this very pair.
        QVERIFY(::stat(QFile::encodeName(path("elsewhere/config.json")).constData(), &info) == 0);
        QVERIFY(held->inspect("link.exe").identity != (FileIdentity{quint64(info.st_dev), quint64(info.st_ino)}));
        // An entry that is not there has no identity at all, rather than a pair of zeros that
        // could be compared.
        QVERIFY(!held->inspect("missing.exe").identity);
    }

    // The refusing call has to come first, while the levels are still absent. It must report them
    // as missing and not as refused, so a caller can tell a folder that is not there from one that
    // stands there but is not acceptable.
    void missingLevelsAreCreatedOrReported()
    {
        const SafeFolder::Opened missing =
            SafeFolder::open(profile(), profile() + "/AppData/Roaming/Quorvia", SafeFolder::Missing::refuse);
        QVERIFY(!missing.folder);
        QVERIFY(missing.missing);
        QVERIFY(!missing.refused);
        const auto created = hold(profile() + "/AppData/Roaming/Quorvia");
        QVERIFY(created);
        QCOMPARE(created->path(), profile() + "/AppData/Roaming/Quorvia");
        QVERIFY(QFileInfo(profile() + "/AppData/Roaming/Quorvia").isDir());
    }

    void aLinkOnTheWayIsRefusedAndLeftAsItStands_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("the deepest level") << "AppData/Roaming/Quorvia";
        QTest::newRow("a level between") << "AppData/Roaming";
        QTest::newRow("the first level below the profile") << "AppData";
    }
    // Puts a link at one level of the path and opens the full path with create. The error must
    // name the level where the link stands, even when the folder asked for lies deeper.
    void aLinkOnTheWayIsRefusedAndLeftAsItStands()
    {
        QFETCH(QString, level);
        // Makes only the parent of the level, so that its name stays free for the link: for
        // "AppData/Roaming" that is AppData, for "AppData" it is the profile folder, which already
        // exists.
        QVERIFY(QDir().mkpath(QFileInfo(profile() + '/' + level).absolutePath()));
        QVERIFY(QFile::link(path("elsewhere"), profile() + '/' + level));
        const SafeFolder::Opened opened =
            SafeFolder::open(profile(), profile() + "/AppData/Roaming/Quorvia", SafeFolder::Missing::create);
        QVERIFY(!opened.folder);
        QVERIFY(opened.refused);
        QCOMPARE(opened.error, "Refusing to use " + profile() + '/' + level + ": it is a link");
        QVERIFY(QFileInfo(profile() + '/' + level).isSymLink());
        // Had the link been followed while levels were being created, a new folder would show up
        // here: Quorvia for the middle row, Roaming for the last.
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"config.json"});
    }

    // Once held, a level renamed away and replaced by a link is never walked through: every
    // act lands in the folder that was judged.
    void aLevelSwappedAfterItWasHeldIsNeverWalkedThrough()
    {
        const auto held = hold(profile() + "/Quorvia/xray_bin");
        QVERIFY(held);
        writeFile(profile() + "/Quorvia/xray_bin/config.json", "ours");
        // A rename moves the directory but not what an open handle refers to. The held folder is
        // from now on reachable by path only below Quorvia.real, while the old path leads into the
        // foreign folder.
        QVERIFY(QFile::rename(profile() + "/Quorvia", profile() + "/Quorvia.real"));
        QVERIFY(QFile::link(path("elsewhere"), profile() + "/Quorvia"));

        // These acts build on one another: the old config.json goes, fresh.json is written, and
        // replace puts it at the name config.json. That is why config.json must read "new" at the
        // end.
        QVERIFY(held->remove("config.json"));
        QVERIFY(held->writeNewFile("fresh.json", "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(held->replace("fresh.json", "config.json"));
        const SafeFolder::OpenedFile log = held->openFile("debug_log.txt");
        QVERIFY(log.file && log.file->append("a line\n"));

        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
        QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"config.json"});
        // Reading through the new name shows that the acts reached the held folder. The checks on
        // the foreign folder alone would also pass if nothing had been written anywhere.
        QCOMPARE(readFile(profile() + "/Quorvia.real/xray_bin/config.json"), QByteArray("new"));
        QCOMPARE(readFile(profile() + "/Quorvia.real/xray_bin/debug_log.txt"), QByteArray("a line\n"));
    }

    void openFileTakesOnlyAPlainFileOfOneName_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("a hard link") << "hard link";
        QTest::newRow("a named pipe") << "pipe";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a device") << "device";
    }
    // Puts something else where a log file is expected, then tries to open, read and truncate it.
    // The hard link row matters because such an entry looks like a plain file, yet writing to it
    // would change the foreign file behind its other name.
    void openFileTakesOnlyAPlainFileOfOneName()
    {
        QFETCH(QString, what);
        const auto held = hold(profile() + "/Documents");
        QVERIFY(held);
        const QString name = profile() + "/Documents/vpn_log.txt";
        const QByteArray native = QFile::encodeName(name);
        if (what == "link")
            QVERIFY(QFile::link(path("elsewhere/config.json"), name));
        else if (what == "hard link")
            QCOMPARE(::link(QFile::encodeName(path("elsewhere/config.json")).constData(), native.constData()), 0);
        else if (what == "folder")
            QVERIFY(QDir().mkpath(name));
        else if (what == "device") {
            if (::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device needs the rights to");
        } else
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        // In the pipe row nobody holds the other end, so an open that waited for a peer would
        // never return.
        const SafeFolder::OpenedFile opened = held->openFile("vpn_log.txt");
        QVERIFY(!opened.file);
        // The result must be a refusal, not just any failure, so that callers can tell an entry
        // that was judged unacceptable from an ordinary error.
        QVERIFY2(opened.refused, qPrintable(opened.error));
        const SafeFolder::Read read = held->readFile("vpn_log.txt", 1024);
        QVERIFY(!read.bytes);
        QVERIFY2(read.refused, qPrintable(read.error));
        QVERIFY(!held->truncate("vpn_log.txt"));
        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
    }

    // Read on the descriptor that was judged, and never more than the bound.
    void readFileReadsWithinItsBound_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::newRow("below the bound") << QByteArray("small") << true;
        QTest::newRow("at the bound") << QByteArray(100000, 'a') << true;
        QTest::newRow("above the bound") << QByteArray(100001, 'a') << false;
    }
    // The bound is inclusive: 100000 bytes come back whole, while 100001 bytes set tooLarge and
    // give no bytes at all, not the first 100000.
    void readFileReadsWithinItsBound()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        writeFile(profile() + "/Quorvia/ranges.txt", bytes);
        const SafeFolder::Read read = held->readFile("ranges.txt", 100000);
        QCOMPARE(read.tooLarge, !whole);
        QCOMPARE(read.bytes, whole ? std::optional<QByteArray>(bytes) : std::nullopt);
        // Absence is reported the same way for a file missing from a held folder and for a path
        // whose folder does not exist either.
        QVERIFY(held->readFile("missing.txt", 10).missing);
        QVERIFY(SafeFolder::readFileAt(profile() + "/Missing/ranges.txt", 10).missing);
    }

    // Whatever stands at a name of ours goes aside itself, never followed.
    void moveAsideRenamesTheEntryItself_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a link") << "link";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a named pipe") << "pipe";
    }
    void moveAsideRenamesTheEntryItself()
    {
        QFETCH(QString, what);
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        const QString name = profile() + "/Quorvia/config.json";
        if (what == "link")
            QVERIFY(QFile::link(path("elsewhere/config.json"), name));
        else if (what == "folder")
            QVERIFY(QDir().mkpath(name + "/inside"));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        // Noted before the move, to be compared with the entry under its new name: a link must
        // still be a link, and a pipe still a pipe.
        const SafeFolder::Kind kind = held->inspect("config.json").kind;
        QString leftover;
        QVERIFY(held->moveAside("config.json", &leftover));
        // The leftover starts with a dot and keeps the old name in its middle, so it can be traced
        // back to the entry it came from.
        QVERIFY(leftover.startsWith(".config.json.") && leftover.endsWith(".leftover"));
        QCOMPARE(held->inspect("config.json").kind, SafeFolder::Kind::missing);
        QCOMPARE(held->inspect(leftover).kind, kind);
        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
        // The name is free after the first move, so a second one has nothing to take and reports
        // failure. The output argument may be left out.
        QVERIFY(!held->moveAside("config.json"));
    }

    // Outside the profile folder the folder is judged alone: its missing levels are made one
    // at a time below the nearest one there is, each entered without following a link.
    void aFolderOutsideTheProfileIsMadeLevelByLevel()
    {
        // Three levels are missing here, ProgramData, Quorvia and scripts; the nearest folder that
        // exists is the temporary root.
        const QString folder = path("ProgramData/Quorvia/scripts");
        const SafeFolder::Opened opened = SafeFolder::open(profile(), folder, SafeFolder::Missing::create);
        QVERIFY2(opened.folder, qPrintable(opened.error));
        QCOMPARE(opened.folder->path(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!SafeFolder::open(profile(), path("Other/scripts"), SafeFolder::Missing::refuse).folder);
        // With refuse, not even the first missing level may be left behind on disk.
        QVERIFY(!QFileInfo::exists(path("Other")));
    }

    // Removal works on the entry that bears the name. A link to a folder is an entry of its own
    // and can go, while a real folder is turned down even when it is empty, as "scripts" is.
    void removeTakesTheNameItselfAndRefusesAFolder()
    {
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        QVERIFY(QFile::link(path("elsewhere"), profile() + "/Quorvia/xray_bin"));
        QVERIFY(QDir().mkpath(profile() + "/Quorvia/scripts"));
        QVERIFY(held->remove("xray_bin"));
        // QFileInfo::exists follows links, and the folder the link led to is still there, so a
        // false answer here means that the link itself is gone.
        QVERIFY(!QFileInfo::exists(profile() + "/Quorvia/xray_bin"));
        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
        QVERIFY(!held->remove("scripts"));
        QVERIFY(!held->remove("missing.json"));
        QVERIFY(!held->remove("../elsewhere/config.json"));
        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
    }

    void aFolderMadeWithRightsHasThemFromTheStart_data()
    {
        QTest::addColumn<int>("rights");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("umask");
        QTest::newRow("owner only") << int(SafeFolder::Rights::ownerOnly) << 0700 << 0;
        // With a plain mkdir this mask would turn 0700 into 0500, leaving the owner unable to
        // write. The folder must still end up with 0700.
        QTest::newRow("owner only, a mask that takes the owner's write") << int(SafeFolder::Rights::ownerOnly) << 0700 << 0277;
        QTest::newRow("elevated only") << int(SafeFolder::Rights::elevatedOnly) << 0755 << 0;
        // Here the mask would cut 0755 down to 0700, and the others could no longer read or enter
        // the folder.
        QTest::newRow("elevated only, a mask that takes the reads") << int(SafeFolder::Rights::elevatedOnly) << 0755 << 0077;
    }
    // Makes the folder under the row's mask and checks the mode both from outside with lstat and
    // through SafeFolder's own judgement.
    void aFolderMadeWithRightsHasThemFromTheStart()
    {
        QFETCH(int, rights);
        QFETCH(int, mode);
        QFETCH(int, umask);
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        {
            // The mask belongs to the whole process, so the block limits it to the one call under
            // test. The parent folder is made before it, with the usual mask.
            const ScopedUmask mask(mode_t(umask & 0777));
            QString error;
            QVERIFY2(held->createFolder("private", SafeFolder::Rights(rights), &error), qPrintable(error));
        }
        QCOMPARE(int(modeOf(profile() + "/Quorvia/private")), mode);
        QVERIFY(held->entryHasRights("private", SafeFolder::Rights(rights)));
        // A folder that already stands there is not taken over, even though it has exactly the
        // rights asked for: success means that this call made it.
        QVERIFY(!held->createFolder("private", SafeFolder::Rights(rights)));
        // Entering moves the handle itself, so the next hasRights judges "private" and no longer
        // the Quorvia folder.
        QVERIFY(held->enter("private", SafeFolder::Missing::refuse));
        QVERIFY(held->hasRights(SafeFolder::Rights(rights)));
    }

    void aFolderWithRightsIsNeverMadeThroughALink()
    {
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        QVERIFY(QFile::link(path("elsewhere"), profile() + "/Quorvia/private"));
        // Remembered because a chmod that followed the link would change the mode of the foreign
        // folder, even if the call then failed.
        const mode_t before = modeOf(path("elsewhere"));
        QVERIFY(!held->createFolder("private", SafeFolder::Rights::ownerOnly));
        QCOMPARE(modeOf(path("elsewhere")), before);
        // Neither a link nor an absent name can satisfy a demand for rights; both give false.
        QVERIFY(!held->entryHasRights("private", SafeFolder::Rights::ownerOnly));
        QVERIFY(!held->entryHasRights("missing", SafeFolder::Rights::ownerOnly));
    }

    // The folder, and a file in it, after a program of the user changed them.
    void rightsAreJudgedFromTheHandle_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<bool>("elevatedOnly");
        QTest::newRow("as made") << "as made" << true << true;
        QTest::newRow("others may write") << "others may write" << false << false;
        QTest::newRow("the group may write") << "the group may write" << false << false;
        // The one row where the two demands differ: reading by the group breaks ownerOnly, but
        // elevatedOnly rules out only foreign writers and owners, so 0740 still passes.
        QTest::newRow("the group may read") << "the group may read" << false << true;
        QTest::newRow("the user owns it") << "the user owns it" << false << false;
    }
    // Changes the folder and a file in it by path while the handle is open, then asks again. The
    // answers must reflect the changed state, not what was set at creation: hasRights for the held
    // folder, entryHasRights for the file.
    void rightsAreJudgedFromTheHandle()
    {
        QFETCH(QString, how);
        QFETCH(bool, ownerOnly);
        QFETCH(bool, elevatedOnly);
        if (how == "the user owns it" && ::geteuid() != 0)
            QSKIP("another owner needs root");
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        QVERIFY(held->createFolder("journal", SafeFolder::Rights::ownerOnly));
        // From here on the handle stands for the journal folder, so the file is written into it
        // and hasRights judges it.
        QVERIFY(held->enter("journal", SafeFolder::Missing::refuse));
        QVERIFY(held->writeNewFile("journal.json", "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(tamper(profile() + "/Quorvia/journal", how));
        QVERIFY(tamper(profile() + "/Quorvia/journal/journal.json", how));
        QString error;
        QCOMPARE(held->hasRights(SafeFolder::Rights::ownerOnly, &error), ownerOnly);
        QCOMPARE(held->hasRights(SafeFolder::Rights::elevatedOnly), elevatedOnly);
        QCOMPARE(held->entryHasRights("journal.json", SafeFolder::Rights::ownerOnly), ownerOnly);
        QCOMPARE(held->entryHasRights("journal.json", SafeFolder::Rights::elevatedOnly), elevatedOnly);
        // Inherited makes no demand, so it holds in each row, even when the mode or the owner was
        // changed.
        QVERIFY(held->hasRights(SafeFolder::Rights::inherited));
        // The text was filled by the ownerOnly question above, so it is checked only where that
        // question was answered with no. It must name the folder concerned.
        if (!ownerOnly)
            QVERIFY2(error.contains(profile() + "/Quorvia/journal"), qPrintable(error));
    }

    void anEntryIsJudgedWithoutFollowingALinkOrWaitingForAPeer()
    {
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        QVERIFY(held->writeNewFile("ours.json", "{}", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::link(profile() + "/Quorvia/ours.json", profile() + "/Quorvia/link.json"));
        // The file behind the link was made with rights that pass elevatedOnly, so the refusal can
        // come only from the entry being a link.
        QVERIFY(!held->entryHasRights("link.json", SafeFolder::Rights::elevatedOnly));
        // Mode 0644 lets only the owner write, which satisfies elevatedOnly. The pipe is therefore
        // expected to pass: what is judged is its rights, not its kind.
        QVERIFY(::mkfifo(QFile::encodeName(profile() + "/Quorvia/fifo.json").constData(), 0644) == 0);
        QElapsedTimer clock;
        clock.start();
        // Opening a pipe for reading normally waits until a writer arrives, and none does here.
        // The answer must come without such a wait; the clock allows it one second.
        QVERIFY(held->entryHasRights("fifo.json", SafeFolder::Rights::elevatedOnly));
        QVERIFY(clock.elapsed() < 1000);
    }

    // Covers a link, a filled folder and an empty one. Only the empty folder may be removed, and
    // renames must carry each entry over as it is, without touching what a link leads to.
    void removeFolderAndRenameActOnTheNameItself()
    {
        const auto held = hold(profile() + "/Quorvia");
        QVERIFY(held);
        QVERIFY(QFile::link(path("elsewhere"), profile() + "/Quorvia/linked"));
        QVERIFY(QDir().mkpath(profile() + "/Quorvia/full/inside"));
        QVERIFY(QDir().mkpath(profile() + "/Quorvia/empty"));
        QVERIFY(!held->removeFolder("linked"));
        QVERIFY(!held->removeFolder("full"));
        // The refused removal must not have emptied the folder on its way, as a recursive delete
        // would.
        QVERIFY(QFileInfo(profile() + "/Quorvia/full/inside").isDir());
        QVERIFY(held->removeFolder("empty"));
        QVERIFY(!QFileInfo::exists(profile() + "/Quorvia/empty"));
        QVERIFY(!held->removeFolder("../elsewhere"));

        // An occupied target name is never overwritten by rename, unlike by replace, which is
        // meant to put one file over another.
        QVERIFY(!held->rename("full", "linked")); // something stands there
        QVERIFY(held->rename("linked", "aside"));
        QVERIFY(QFileInfo(profile() + "/Quorvia/aside").isSymLink());
        QVERIFY(held->rename("full", "full.aside"));
        QVERIFY(QFileInfo(profile() + "/Quorvia/full.aside/inside").isDir());
        // The new name must be a plain entry name; one that leads out of the held folder is turned
        // down.
        QVERIFY(!held->rename("full.aside", "../moved"));
        QCOMPARE(readFile(path("elsewhere/config.json")), QByteArray("another program's"));
    }
};

QV_REGISTER_TEST(SafeFolderTest)
#include "SafeFolderTest.moc"
