/*
 * Checks what AtomicFile::write leaves on disk: the permissions and content of the written file,
 * and its refusal to go through symbolic links. Qt Test runs init and cleanup around each data
 * row, so every row starts with an empty temporary directory and the same umask. Rows share
 * nothing but the two fixture members.
 */
#include "storage/AtomicFile.h"
#include "support/ScopedUmask.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class AtomicFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // The usual mask, under which a file created plainly is readable by everyone.
        _umask = std::make_unique<ScopedUmask>(022);
    }
    void cleanup()
    {
        // Released in reverse order of creation.
        _umask.reset();
        _dir.reset();
    }

    void writtenFileIsReadableByItsOwnerOnly_data()
    {
        QTest::addColumn<int>("earlierMode"); // 0: no file before
        QTest::newRow("new file") << 0;
        QTest::newRow("replacing a file readable by all") << 0644;
        QTest::newRow("replacing a file writable by all") << 0666;
    }
    void writtenFileIsReadableByItsOwnerOnly()
    {
        QFETCH(int, earlierMode);
        // Nothing creates the Quorvia folder first, so the "new file" row also needs write to make
        // missing parent folders.
        const QString path = _dir->filePath("Quorvia/session.json");
        if (earlierMode != 0) {
            QVERIFY(AtomicFile::write(path, "old"));
            // chmod ignores the umask, so 0666 really is set here, whereas creating a file under
            // 022 would give 0644.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(earlierMode)) == 0);
        }
        QString error;
        QVERIFY2(AtomicFile::write(path, "new content", &error), qPrintable(error));
        // Qt reports the current user's rights in separate User bits beside the Owner bits; they
        // are masked out so that only owner, group and others are compared.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new content"));
    }

    void linksAreNeverWrittenThrough_data()
    {
        QTest::addColumn<bool>("linkedFolder"); // else the file itself is the link
        QTest::newRow("file is a link") << false;
        QTest::newRow("folder is a link") << true;
    }
    void linksAreNeverWrittenThrough()
    {
        QFETCH(bool, linkedFolder);
        const QString outside = _dir->filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        const QString victim = outside + "/preferences.json";
        // Writing here succeeds because no link is involved yet.
        QVERIFY(AtomicFile::write(victim, "theirs"));
        QString path;
        if (linkedFolder) {
            QVERIFY(QFile::link(outside, _dir->filePath("Quorvia")));
            path = _dir->filePath("Quorvia/preferences.json");
        } else {
            QVERIFY(QDir().mkpath(_dir->filePath("Quorvia")));
            path = _dir->filePath("Quorvia/preferences.json");
            QVERIFY(QFile::link(victim, path));
        }
        QString error;
        QVERIFY(!AtomicFile::write(path, "ours", &error));
        // Ensures the write failed because of the link and not for some unrelated reason.
        QVERIFY(error.contains("link"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("theirs"));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ScopedUmask> _umask;
};

QV_REGISTER_TEST(AtomicFileTest)
#include "AtomicFileTest.moc"
