#include "storage/AtomicFile.h"
#include "support/ScopedUmask.h"
#include "support/TestRegistry.h"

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
        const QString path = _dir->filePath("Quorvia/session.json");
        if (earlierMode != 0) {
            QVERIFY(AtomicFile::write(path, "old"));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(earlierMode)) == 0);
        }
        QString error;
        QVERIFY2(AtomicFile::write(path, "new content", &error), qPrintable(error));
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("new content"));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ScopedUmask> _umask;
};

QV_REGISTER_TEST(AtomicFileTest)
#include "AtomicFileTest.moc"
