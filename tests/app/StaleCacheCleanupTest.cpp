#include "app/StaleCacheCleanup.h"

#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <unistd.h>

class StaleCacheCleanupTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestPlatform> _platform;
    SimulatedWindows& host() { return _platform->host(); }

    // A user folder with characters that a shell or an unquoted script would act on.
    QString profile() const { return _platform->root() + "/O'Brien $(calc) & co"; }
    QString documents() const { return profile() + "/Documents"; }
    QString appData() const { return _platform->root() + "/AppData/Roaming"; }

    StaleCacheCleanup::Context context(bool fileApiFails = false) const
    {
        StaleCacheCleanup::Context c{_platform->hostPointer(), appData(), profile(), SimulatedWindows::clientPid,
                                     "C:\\Program Files\\Quorvia\\Quorvia.exe", {}};
        if (fileApiFails)
            c.removeFile = [](const QString&, QString* error) {
                *error = "The process cannot access the file because it is being used by another process.";
                return false;
            };
        return c;
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QByteArray boxBytes() { return QByteArray("QVRB") + QByteArray(12, '\0'); }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QDir::setCurrent(_platform->root()); // the start-up log goes there
    }

    void cleanup()
    {
        host().clearFaults();
        host().clearCommands();
        QDir(profile()).removeRecursively();
        QDir(appData()).removeRecursively();
    }

    void oldCacheLadderStopsAtItsFirstSuccess_data()
    {
        QTest::addColumn<bool>("fileApiFails");
        QTest::addColumn<bool>("powerShellFails");
        QTest::addColumn<int>("removeItemRuns");
        QTest::addColumn<int>("forceRuns");
        QTest::addColumn<bool>("leftEmpty");
        QTest::newRow("file API") << false << false << 0 << 0 << false;
        QTest::newRow("PowerShell with a literal path") << true << false << 2 << 0 << false;
        QTest::newRow("nothing removes it: emptied") << true << true << 2 << 2 << true;
    }

    void oldCacheLadderStopsAtItsFirstSuccess()
    {
        QFETCH(bool, fileApiFails);
        QFETCH(bool, powerShellFails);
        QFETCH(int, removeItemRuns);
        QFETCH(int, forceRuns);
        QFETCH(bool, leftEmpty);
        const QString box = documents() + "/servers.box";
        const QString lock = documents() + "/servers.lock";
        write(box, boxBytes());
        write(lock, "4242\nQuorvia\nhost\n");
        if (powerShellFails) {
            host().addFault(QRegularExpression("Command.{0,2}Remove-Item -LiteralPath"), {.exitCode = 1, .errorText = "denied"});
            host().addFault(QRegularExpression("File deleted successfully"), {.exitCode = 1, .errorText = "denied"});
        }

        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(context(fileApiFails), {}));

        QCOMPARE(host().countOf("cmd"), 0);
        const QStringList lines = host().commandLines();
        static const QRegularExpression removeItem("Command.{0,2}Remove-Item -LiteralPath");
        QCOMPARE(int(lines.filter(removeItem).size()), removeItemRuns);
        QCOMPARE(int(lines.filter("File deleted successfully").size()), forceRuns);
        if (leftEmpty) {
            QCOMPARE(QFileInfo(box).size(), 0);
            QCOMPARE(QFileInfo(lock).size(), 0);
        } else {
            QVERIFY(!QFile::exists(box));
            QVERIFY(!QFile::exists(lock));
        }
        QVERIFY(host().unknownCommands().isEmpty());
    }

    void aUsersOwnFileOfTheSameNameIsKept()
    {
        const QString box = documents() + "/servers.box";
        const QString lock = documents() + "/servers.lock";
        write(box, "my own notes");
        write(lock, "not a lock");
        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(context(), {}));
        QVERIFY(QFile::exists(box) && QFile::exists(lock));
        QCOMPARE(QFileInfo(box).size(), qint64(12));
        QVERIFY(host().commands().isEmpty());
    }

    // The documents folder is the user's: what stands at the name when nothing removed the
    // file is emptied only while it is still a plain file of its own.
    void aLinkPutInPlaceMeanwhileIsNeverEmptied_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a symbolic link") << "symlink";
        QTest::newRow("a hard link") << "hardlink";
    }
    void aLinkPutInPlaceMeanwhileIsNeverEmptied()
    {
        QFETCH(QString, planted);
        const QString box = documents() + "/servers.box";
        const QString elsewhere = _platform->root() + "/another program's file";
        write(box, boxBytes());
        write(elsewhere, "precious");
        StaleCacheCleanup::Context c = context();
        // The file API fails after the user swapped the file for a link to another file.
        c.removeFile = [box, elsewhere, planted](const QString&, QString* error) {
            QFile::remove(box);
            if (planted == "symlink")
                QFile::link(elsewhere, box);
            else
                ::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(box).constData());
            *error = "in use";
            return false;
        };
        host().addFault(QRegularExpression("Command.{0,2}Remove-Item -LiteralPath"), {.exitCode = 1, .errorText = "denied"});
        host().addFault(QRegularExpression("File deleted successfully"), {.exitCode = 1, .errorText = "denied"});

        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(c, {}));

        QVERIFY(QFileInfo::exists(box));
        QCOMPARE(QFileInfo(elsewhere).size(), qint64(8));
        QFile::remove(elsewhere);
    }

    void currentPlaceLosesOnlyItsLock()
    {
        const QString box = appData() + "/Quorvia/servers.box";
        const QString lock = appData() + "/Quorvia/servers.lock";
        write(box, boxBytes());
        write(lock, "4242\n");
        runTask(StaleCacheCleanup::forceDeleteAppDataCacheFiles(context(), {}));
        QVERIFY(QFile::exists(box));
        QVERIFY(!QFile::exists(lock));
    }

    void withoutTheVariablesNothingIsTouched()
    {
        write(documents() + "/servers.box", boxBytes());
        write(appData() + "/Quorvia/servers.lock", "1\n");
        StaleCacheCleanup::Context c = context();
        c.appData.reset();
        c.userProfile.reset();
        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(c, {}));
        runTask(StaleCacheCleanup::forceDeleteAppDataCacheFiles(c, {}));
        QVERIFY(QFile::exists(documents() + "/servers.box"));
        QVERIFY(QFile::exists(appData() + "/Quorvia/servers.lock"));
    }
};

QV_REGISTER_TEST(StaleCacheCleanupTest)
#include "StaleCacheCleanupTest.moc"
