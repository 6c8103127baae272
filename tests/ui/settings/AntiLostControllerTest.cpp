/*
 * Tests the two-factor page's controller with the real preference store, a temporary folder tree
 * and a fixed clock. init empties the store and renews the screen, folders and home before each
 * test; the test then prepares the stored values, builds a controller with page(), and loads the
 * settings before it switches or saves, because the QR data comes from that load. Results are read
 * back from the store, the disk, the screen's log and the captured console. The store is one
 * shared instance, so values would carry over between tests without init.
 */
#include "platform/DataProtector.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "ui/settings/AntiLostController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The two-factor page against a temporary preference store and folders: the secret made once
// and kept protected, a legacy plain one taken over, the switch, and the saved QR code, which
// decodes to the exact key address; no console line carries the secret.
class AntiLostControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    ScriptedScreen _screen;
    std::unique_ptr<QTemporaryDir> _folders;
    // No value means that the home folder is unset, the state in which each test starts. The seam
    // reads it when called, so a test can set it before or after page().
    std::optional<QString> _home;

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    std::unique_ptr<AntiLostController> page()
    {
        auto controller = std::make_unique<AntiLostController>();
        AntiLostController::Seams seams;
        // The seams reach back into this test object, whose screen, home and folders may change
        // between calls. The controller must not outlive it.
        seams.context = [this](QObject*) { return _screen.context(); };
        seams.home = [this] { return _home; };
        // Only the documents folder is filled in. It is not created here, so the controller has to
        // create it when it saves there.
        seams.paths = std::make_shared<FixedPaths>(FixedPaths::Folders{{}, _folders->path() + "/Documents", {}, {}, {}, {}, {}, {}});
        // A fixed time makes the image's name predictable: 2FA_QR_Code_1700000000123.png.
        seams.nowMs = [] { return qint64(1700000000123); };
        controller->setSeams(seams);
        return controller;
    }

    static QString storedSecret()
    {
        const std::optional<QString> stored = prefs().getString(AntiLostController::secretKey);
        // Gives an empty string both when nothing is stored and when the stored text cannot be
        // opened, so callers compare with an expected secret or length.
        return stored ? PlatformContext::current().dataProtector->unprotectText(*stored).value_or(QString()) : QString();
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        // QFile does not create missing folders, so without this the open in init would fail on a
        // fresh platform folder.
        QDir().mkpath(QFileInfo(prefs().filePath()).path());
    }

    void init()
    {
        // The file is overwritten first and reloaded after that. Without the reload the store
        // would go on serving the previous test's values from memory.
        QFile file(prefs().filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{}");
        file.close();
        prefs().reload();
        // Drops the previous test's log, its ended liveness and its language.
        _screen = ScriptedScreen();
        // Replacing the pointer deletes the previous temporary folder with its images and links.
        _folders = std::make_unique<QTemporaryDir>();
        _home = std::nullopt;
    }

    void base32FollowsTheStandardAlphabet_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        // "f" is 01100110. The first five bits are 12, "M"; the remaining 110 is filled up to
        // 11000, which is 24, "Y". No "=" padding is added.
        QTest::newRow("f") << QByteArray("f") << "MY";
        // Six bytes are 48 bits, which need ten characters of five bits, the last one filled up
        // with two zero bits.
        QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
        // Twenty bytes are 160 bits, exactly 32 characters, the length the secrets below have. All
        // zero bits give "A", the first letter, and all ones give 31, "7", the last.
        QTest::newRow("twenty zero bytes") << QByteArray(20, '\0') << QString(32, 'A');
        QTest::newRow("twenty 0xff") << QByteArray(20, '\xff') << QString(32, '7');
    }

    void base32FollowsTheStandardAlphabet()
    {
        QFETCH(QByteArray, bytes);
        QTEST(AntiLostController::base32(bytes), "text");
    }

    void theSaveFolderIsDownloadsElseDocuments_data()
    {
        QTest::addColumn<bool>("homeSet");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("folder");
        QTest::newRow("home downloads") << true << QStringList{"/h/Downloads"} << "/h/Downloads";
        QTest::newRow("home without downloads") << true << QStringList{} << "/docs";
        // With no home the Downloads folder is looked for under the documents.
        QTest::newRow("home unset, downloads under documents") << false << QStringList{"/docs/Downloads"} << "/docs/Downloads";
        QTest::newRow("home unset, nothing") << false << QStringList{} << "/docs";
    }

    void theSaveFolderIsDownloadsElseDocuments()
    {
        QFETCH(bool, homeSet);
        QFETCH(QStringList, existing);
        // Answers from the row's list instead of the disk, so paths such as /h/Downloads need not
        // exist.
        const auto exists = [&existing](const QString& path) { return existing.contains(path); };
        QTEST(AntiLostController::saveFolder(homeSet ? std::optional<QString>("/h") : std::nullopt, "/docs", exists), "folder");
    }

    void aFailingFolderCheckMeansDocuments()
    {
        // An exception from the check is caught and counts as "not there"; it must not reach the
        // page and break the save.
        const auto throws = [](const QString&) -> bool { throw std::runtime_error("denied"); };
        QCOMPARE(AntiLostController::saveFolder(QString("/h"), "/docs", throws), QString("/docs"));
    }

    void theFirstOpeningMakesTheSecretAndTheSameComesBack()
    {
        ConsoleCapture console(false);
        auto first = page();
        runTask(first->_load2FASettings());
        QVERIFY(!first->isLoading());
        const QString uri = first->qrData();
        // The secret is pinned to 32 Base32 characters and captured, so the rest of the test can
        // follow the same value into the store.
        const QRegularExpression form("^otpauth://totp/Quorvia:user@quorvia\\.app\\?secret=([A-Z2-7]{32})&issuer=Quorvia$");
        const QRegularExpressionMatch match = form.match(uri);
        QVERIFY2(match.hasMatch(), qPrintable(uri));
        const QString secret = match.captured(1);
        // Polled with the event loop running, so the write may land after the load task has ended.
        QTRY_COMPARE(storedSecret(), secret);
        // storedSecret opens the value before it returns it, so the raw text is checked separately
        // for being protected.
        QVERIFY(DataProtector::isProtectedText(*prefs().getString(AntiLostController::secretKey)));
        // The first load also writes the switch as false, so the key exists from then on.
        QCOMPARE(prefs().getBool(AntiLostController::enabledKey), std::optional<bool>(false));
        QVERIFY(!first->qrModules().isEmpty());
        // The first controller is destroyed, so the second can get the same secret only from the
        // store.
        first.reset();

        auto again = page();
        runTask(again->_load2FASettings());
        QCOMPARE(again->qrData(), uri);
        // The capture began before the first load, so both the making and the reading of the
        // secret are covered.
        QVERIFY(!console.text().contains(secret));
    }

    void anEmptyStoredSecretIsReplaced()
    {
        prefs().setString(AntiLostController::secretKey, "");
        auto controller = page();
        runTask(controller->_load2FASettings());
        // Waits until the new secret can be read back, since the next line compares it with the
        // one in the QR address.
        QTRY_VERIFY(storedSecret().size() == 32);
        QVERIFY(controller->qrData().contains("secret=" + storedSecret()));
    }

    void aLegacyPlainSecretIsUsedAndStoredProtected()
    {
        const QString legacy = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
        prefs().setString(AntiLostController::secretKey, legacy);
        prefs().setBool(AntiLostController::enabledKey, true);
        auto controller = page();
        runTask(controller->_load2FASettings());
        // The plain secret is used in the address as it stands. Making a new one here would cut
        // off authenticator apps already set up with it.
        QVERIFY(controller->qrData().contains("secret=" + legacy + "&"));
        QVERIFY(controller->is2FAEnabled());
        // The plain text in the store is then replaced by its protected form; the next check shows
        // that the secret itself stayed the same.
        QTRY_VERIFY(DataProtector::isProtectedText(prefs().getString(AntiLostController::secretKey).value_or(QString())));
        QCOMPARE(storedSecret(), legacy);
    }

    // A protected secret this user cannot open (another user's, or changed) is never replaced:
    // the page shows the error with a retry, the switch still works, and the retry shows the
    // secret once it can be read.
    void anUnreadableSecretIsKeptAndTheErrorOffersARetry()
    {
        ConsoleCapture console(false);
        // The marker makes the text count as protected, while what follows cannot be opened. This
        // sets it apart from a legacy plain secret, which would be taken over.
        const QString unreadable = DataProtector::marker() + QString::fromLatin1(QByteArray("sealed elsewhere").toBase64());
        prefs().setString(AntiLostController::secretKey, unreadable);
        auto controller = page();
        runTask(controller->_load2FASettings());
        QVERIFY(!controller->isLoading());
        QCOMPARE(controller->loadError(), QString("The saved two-factor secret could not be read. It has been kept as it is."));
        QVERIFY(controller->qrData().isEmpty());
        QVERIFY(controller->qrModules().isEmpty());
        QVERIFY(console.text().contains("[AntiLostFragment] The stored two-factor secret could not be read"));
        runTask(controller->_toggle2FA(true));
        // Lets posted events run first, so a late write to the secret would have happened before
        // the comparison.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(prefs().getString(AntiLostController::secretKey), std::optional<QString>(unreadable));

        const QString secret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
        // Puts a readable secret in place of the other, as if the stored value could now be
        // opened.
        prefs().setString(AntiLostController::secretKey, PlatformContext::current().dataProtector->protectText(secret));
        // Starts the load without handing back a task to run, so its end is awaited by polling
        // isLoading.
        controller->retryLoad();
        QTRY_VERIFY(!controller->isLoading());
        QVERIFY(controller->loadError().isEmpty());
        QVERIFY(controller->qrData().contains("secret=" + secret + "&"));
        QCOMPARE(storedSecret(), secret);
    }

    void theUnreadableSecretsErrorIsInTheUiLanguage()
    {
        prefs().setString(AntiLostController::secretKey, DataProtector::marker() + "AAAA");
        // Set before the load, because the error text is made in the screen's language at that
        // time.
        _screen.languageCode = "zh";
        auto controller = page();
        runTask(controller->_load2FASettings());
        QCOMPARE(controller->loadError(), QString("无法读取已保存的双因素密钥，已保留原有密钥。"));
        // The exact stored text is compared: even a rewrite in another form would count as a
        // change.
        QCOMPARE(prefs().getString(AntiLostController::secretKey), std::optional<QString>(DataProtector::marker() + "AAAA"));
    }

    void theSwitchIsStoredAndAnnounced_data()
    {
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("notice");
        // The colour is part of the expected log line: switching on is green, switching off
        // orange.
        QTest::newRow("on") << true << "notice:green:4000:2FA has been enabled successfully";
        QTest::newRow("off") << false << "notice:orange:4000:2FA has been disabled";
    }

    void theSwitchIsStoredAndAnnounced()
    {
        QFETCH(bool, value);
        auto controller = page();
        runTask(controller->_load2FASettings());
        runTask(controller->_toggle2FA(value));
        QCOMPARE(controller->is2FAEnabled(), value);
        QCOMPARE(prefs().getBool(AntiLostController::enabledKey), std::optional<bool>(value));
        QTEST(_screen.script->log.last(), "notice");
    }

    void aSwitchAfterThePageWentShowsNothing()
    {
        auto controller = page();
        runTask(controller->_load2FASettings());
        // Ends the view between the load and the switch. The value is still stored, because the
        // user did choose it, and only the notice is dropped.
        _screen.script->liveness.end();
        runTask(controller->_toggle2FA(true));
        QCOMPARE(prefs().getBool(AntiLostController::enabledKey), std::optional<bool>(true));
        QVERIFY(_screen.script->log.isEmpty());
    }

    void theSavedImageDecodesToTheKeyAddress()
    {
        // The image is read by an outside decoder, so the test is skipped where that program is
        // missing.
        if (QStandardPaths::findExecutable("zbarimg").isEmpty())
            QSKIP("zbarimg is not installed");
        ConsoleCapture console(false);
        auto controller = page();
        runTask(controller->_load2FASettings());
        runTask(controller->_saveQRCode()); // HOME unset, no Downloads under Documents
        const QString path = _folders->path() + "/Documents/2FA_QR_Code_1700000000123.png";
        QCOMPARE(_screen.script->log.last(), QString("notice:green:4000:QR code saved to Documents/2FA_QR_Code_1700000000123.png"));
        QVERIFY(!controller->isLoading());
        QProcess zbar;
        // With --raw the program prints the content without the code type in front; trimmed() then
        // removes the line break at its end.
        zbar.start("zbarimg", {"--quiet", "--raw", path});
        QVERIFY(zbar.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), controller->qrData());
        // Covers the load and the save: neither the full address nor its scheme may appear in the
        // console.
        QVERIFY(!console.text().contains(controller->qrData()));
        QVERIFY(!console.text().contains("otpauth"));
    }

    void aSaveIntoHomeDownloads()
    {
        _home = _folders->path() + "/home";
        // The folder must exist before the save, or the image would go into the documents.
        QVERIFY(QDir().mkpath(*_home + "/Downloads"));
        auto controller = page();
        runTask(controller->_load2FASettings());
        runTask(controller->_saveQRCode());
        QVERIFY(QFileInfo::exists(*_home + "/Downloads/2FA_QR_Code_1700000000123.png"));
        // The notice names the folder and the file, not the path through the user's profile.
        QCOMPARE(_screen.script->log.last(), QString("notice:green:4000:QR code saved to Downloads/2FA_QR_Code_1700000000123.png"));
    }

    // A link at Downloads is no folder the image is ever written into: it goes into the documents.
    void aLinkAtDownloadsSavesIntoTheDocuments()
    {
        _home = _folders->path() + "/home";
        const QString elsewhere = _folders->path() + "/elsewhere";
        QVERIFY(QDir().mkpath(*_home));
        QVERIFY(QDir().mkpath(elsewhere));
        // The link leads to an existing folder, so a plain check for existence would accept it.
        // The save has to notice that it is a link.
        QVERIFY(QFile::link(elsewhere, *_home + "/Downloads"));
        auto controller = page();
        runTask(controller->_load2FASettings());
        runTask(controller->_saveQRCode());
        QCOMPARE(_screen.script->log.last(), QString("notice:green:4000:QR code saved to Documents/2FA_QR_Code_1700000000123.png"));
        QVERIFY(QFileInfo::exists(_folders->path() + "/Documents/2FA_QR_Code_1700000000123.png"));
        // Hidden and system entries are listed as well, so a temporary file left behind the link
        // would also fail the test.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden), QStringList());
    }

    // The folder is the user's: a link standing at the image's name (here a dangling one, which
    // a plain open would create the target of) is never written through.
    void aLinkAtTheImagesNameIsNeverWrittenThrough()
    {
        _home = _folders->path() + "/home";
        QVERIFY(QDir().mkpath(*_home + "/Downloads"));
        const QString elsewhere = _folders->path() + "/elsewhere.dll";
        QVERIFY(QFile::link(elsewhere, *_home + "/Downloads/2FA_QR_Code_1700000000123.png"));
        auto controller = page();
        runTask(controller->_load2FASettings());
        runTask(controller->_saveQRCode());
        // The target did not exist before, so its absence proves that nothing was created through
        // the link.
        QVERIFY(!QFileInfo::exists(elsewhere));
        // The save gives up with an error notice and does not switch to another name or folder.
        QVERIFY(_screen.script->log.last().startsWith("notice:red:4000:Error saving QR code: "));
    }

    void aFolderThatCannotBeWrittenIsReported()
    {
        auto controller = page();
        runTask(controller->_load2FASettings());
        // Placed after the load, so only the save meets it. Home is unset, so the documents folder
        // is the one chosen, and a file in its place keeps it from being created.
        QFile blocker(_folders->path() + "/Documents");
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        runTask(controller->_saveQRCode());
        QVERIFY(_screen.script->log.last().startsWith("notice:red:4000:Error saving QR code: "));
        // A failed save has to end the loading state as a successful one does, or the page would
        // stay blocked.
        QVERIFY(!controller->isLoading());
    }
};

QV_REGISTER_TEST(AntiLostControllerTest)
#include "AntiLostControllerTest.moc"
