/*
 * Checks that the file operations act on the name they are given and not on what a link at that
 * name points to. Each test and data row gets a fresh folder from init() with target.txt and
 * folder/inside.txt, then plants its own links. After an operation the tests look at both sides:
 * the name itself through inspect(), and the link's target, which must be unchanged.
 */
#include "platform/SafeFileSystem.h"
#include "support/EngineTestAssets.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

// The link-refusing file operations on this system, with links planted as a user would.
class SafeFileSystemTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;

    QString path(const QString& name) const { return _root->filePath(name); }
    QByteArray read(const QString& name) const { return EngineTestAssets::readFile(path(name)); }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        EngineTestAssets::writeFile(path("target.txt"), "target");
        QVERIFY(QDir().mkpath(path("folder")));
        EngineTestAssets::writeFile(path("folder/inside.txt"), "inside");
    }

    void inspectLooksAtThePathItself_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        // A value of -1 means the count is not compared for that row.
        QTest::addColumn<qint64>("linkCount");
        using Kind = SafeFileSystem::Kind;
        QTest::newRow("plain file") << "target.txt" << int(Kind::file) << qint64(1);
        QTest::newRow("folder") << "folder" << int(Kind::folder) << qint64(-1);
        QTest::newRow("missing") << "absent" << int(Kind::missing) << qint64(-1);
        QTest::newRow("link to a file") << "file-link" << int(Kind::link) << qint64(-1);
        QTest::newRow("link to a folder") << "folder-link" << int(Kind::link) << qint64(-1);
        QTest::newRow("dangling link") << "dangling-link" << int(Kind::link) << qint64(-1);
        // A hard link is an ordinary file to inspect(); only the count of 2 tells that the file
        // has another name.
        QTest::newRow("hard link") << "hard-link" << int(Kind::file) << qint64(2);
    }

    void inspectLooksAtThePathItself()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(qint64, linkCount);
        QVERIFY(QFile::link(path("target.txt"), path("file-link")));
        QVERIFY(QFile::link(path("folder"), path("folder-link")));
        // Nothing creates "absent", so this link points nowhere. An inspection that followed it
        // would answer missing instead of link.
        QVERIFY(QFile::link(path("absent"), path("dangling-link")));
        EngineTestAssets::writeFile(path("other.txt"), "other");
        // The hard link is made to other.txt, so that target.txt keeps the count of 1 its own row
        // expects.
        QCOMPARE(::link(QFile::encodeName(path("other.txt")).constData(), QFile::encodeName(path("hard-link")).constData()), 0);
        const SafeFileSystem::Entry entry = SafeFileSystem::inspect(path(name));
        QCOMPARE(int(entry.kind), kind);
        if (linkCount > 0)
            QCOMPARE(entry.linkCount, linkCount);
    }

    void aNewFileIsNeverWrittenThroughWhatStandsThere()
    {
        QVERIFY(QFile::link(path("absent"), path("dangling-link")));
        QString error;
        // An ordinary creating open would follow the link and make "absent", which is why the next
        // check looks for that name.
        QVERIFY(!SafeFileSystem::writeNewFile(path("dangling-link"), "new", QFileDevice::ReadOwner, &error));
        QVERIFY(!QFile::exists(path("absent")));
        // The same call must also refuse a plain file, leaving its contents as they were.
        QVERIFY(!SafeFileSystem::writeNewFile(path("target.txt"), "new", QFileDevice::ReadOwner, &error));
        QCOMPARE(read("target.txt"), QByteArray("target"));
        QVERIFY(!error.isEmpty());

        // The requested rights leave out writing, yet the contents must still get in.
        QVERIFY(SafeFileSystem::writeNewFile(path("fresh.bin"), "fresh", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(read("fresh.bin"), QByteArray("fresh"));
        // The mask keeps the three owner bits and drops the others Qt reports, so WriteOwner would
        // show up here if it had been left on.
        QCOMPARE(QFile::permissions(path("fresh.bin")) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner),
                 QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    void replaceSwapsTheNameAndLeavesALinksTarget()
    {
        QVERIFY(QFile::link(path("target.txt"), path("file-link")));
        EngineTestAssets::writeFile(path("fresh.bin"), "fresh");
        // Renaming swaps the directory entry: the link itself gives way to the fresh file, while
        // writing through the name would have changed target.txt.
        QVERIFY(SafeFileSystem::replace(path("fresh.bin"), path("file-link")));
        QCOMPARE(SafeFileSystem::inspect(path("file-link")).kind, SafeFileSystem::Kind::file);
        QCOMPARE(read("file-link"), QByteArray("fresh"));
        QCOMPARE(read("target.txt"), QByteArray("target"));
        // The source name is gone, so the file was moved and not copied.
        QVERIFY(!QFile::exists(path("fresh.bin")));
    }

    void removeLinkLeavesWhatItPointsTo()
    {
        QVERIFY(QFile::link(path("folder"), path("folder-link")));
        QVERIFY(SafeFileSystem::removeLink(path("folder-link")));
        // inspect() looks at the name itself, so missing means that the link is gone; the next
        // line shows that the folder behind it kept its file.
        QCOMPARE(SafeFileSystem::inspect(path("folder-link")).kind, SafeFileSystem::Kind::missing);
        QCOMPARE(read("folder/inside.txt"), QByteArray("inside"));

        QVERIFY(SafeFileSystem::createFolder(path("made")));
        QString error;
        QVERIFY(!SafeFileSystem::createFolder(path("made"), &error)); // exactly one, never an existing one
        QVERIFY(!error.isEmpty());
    }
};

QV_REGISTER_TEST(SafeFileSystemTest)
#include "SafeFileSystemTest.moc"
