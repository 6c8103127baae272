/*
 * Exercises text and byte protection with a key kept in a file: round trips, refusal of altered
 * input, and the making and replacing of the key file. The tests build several protectors on one
 * path, so what they share has to come from the key file and not from memory. init() picks a path
 * in a fresh temporary folder and creates no key there.
 */
#include "platform/posix/KeyFileDataProtector.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class KeyFileDataProtectorTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _keyPath = KeyFileDataProtector::defaultKeyFilePath(_dir->path() + "/AppData/Quorvia");
    }

    void protectedTextRoundTripsAcrossInstances_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("token") << "eyJhbGciOiJIUzI1NiJ9.secret";
        QTest::newRow("empty") << "";
        QTest::newRow("non-latin") << "密码 ✓ пароль";
    }
    void protectedTextRoundTripsAcrossInstances()
    {
        QFETCH(QString, plain);
        const QString stored = KeyFileDataProtector(_keyPath).protectText(plain);
        QVERIFY(DataProtector::isProtectedText(stored));
        // Any string contains the empty string, so the check that the plain text does not show is
        // left out for the empty row.
        QVERIFY(plain.isEmpty() || !stored.contains(plain));
        // A second instance does the reading, which works only if the first one left its key on
        // disk.
        QCOMPARE(KeyFileDataProtector(_keyPath).unprotectText(stored), std::optional<QString>(plain));
    }

    void sameTextIsSealedDifferentlyEachTime()
    {
        KeyFileDataProtector protector(_keyPath);
        QVERIFY(protector.protect("same") != protector.protect("same"));
    }

    void legacyPlainValueReadsUnchanged()
    {
        KeyFileDataProtector protector(_keyPath);
        // The text carries no protection marker, so it comes back as it is instead of failing.
        QCOMPARE(protector.unprotectText("plain-old-password"), std::optional<QString>("plain-old-password"));
    }

    void tamperedValueFailsCleanly()
    {
        KeyFileDataProtector protector(_keyPath);
        const QByteArray sealed = protector.protect("secret value");
        // Flips the lowest bit of one byte per round, so a change at any position of the sealed
        // data, not just in the text part, has to be noticed.
        for (int i = 0; i < sealed.size(); ++i) {
            QByteArray tampered = sealed;
            tampered[i] = char(tampered[i] ^ 0x01);
            QVERIFY2(!protector.unprotect(tampered), qPrintable(QString("byte %1").arg(i)));
        }
        QVERIFY(!protector.unprotect(sealed.left(sealed.size() - 1)));
        QVERIFY(!protector.unprotect(QByteArray()));
        // The marker sends the value down the unsealing path, where the blanks and "!" are outside
        // the base64 alphabet.
        QCOMPARE(protector.unprotectText(DataProtector::marker() + "not base64 at all!"), std::nullopt);
    }

    void anotherUsersKeyCannotUnprotect()
    {
        const QByteArray sealed = KeyFileDataProtector(_keyPath).protect("secret");
        // A different path means a different key file, and so a key that does not fit the sealed
        // bytes.
        QVERIFY(!KeyFileDataProtector(_dir->path() + "/other/protection.key").unprotect(sealed));
    }

    void keyFileIsCreatedOnFirstUseReadableOnlyByItsOwner()
    {
        KeyFileDataProtector protector(_keyPath);
        // Constructing the protector must not touch the disk; the first protect() makes the key.
        QVERIFY(!QFile::exists(_keyPath));
        protector.protect("x");
        QVERIFY(QFile::exists(_keyPath));
        // On Unix Qt reports the current user's rights next to the owner's. Those User bits are
        // masked out, so any group or other bit left over fails the comparison.
        QCOMPARE(QFile::permissions(_keyPath) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(QFileInfo(_keyPath).size(), 32);
    }

    void damagedKeyFileIsSetAsideAndReplaced()
    {
        QDir().mkpath(QFileInfo(_keyPath).absolutePath());
        QFile file(_keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Five bytes stand where a key file has 32, so the length alone shows the damage.
        file.write("short");
        file.close();
        KeyFileDataProtector protector(_keyPath);
        const QByteArray sealed = protector.protect("value");
        QCOMPARE(KeyFileDataProtector(_keyPath).unprotect(sealed), std::optional<QByteArray>("value"));
        QVERIFY(QFile::exists(_keyPath + ".damaged"));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _keyPath;
};

QV_REGISTER_TEST(KeyFileDataProtectorTest)
#include "KeyFileDataProtectorTest.moc"
