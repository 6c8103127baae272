#include "app/StaleCacheCleanup.h"

#include "support/FolderSnapshot.h"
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

    StaleCacheCleanup::Context context() const
    {
        return StaleCacheCleanup::Context{_platform->hostPointer(), appData(), profile(), SimulatedWindows::clientPid,
                                          "C:\\Program Files\\Quorvia\\Quorvia.exe", {}};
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
        QFile::remove(documents());
        QDir(outside()).removeRecursively();
        host().clearCommands();
        QDir(profile()).removeRecursively();
        QDir(appData()).removeRecursively();
    }

    void oldCacheLadderStopsAtItsFirstSuccess_data()
    {
        QTest::addColumn<int>("removalsRefused");
        QTest::addColumn<int>("endCopiesRuns");
        QTest::addColumn<bool>("leftEmpty");
        QTest::newRow("removed at once") << 0 << 0 << false;
        QTest::newRow("removed once the other copies ended") << 1 << 2 << false;
        QTest::newRow("nothing removes it: emptied") << 99 << 2 << true;
    }

    // Every removal is by name inside the held documents folder; PowerShell only reports the
    // file's holders and ends this user's other copies of the client, and never deletes.
    void oldCacheLadderStopsAtItsFirstSuccess()
    {
        QFETCH(int, removalsRefused);
        QFETCH(int, endCopiesRuns);
        QFETCH(bool, leftEmpty);
        const QString box = documents() + "/servers.box";
        const QString lock = documents() + "/servers.lock";
        write(box, boxBytes());
        write(lock, "4242\nQuorvia\nhost\n");
        StaleCacheCleanup::Context c = context();
        QMap<QString, int> refused;
        c.removeFile = [&refused, removalsRefused](const QString& path, QString* error) {
            if (refused[path]++ < removalsRefused) {
                *error = "The process cannot access the file because it is being used by another process.";
                return false;
            }
            return QFile::remove(path);
        };

        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(c, {}));

        QCOMPARE(host().countOf("cmd"), 0);
        const QStringList lines = host().commandLines();
        QCOMPARE(int(lines.filter("Remove-Item").size()), 0);
        QCOMPARE(int(lines.filter("NO_MATCHING_PROCESS_MODULES_FOUND").size()), 2);
        QCOMPARE(int(lines.filter("'Killed process: '").size()), endCopiesRuns);
        if (leftEmpty) {
            QCOMPARE(QFileInfo(box).size(), 0);
            QCOMPARE(QFileInfo(lock).size(), 0);
        } else {
            QVERIFY(!QFile::exists(box));
            QVERIFY(!QFile::exists(lock));
        }
        QVERIFY(host().unknownCommands().isEmpty());
    }

    QString outside() const { return _platform->root() + "/another program's"; }

    // Puts a link at place to target; what stood there is kept beside it.
    static void linkInPlace(const QString& place, const QString& target)
    {
        if (QFileInfo::exists(place) || QFileInfo(place).isSymLink())
            QVERIFY(QFile::rename(place, place + ".kept"));
        QVERIFY(QFile::link(target, place));
    }

    // "documents": the documents folder to another program's folder holding store-like files
    // of the same names; "names": each cache name in it to another program's file.
    void plant(const QString& what)
    {
        if (what == "documents") {
            if (!QFileInfo(documents()).isSymLink())
                linkInPlace(documents(), outside());
            return;
        }
        for (const QString& name : {QStringLiteral("servers.box"), QStringLiteral("servers.lock")}) {
            const QString place = documents() + '/' + name;
            QFile::remove(place + ".kept");
            linkInPlace(place, outside() + '/' + name);
        }
    }

    void linksAreNeverActedThrough_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("inUse");
        QTest::newRow("documents before the start") << "documents" << "" << false;
        QTest::newRow("box names before the start") << "names" << "" << false;
        QTest::newRow("documents at the lock report") << "documents" << "NO_MATCHING_PROCESS_MODULES_FOUND" << false;
        QTest::newRow("box names at the lock report") << "names" << "NO_MATCHING_PROCESS_MODULES_FOUND" << false;
        QTest::newRow("documents while the copies end") << "documents" << "'Killed process: '" << true;
        QTest::newRow("box names while the copies end") << "names" << "'Killed process: '" << true;
    }
    // A link at the documents folder or at a cache name, put there before the start or while
    // one of the ladder's PowerShell commands runs: nothing outside is deleted, emptied or made.
    void linksAreNeverActedThrough()
    {
        QFETCH(QString, planted);
        QFETCH(QString, when);
        QFETCH(bool, inUse);
        write(documents() + "/servers.box", boxBytes());
        write(documents() + "/servers.lock", "4242\n");
        write(outside() + "/servers.box", boxBytes());
        write(outside() + "/servers.lock", "4242\n");
        const QMap<QString, QByteArray> before = FolderSnapshot::contentsBelow(outside());
        if (when.isEmpty())
            plant(planted);
        else
            host().onCommand(QRegularExpression(QRegularExpression::escape(when)),
                             [this, planted](SimulatedWindows&, const QString&) { plant(planted); });
        StaleCacheCleanup::Context c = context();
        if (inUse) // the held folder's removal refuses at first: the copies are ended
            c.removeFile = [](const QString&, QString* error) {
                *error = "in use";
                return false;
            };

        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(c, {}));
        host().clearFaults();

        QCOMPARE(FolderSnapshot::contentsBelow(outside()), before);
        QCOMPARE(int(host().commandLines().filter("Remove-Item").size()), 0);
        QVERIFY(host().unknownCommands().isEmpty());
    }

    // Whether the cache file is in use is judged on the client's own open in the held folder:
    // the elevated report opens no file by name, so a link put at the name after the judgement
    // never has another program's file opened, exclusively, by the client's rights.
    void theLockReportOpensNoFileByName()
    {
        write(documents() + "/servers.box", boxBytes());
        write(outside() + "/servers.box", "precious");
        const QString report = QStringLiteral("Get-Process -ErrorAction SilentlyContinue | Where-Object");
        host().onCommand(QRegularExpression(QRegularExpression::escape(report)),
                         [this](SimulatedWindows&, const QString&) { plant("names"); });

        runTask(StaleCacheCleanup::forceDeleteOldCacheFiles(context(), {}));

        const QStringList reports = host().commandLines().filter(report);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(!reports.first().contains("servers.box") && !reports.first().contains("IO.File]::Open"),
                 qPrintable(reports.first()));
        QFile kept(outside() + "/servers.box");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("precious"));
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
