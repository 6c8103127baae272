/*
 * Checks on POSIX that only a plain file with a single name can be held, and that reads through a
 * hold stay with the file that was opened. Qt runs init() before each test and each data row, so
 * each starts in a fresh temporary folder with its own engine.exe. The refusal tests expect null
 * from open() and a matching reason in the error text.
 */
#include "platform/FileHold.h"
#include "support/EngineTestAssets.h"
#include "support/FifoAct.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Reads from the current position to the end, so a second call needs rewind() first. A negative
// result ends the loop just as 0 does.
QByteArray readAll(FileHold& hold)
{
    QByteArray bytes;
    // Four bytes force several reads: with full reads the 14 bytes of "checked engine" come as 4,
    // 4, 4 and 2.
    char buffer[4];
    qint64 got = 0;
    while ((got = hold.read(buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}
} // namespace

class FileHoldTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;

    QString path(const QString& name) const { return _root->filePath(name); }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        EngineTestAssets::writeFile(path("engine.exe"), "checked engine");
    }

    void onlyOnePlainFileIsHeld_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link") << "link.exe" << "is a link";
        QTest::newRow("hard link") << "hard.exe" << "has other names";
        QTest::newRow("folder") << "folder" << "not a plain file";
        QTest::newRow("missing") << "absent.exe" << "Cannot open";
    }

    void onlyOnePlainFileIsHeld()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QVERIFY(QFile::link(path("engine.exe"), path("link.exe")));
        EngineTestAssets::writeFile(path("other.exe"), "other");
        // Gives the file behind other.exe a second name, which raises its link count to 2.
        QCOMPARE(::link(QFile::encodeName(path("other.exe")).constData(), QFile::encodeName(path("hard.exe")).constData()), 0);
        QVERIFY(QDir().mkpath(path("folder")));
        QString error;
        QVERIFY(!FileHold::open(path(name), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // A FIFO at the engine's name is opened without waiting and refused from its descriptor.
    // The open runs on another thread, so one stuck on the FIFO is let go by a writer and the
    // test itself never hangs.
    void aFifoIsRefusedWithoutWaiting()
    {
        const QByteArray fifo = QFile::encodeName(path("pipe.exe"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QString error;
        // Starts as true, so !held below can pass only after open() has returned null.
        bool held = true;
        const bool endedInTime = FifoAct::endsWithoutAWriter(
            [&] { held = FileHold::open(path("pipe.exe"), &error) != nullptr; }, {fifo}, TestBounds::allowMs(1000));
        QVERIFY(endedInTime);
        QVERIFY(!held);
        QVERIFY2(error.contains("not a plain file"), qPrintable(error));
    }

    // Here the hold locks nothing, but what it reads stays the file that was opened.
    void theHeldFileIsReadEvenAfterItsPathChanges()
    {
        const auto hold = FileHold::open(path("engine.exe"));
        QVERIFY(hold);
        QCOMPARE(hold->path(), path("engine.exe"));
        EngineTestAssets::writeFile(path("swapped.exe"), "swapped in");
        // POSIX rename() replaces an existing target, where QFile::rename would refuse it. The old
        // file loses its name but lives on behind the open descriptor.
        QVERIFY(::rename(QFile::encodeName(path("swapped.exe")).constData(), QFile::encodeName(path("engine.exe")).constData()) == 0);
        QCOMPARE(readAll(*hold), QByteArray("checked engine"));
        QVERIFY(hold->rewind());
        QCOMPARE(readAll(*hold), QByteArray("checked engine"));
    }
};

QV_REGISTER_TEST(FileHoldTest)
#include "FileHoldTest.moc"
