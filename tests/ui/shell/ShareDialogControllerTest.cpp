/*
 * Drives a ShareDialogController against a temporary folder tree, a fake URL launcher and a
 * simulated process host. init() builds these afresh, controller() wires them into a new dialog,
 * and cleanup() undoes the static profile folder and empties the clipboard. Results are read from
 * the files on disk, the clipboard, the launcher's and host's records and the snackBar signal.
 * That signal's arguments are read by position: 0 the text, 1 the kind ("success" or "error"), 2
 * the duration in milliseconds, 3 the action's label, 4 the folder that openFolder() takes back.
 */
#include "base/SafeFolder.h"
#include "support/FakeUrlLauncher.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"
#include "platform/Paths.h"
#include "ui/shell/ShareDialogController.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The same address is the link copied, the text the QR code must decode to and the URL launched,
// so each of those checks compares with one value.
const QString site = QStringLiteral("https://www.example.com");

// Returns bare names, sorted, not paths. A folder that does not exist gives an empty list, and
// without QDir::System dangling links are left out, so the link test below counts real images
// alone.
QStringList savedImages(const QString& folder)
{
    return QDir(folder).entryList({"Quorvia_QR_*.png"}, QDir::Files, QDir::Name);
}
} // namespace

class ShareDialogControllerTest : public QObject
{
    Q_OBJECT

private:
    // Owns the folder tree; resetting it deletes the tree with the images in it.
    std::unique_ptr<QTemporaryDir> _root;
    // Shared with the controller, so a test can change the launcher's answer and read its record
    // while the dialog lives.
    std::shared_ptr<FakeUrlLauncher> _launcher;
    std::shared_ptr<SimulatedWindows> _host;

    QString downloads() const { return _root->filePath("Downloads"); }
    QString documents() const { return _root->filePath("Documents"); }
    // With withDownloads false the downloads path is an empty string, which stands for a system
    // that names no such folder and makes save() fall back to documents(). Neither folder is
    // created here.
    std::unique_ptr<ShareDialogController> controller(bool withDownloads = true)
    {
        FixedPaths::Folders folders{.documents = documents(), .downloads = withDownloads ? downloads() : QString()};
        return std::make_unique<ShareDialogController>(site, std::make_shared<FixedPaths>(folders), _launcher,
                                                       FolderOpener(_host, QString()));
    }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_root->isValid());
        _launcher = std::make_shared<FakeUrlLauncher>();
        _host = std::make_shared<SimulatedWindows>();
        // Static state, not owned by the fixture: the folders used here must lie under this root,
        // and cleanup() has to reset it so that later tests do not see a deleted folder.
        SafeFolder::setProfileFolder(_root->path());
    }
    void cleanup()
    {
        SafeFolder::setProfileFolder({});
        _host.reset();
        _root.reset();
        QGuiApplication::clipboard()->clear();
    }

    // Only the notice is translated; the clipboard text is the same in both languages. The share
    // text repeats the address three times, once for the general link and once for each platform.
    void clipboardTexts_data()
    {
        QTest::addColumn<bool>("share");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("notice");
        const QString shareText = "Download Quorvia VPN: " + site + "\n\nAndroid: " + site + "\nWindows: " + site;
        QTest::newRow("copy link") << false << "en" << site << "Link copied to clipboard";
        QTest::newRow("copy link zh") << false << "zh" << site << "链接已复制到剪贴板";
        QTest::newRow("share") << true << "en" << shareText << "Share link copied to clipboard";
        QTest::newRow("share zh") << true << "zh" << shareText << "分享链接已复制到剪贴板";
    }
    void clipboardTexts()
    {
        QFETCH(bool, share);
        QFETCH(QString, language);
        QFETCH(QString, clipboard);
        QFETCH(QString, notice);
        auto dialog = controller();
        dialog->setLanguageCode(language);
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        share ? dialog->shareApp() : dialog->copyLink();
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // Exactly one notice for one call: a second signal would fail here even with the right
        // text.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), notice);
        QCOMPARE(notices[0][2].toInt(), 2000);
    }

    void savedImageIsTheAddressAt648Pixels()
    {
        auto dialog = controller();
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        // Runs the coroutine to its end. init() does not create the Downloads folder, so save()
        // has to make it before it writes.
        runTask(dialog->save());
        const QStringList files = savedImages(downloads());
        QCOMPARE(files.size(), 1);
        const QString path = downloads() + '/' + files[0];
        // The stamp is milliseconds since the epoch, which has 13 digits from 2001 until 2286;
        // 1700000000000 is one such value.
        QVERIFY(QRegularExpression("^Quorvia_QR_\\d{13}\\.png$").match(files[0]).hasMatch());
        QCOMPARE(QImage(path).size(), QSize(648, 648));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), "QR code saved to: " + path);
        QCOMPARE(notices[0][3].toString(), "Open Folder");
        QVERIFY(!dialog->isSaving());

        // Passes the notice's own folder argument back, as the bar's action would, so the signal
        // and openFolder() are checked to fit together.
        dialog->openFolder(notices[0][4].toString());
        QCOMPARE(_host->detachedCommandLines(), QStringList{"explorer " + downloads()});

        // Decoding needs an outside tool, so it comes last: the checks above have already run when
        // the tool is missing and the test is skipped.
        const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
        if (zbarimg.isEmpty())
            QSKIP("zbarimg (zbar-tools) is not installed; the image was not decoded");
        QProcess decoder;
        decoder.start(zbarimg, {"--quiet", "--raw", path});
        // The bound of 30 s keeps a hanging decoder from blocking the run.
        QVERIFY(decoder.waitForFinished(30000));
        // The decoder ends its output with a line break, which trimmed() takes off before the
        // comparison.
        QCOMPARE(QString::fromUtf8(decoder.readAllStandardOutput()).trimmed(), site);
    }

    void everySaveKeepsTheEarlierImages()
    {
        auto dialog = controller();
        runTask(dialog->save());
        // Follows at once, so both saves may get the same millisecond stamp; two files are then
        // left only if a name already taken is passed over, not overwritten.
        runTask(dialog->save());
        QCOMPARE(savedImages(downloads()).size(), 2);
    }

    void withoutDownloadsTheDocumentsFolderIsUsed()
    {
        auto dialog = controller(false);
        runTask(dialog->save());
        QCOMPARE(savedImages(documents()).size(), 1);
    }

    // The view keeps its dialog: opened again, before or after the save ended, it shows no
    // notice of it and its Save button is enabled.
    void closingDuringASaveShowsNothing_data()
    {
        QTest::addColumn<bool>("reopenDuringTheSave");
        QTest::newRow("opened again after the save ended") << false;
        QTest::newRow("opened again during the save") << true;
    }

    void closingDuringASaveShowsNothing()
    {
        QFETCH(bool, reopenDuringTheSave);
        auto dialog = controller();
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        // The task runs up to its first suspension here. isSaving() on the next line shows that it
        // has not finished, so close() falls in the middle of the save.
        QCoro::Task<> saving = dialog->save();
        QVERIFY(dialog->isSaving());
        dialog->close();
        if (reopenDuringTheSave)
            dialog->reopen();
        // The reopening is placed on either side of this line: before it, the save ends with the
        // dialog open again; after it, the save ends while the dialog is closed.
        runTask(std::move(saving));
        if (!reopenDuringTheSave)
            dialog->reopen();
        // Closing drops the notice, not the write: the image is still there.
        QCOMPARE(savedImages(downloads()).size(), 1);
        QCOMPARE(notices.size(), 0);
        QVERIFY(!dialog->isSaving());
    }

    // The folder is the user's: a dangling link put at the image's next name (one per coming
    // millisecond here), which a plain open would create the target of, is never written through;
    // like anything else at a name it leaves that name to the next free one.
    void aLinkAtTheImagesNameIsNeverWrittenThrough()
    {
        // Both folders must exist first: the links need a place to stand, and a write through one
        // could create its target only in an existing folder.
        QVERIFY(QDir().mkpath(downloads()));
        QVERIFY(QDir().mkpath(_root->filePath("elsewhere")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // For now = 1700000000000 the names run from Quorvia_QR_1700000000000.png upwards, one for
        // each millisecond of the window. A save that starts within it meets a link at its first
        // name and at the following ones.
        for (qint64 ms = now; ms < now + TestBounds::allowMs(3000); ++ms)
            QVERIFY(QFile::link(_root->filePath("elsewhere/%1.dll").arg(ms), downloads() + QString("/Quorvia_QR_%1.png").arg(ms)));
        auto dialog = controller();
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        runTask(dialog->save());
        // An empty folder is the proof: a write through one of the links would have left a .dll
        // file here.
        QCOMPARE(QDir(_root->filePath("elsewhere")).entryList(QDir::Files), QStringList());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][1].toString(), "success");
        const QStringList saved = savedImages(downloads());
        QCOMPARE(saved.size(), 1);
        QVERIFY(!QFileInfo(downloads() + '/' + saved.first()).isSymLink());
    }

    void aFailedWriteIsReported()
    {
        QVERIFY(QDir().mkpath(downloads()));
        // Read and enter, but not write: the folder still exists, so the failure comes from
        // creating the image in it.
        QFile::setPermissions(downloads(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Some accounts, such as root, are not held back by permission bits; the write would then
        // succeed and there would be no failure to test.
        if (QFile(downloads() + "/probe").open(QIODevice::WriteOnly))
            QSKIP("this account writes into read-only folders");
        auto dialog = controller();
        dialog->setLanguageCode("zh");
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        runTask(dialog->save());
        QCOMPARE(notices.size(), 1);
        // Only the prefix is compared, as the rest is the reason of the failure and may differ
        // between systems.
        QVERIFY(notices[0][0].toString().startsWith("保存失败: "));
        QCOMPARE(notices[0][1].toString(), "error");
        QVERIFY(!dialog->isSaving());
        QFile::setPermissions(downloads(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // "Open Folder" never hands the folder's name to the system's URL opener (elevated, a shell
    // "open" runs what a link there names): the desktop's file manager starts as the user with
    // the folder, once that is judged a real folder. Whatever else stands at it or on the way,
    // nothing is started and the user is told.
    void openFolderStartsTheFileManagerOnlyForARealFolder_data()
    {
        QTest::addColumn<QString>("standing");
        QTest::addColumn<QString>("folder"); // under the profile folder
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice"); // empty: the file manager shows the folder
        QTest::newRow("a folder") << "folder" << "Downloads" << "en" << "";
        QTest::newRow("a link to a program") << "link to a program" << "Downloads" << "en" << "The folder cannot be opened";
        QTest::newRow("a link to a program, Chinese") << "link to a program" << "Downloads" << "zh" << "无法打开该文件夹";
        QTest::newRow("a link to a folder") << "link to a folder" << "Downloads" << "en" << "The folder cannot be opened";
        QTest::newRow("a program") << "program" << "Downloads" << "en" << "The folder cannot be opened";
        QTest::newRow("nothing") << "nothing" << "Downloads" << "zh" << "无法打开该文件夹";
        // The path resolves to a real folder, as elsewhere/Downloads exists; it is refused because
        // one of its parents is a link.
        QTest::newRow("a link on the way") << "link above" << "linked/Downloads" << "en" << "The folder cannot be opened";
    }

    void openFolderStartsTheFileManagerOnlyForARealFolder()
    {
        QFETCH(QString, standing);
        QFETCH(QString, folder);
        QFETCH(QString, language);
        QFETCH(QString, notice);
        const QString elsewhere = _root->filePath("elsewhere");
        // Created for each row, so that the rows with links lead to something that exists and are
        // refused for being links, not for dangling.
        QVERIFY(QDir().mkpath(elsewhere + "/Downloads"));
        QFile program(elsewhere + "/tool.exe");
        // "MZ" are the first two bytes of a Windows program. The file is closed before the
        // branches below so that a copy gets both bytes.
        QVERIFY(program.open(QIODevice::WriteOnly) && program.write("MZ") == 2);
        program.close();
        const QString target = _root->filePath(folder);
        // Puts one thing at the target's name. The row "nothing" matches no branch, so the name
        // stays free. QFile::link takes the existing file first and the new link second.
        if (standing == "folder")
            QVERIFY(QDir().mkpath(target));
        else if (standing == "link to a program")
            QVERIFY(QFile::link(program.fileName(), target));
        else if (standing == "link to a folder")
            QVERIFY(QFile::link(elsewhere + "/Downloads", target));
        else if (standing == "program")
            QVERIFY(QFile::copy(program.fileName(), target));
        else if (standing == "link above")
            QVERIFY(QFile::link(elsewhere, _root->filePath("linked")));

        auto dialog = controller();
        dialog->setLanguageCode(language);
        QSignalSpy notices(dialog.get(), &ShareDialogController::snackBar);
        dialog->openFolder(target);

        // Holds for each row, also the one that succeeds: a folder goes to the process host, not
        // to the URL launcher.
        QVERIFY(_launcher->opened().isEmpty());
        if (notice.isEmpty()) {
            QCOMPARE(_host->detachedCommandLines(), QStringList{"explorer " + target});
            QVERIFY(_host->commands().first().asDesktopUser);
            QCOMPARE(notices.size(), 0);
            return;
        }
        // Looks at commandLines() rather than the detached ones alone, so a start of another kind
        // would be caught too.
        QCOMPARE(_host->commandLines(), QStringList());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), notice);
        QCOMPARE(notices[0][1].toString(), "error");
        // An empty label: the error notice offers no action to try again with.
        QCOMPARE(notices[0][3].toString(), QString());
    }

    void theAddressOpensOnlyWhenItCan()
    {
        auto dialog = controller();
        dialog->launchUrl();
        QCOMPARE(_launcher->opened(), QList<QUrl>{QUrl(site)});
        _launcher->canOpenAnswer = false;
        dialog->launchUrl();
        // Still 1, the call from before the answer changed: launchUrl() asks whether the address
        // can be opened and leaves it alone if not.
        QCOMPARE(_launcher->opened().size(), 1);
    }
};

QV_REGISTER_TEST(ShareDialogControllerTest)
#include "ShareDialogControllerTest.moc"
