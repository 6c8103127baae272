#include "services/engine/HeldEngineConfigurations.h"
#include "services/engine/EngineFileError.h"
#include "support/EngineTestAssets.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// What an engine may start on: the file this client wrote, still the same file and the same
// bytes. Another program of the user may change it in place, move another file over it or put
// a link there, before the hold or after it (on Windows the hold refuses what comes after:
// the Win32 layer's test of HeldFile).
class HeldEngineConfigurationsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    QString path(const QString& name) const { return _root->filePath(name); }
    QString config() const { return path("config.json"); }
    static QByteArray written() { return R"({"inbounds":[],"log":{"loglevel":"warning"}})"; }

    // Changes the file as another program would; one of the _data rows' names.
    void change(const QString& how)
    {
        if (how == "rewritten in place") {
            QFile file(config()); // the same file, new bytes
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(R"({"inbounds":[],"log":{"access":"C:\\Windows\\System32\\evil.dll"}})");
        } else if (how == "one byte more") {
            QFile file(config());
            QVERIFY(file.open(QIODevice::Append));
            file.write(" ");
        } else if (how == "cut short") {
            QVERIFY(QFile::resize(config(), written().size() - 1));
        } else if (how.startsWith("another file moved over it")) {
            // Another file: with other bytes, or with ours, which the engine would read no more
            // once that file is changed.
            EngineTestAssets::writeFile(path("theirs.json"), how.endsWith("our bytes") ? written() : QByteArray("{}"));
            QVERIFY(std::rename(qPrintable(path("theirs.json")), qPrintable(config())) == 0);
        } else if (how == "a link in its place") {
            EngineTestAssets::writeFile(path("theirs.json"), written());
            QVERIFY(QFile::remove(config()));
            QVERIFY(QFile::link(path("theirs.json"), config()));
        } else {
            QFAIL(qPrintable("unknown change " + how));
        }
    }

    static void addChanges()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rewritten in place") << "rewritten in place" << "was changed after this client wrote it";
        QTest::newRow("one byte more") << "one byte more" << "was changed after this client wrote it";
        QTest::newRow("cut short") << "cut short" << "was changed after this client wrote it";
        QTest::newRow("another file moved over it") << "another file moved over it" << "after this client wrote it";
        QTest::newRow("a link in its place") << "a link in its place" << "after this client wrote it";
    }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        EngineTestAssets::writeFile(config(), written());
    }

    void theFileAsWrittenIsHeldAndStaysStartable()
    {
        HeldEngineConfigurations held;
        held.hold(config(), written());
        QCOMPARE(held.changeOf(config()), QString());
        QCOMPARE(held.changeOf(config()), QString()); // read again from the start
    }

    // A program that got in between the write and the hold.
    void aChangeBeforeTheHoldRefusesIt_data() { addChanges(); }
    void aChangeBeforeTheHoldRefusesIt()
    {
        QFETCH(QString, how);
        change(how);
        HeldEngineConfigurations held;
        try {
            held.hold(config(), written());
            QFAIL("a changed configuration was held");
        } catch (const EngineFileError& error) {
            QVERIFY(!QString::fromUtf8(error.what()).isEmpty());
        }
        QVERIFY(held.changeOf(config()).contains("is not the configuration this client wrote"));
    }

    // A file with exactly our bytes, held from then on, is what the engine is to read.
    void anotherFileWithOurBytesBeforeTheHoldIsHeld()
    {
        change("another file moved over it, with our bytes");
        HeldEngineConfigurations held;
        held.hold(config(), written());
        QCOMPARE(held.changeOf(config()), QString());
    }

    // Where the hold locks nothing, a change after it still keeps the engine from its start.
    void aChangeAfterTheHoldIsFoundBeforeTheStart_data()
    {
        addChanges();
        QTest::newRow("another file with our bytes moved over it")
            << "another file moved over it, with our bytes" << "was replaced after this client wrote it";
    }
    void aChangeAfterTheHoldIsFoundBeforeTheStart()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        HeldEngineConfigurations held;
        held.hold(config(), written());
        change(how);
        const QString found = held.changeOf(config());
        QVERIFY2(found.contains(reason), qPrintable(found));
        QVERIFY(found.contains(config()));
    }

    // Let go before our own replace or delete; a file never held is no engine's to start on.
    void aReleasedOrUnknownFileIsNotStartable()
    {
        HeldEngineConfigurations held;
        held.hold(config(), written());
        held.release(config());
        QVERIFY(held.changeOf(config()).contains("is not the configuration this client wrote"));
        held.hold(config(), written());
        held.releaseAll();
        QVERIFY(held.changeOf(config()).contains("is not the configuration this client wrote"));
        QVERIFY(held.changeOf(path("hysteria_client.yaml")).contains("is not the configuration this client wrote"));
    }

    void aMissingFileCannotBeHeld()
    {
        HeldEngineConfigurations held;
        QVERIFY_THROWS_EXCEPTION(EngineFileError, held.hold(path("missing.yaml"), written()));
    }
};

QV_REGISTER_TEST(HeldEngineConfigurationsTest)
#include "HeldEngineConfigurationsTest.moc"
