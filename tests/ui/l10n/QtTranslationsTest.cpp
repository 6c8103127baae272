/*
 * Checks that a text looked up in Qt's own QFileDialog context changes with the UI language. The
 * helpers build a one-message .qm file byte by byte, initTestCase writes it once into a temporary
 * folder the tests share, and fileDialogOpen() is the probe that shows whether a catalogue is in
 * effect. Three tests drive QtTranslations directly with a folder; the last goes through the frame
 * and the language provider, and needs the static default folder set first.
 */
#include "providers/LanguageProvider.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"
#include "ui/l10n/QtTranslations.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// A catalogue in Qt's compiled format with one message, as Qt's own "qtbase_zh_CN.qm" holds
// many: magic, the hash table and the message block.
QByteArray compiledCatalogue(const QByteArray& context, const QByteArray& source, const QString& translation)
{
    // The format stores its numbers big-endian, whatever the machine's own byte order.
    auto u32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    // A message is found by this hash of its source text, so it has to agree with QTranslator's
    // own. "Open" runs through 0x4f, 0x560 and 0x5665 to 0x566be; the top four bits are folded
    // back in once a longer text reaches them.
    quint32 hash = 0;
    for (const char c : source) {
        hash = (hash << 4) + uchar(c);
        if (const quint32 high = hash & 0xf0000000)
            hash ^= high >> 24;
        hash &= ~0xf0000000u;
    }
    if (!hash)
        hash = 1;
    QByteArray utf16(translation.size() * 2, '\0');
    qToBigEndian<char16_t>(translation.utf16(), translation.size(), utf16.data());
    // A field is a tag byte, a length in bytes and the bytes themselves; the closing 0x01 has no
    // length. "打开" takes 4 bytes in UTF-16.
    const QByteArray message = '\x03' + u32(utf16.size()) + utf16 + '\x06' + u32(source.size()) + source + '\x07'
                               + u32(context.size()) + context + '\x01';
    // The second number is the message's offset within the message block: 0, since it is the
    // first.
    const QByteArray hashes = u32(hash) + u32(0);
    const uchar magic[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95, 0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    return QByteArray(reinterpret_cast<const char*>(magic), sizeof magic) + '\x42' + u32(hashes.size()) + hashes + '\x69'
           + u32(message.size()) + message;
}

// translate() gives the source text back when no installed translator knows it, so "Open" means
// that no catalogue is in effect.
QString fileDialogOpen()
{
    return QCoreApplication::translate("QFileDialog", "Open");
}

} // namespace

// Qt's own dialogs follow the UI language: its Chinese catalogue while the language is
// Chinese, its English otherwise, and no catalogue at all where none is installed.
class QtTranslationsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _folder;

    bool writeCatalogue()
    {
        QFile file(_folder.filePath("qtbase_zh_CN.qm"));
        return file.open(QIODevice::WriteOnly) && file.write(compiledCatalogue("QFileDialog", "Open", "打开")) > 0;
    }

private slots:
    void initTestCase() { QVERIFY(writeCatalogue()); }
    // The default folder is static and would outlive this object, whose temporary folder is
    // deleted with it.
    void cleanupTestCase() { QtTranslations::setDefaultFolder(QString()); }

    void theCatalogueFollowsTheLanguage()
    {
        QtTranslations translations(_folder.path());
        QCOMPARE(fileDialogOpen(), QString("Open"));
        QVERIFY(translations.use("zh"));
        QCOMPARE(fileDialogOpen(), QString("打开"));
        // Asking for the language already in use still reports success.
        QVERIFY(translations.use("zh"));
        QVERIFY(translations.use("en"));
        QCOMPARE(fileDialogOpen(), QString("Open"));
        QVERIFY(translations.use("zh"));
        QCOMPARE(fileDialogOpen(), QString("打开"));
    }

    void withoutACatalogueQtStaysEnglish()
    {
        QTemporaryDir empty;
        QtTranslations translations(empty.path());
        QVERIFY(!translations.use("zh"));
        QVERIFY(!translations.isInstalled());
        QCOMPARE(fileDialogOpen(), QString("Open"));
    }

    void goneWithItsOwner()
    {
        {
            QtTranslations translations(_folder.path());
            QVERIFY(translations.use("zh"));
        }
        QCOMPARE(fileDialogOpen(), QString("Open"));
    }

    // The frame switches Qt's texts with the UI language, also while it runs.
    void theFrameSwitchesQtsTextsWithTheLanguage()
    {
        // The test does not hold the frame's own translations, so the folder goes in through the
        // static default, before the fixture is installed.
        QtTranslations::setDefaultFolder(_folder.path());
        QmlViewFixture views;
        views.install();
        runTask(views.state->languageProvider()->setLocale("en"));
        QVERIFY(views.window());
        QCOMPARE(fileDialogOpen(), QString("Open"));
        runTask(views.state->languageProvider()->setLocale("zh"));
        QTRY_COMPARE(fileDialogOpen(), QString("打开"));
        runTask(views.state->languageProvider()->setLocale("en"));
        QTRY_COMPARE(fileDialogOpen(), QString("Open"));
        views.tearDown();
        QCOMPARE(fileDialogOpen(), QString("Open"));
    }
};

QV_REGISTER_TEST(QtTranslationsTest)
#include "QtTranslationsTest.moc"
