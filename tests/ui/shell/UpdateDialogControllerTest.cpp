/*
 * Plays an update through an UpdateDialogController with the download and the installer replaced
 * by coroutines of the test. dialog() connects both; downloadAndInstall() then reaches play(),
 * which parks on a completer until the test supplies a path or nothing, and a path goes on to
 * install(), which records it and may throw. Tests have to wait for the download to start before
 * they report progress. What the user would see is read from the controller's lines, button flags
 * and signals.
 */
#include "base/Async.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "services/update/InstallFailure.h"
#include "ui/shell/UpdateDialogController.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

// Makes the pointer type known to QVariant's type system, so that it can be a column of test data.
Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

// The update dialog: its lines and buttons, the download's progress and the hand-over to
// the installer, which a closed dialog never makes.
class UpdateDialogControllerTest : public QObject
{
    Q_OBJECT

    // The download as the test plays it: progress on request, then the path (or nothing).
    struct PlayedDownload
    {
        // Completed by the test: a path for a finished download, std::nullopt for one that brought
        // no file.
        Async::Completer<std::optional<QString>> result;
        // Empty until play() has run, so a test may call it only once started is 1.
        std::function<void(double)> progress;
        int started = 0;
    };
    std::shared_ptr<PlayedDownload> _download;
    // Paths handed to the installer, in order, including a path whose installation then failed.
    QStringList _installed;
    // When set, install() throws it as its message.
    std::optional<QString> _installError;

    // The download is passed as a shared pointer by value, so the suspended coroutine keeps it
    // alive even if the fixture has moved on to the next test's download.
    static QCoro::Task<std::optional<QString>> play(std::shared_ptr<PlayedDownload> download,
                                                     std::function<void(double)> onProgress)
    {
        ++download->started;
        download->progress = std::move(onProgress);
        auto waiting = download->result.wait();
        auto answer = co_await std::move(waiting);
        // The answer is an optional around an optional; an empty outer one is passed on as no
        // path, just like a download that brought nothing.
        co_return answer ? *answer : std::nullopt;
    }

    static QCoro::Task<void> install(UpdateDialogControllerTest* test, QString path)
    {
        // Recorded before the throw, so a refused installer still counts as one attempt.
        test->_installed.append(path);
        if (test->_installError)
            throw std::runtime_error(test->_installError->toStdString());
        // This keyword makes the function a coroutine, so the exception above is kept in the task
        // and comes out where it is awaited.
        co_return;
    }

    static UpdateInfo update(bool forced, std::optional<QString> size = std::nullopt)
    {
        UpdateInfo info;
        info.currentVersion = "1.0.152";
        info.latestVersion = "1.0.200";
        info.updateAvailable = true;
        info.forceUpdate = forced;
        // Has to be an https address, as the controller refuses other schemes before it downloads;
        // nothing is fetched from it here.
        info.updateUrl = "https://127.0.0.1/Quorvia_1.0.200_setup.exe";
        info.changelog = "<b>fixes</b>";
        info.releaseDate = "2024-05-01";
        info.fileSize = size;
        return info;
    }

    // The download is captured as a pointer of its own, but the installer captures the fixture,
    // which therefore has to outlive the controller.
    std::unique_ptr<UpdateDialogController> dialog(const UpdateInfo& info)
    {
        auto controller = std::make_unique<UpdateDialogController>();
        std::shared_ptr<PlayedDownload> download = _download;
        controller->setSeams({.download = [download](UpdateInfo, std::function<void(double)> onProgress) {
                                  return play(download, std::move(onProgress));
                              },
                              .install = [this](QString path) { return install(this, std::move(path)); }});
        controller->setUpdateInfo(info);
        return controller;
    }

private slots:
    void init()
    {
        _download = std::make_shared<PlayedDownload>();
        _installed.clear();
        _installError.reset();
    }

    void theLinesFollowTheUpdate()
    {
        auto optional = dialog(update(false, QString("52 MB")));
        QCOMPARE(optional->title(), QString("Update Available"));
        QCOMPARE(optional->versionLine(), QString("Version 1.0.200 is now available!"));
        QCOMPARE(optional->currentVersionLine(), QString("Current version: 1.0.152"));
        QCOMPARE(optional->releaseDateLine(), QString("Release date: 2024-05-01"));
        QCOMPARE(optional->sizeLine(), QString("Size: 52 MB"));
        QCOMPARE(optional->changelog(), QString("<b>fixes</b>")); // shown as plain text, unchanged
        QVERIFY(optional->showLater() && optional->showUpdateNow() && optional->dismissible());

        auto forced = dialog(update(true));
        QCOMPARE(forced->title(), QString("Update Required"));
        // No size was given, so the line is empty rather than a label without a value.
        QVERIFY(forced->sizeLine().isEmpty());
        QVERIFY(!forced->showLater());
        QVERIFY(forced->showUpdateNow());
        // A forced update leaves a single way on: no "later" button and no dismissing.
        QVERIFY(!forced->dismissible());
    }

    void aDownloadShowsItsPercentThenClosesAndStartsTheInstaller()
    {
        auto controller = dialog(update(false));
        QSignalSpy close(controller.get(), &UpdateDialogController::closeRequested);
        controller->downloadAndInstall();
        // The download may start only after the event loop has turned, so this waits before the
        // progress function is used.
        QTRY_COMPARE(_download->started, 1);
        QVERIFY(controller->isDownloading());
        QVERIFY(!controller->showLater() && !controller->showUpdateNow());
        QCOMPARE(controller->progressText(), QString("Downloading... 0%"));
        _download->progress(0.426);
        // Rounded, not cut off: 0.426 is 42.6 %, shown as 43.
        QCOMPARE(controller->progressText(), QString("Downloading... 43%"));

        _download->result.complete(QString("/tmp/q/Quorvia_1.0.200_setup.exe"));
        // The dialog asks to be closed once the file is there; the installer's call is awaited
        // separately, as it may come on a later turn.
        QTRY_COMPARE(close.count(), 1);
        QTRY_COMPARE(_installed, QStringList({"/tmp/q/Quorvia_1.0.200_setup.exe"}));
    }

    void aDialogClosedDuringTheDownloadStartsNoInstaller()
    {
        auto controller = dialog(update(false));
        controller->downloadAndInstall();
        QTRY_COMPARE(_download->started, 1);
        controller->closed(); // a click outside
        _download->progress(0.5);
        // Progress that arrives after closing is dropped: the value stays 0.0 and does not become
        // 0.5.
        QCOMPARE(controller->downloadProgress(), 0.0);
        _download->result.complete(QString("/tmp/q/setup.exe"));
        // Gives the resumed download the chance to go on to the installer; without this the list
        // would be empty simply because nothing had run yet.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(_installed.isEmpty());
    }

    void aFailedDownloadBringsTheButtonsBack()
    {
        // A forced update on purpose: after the failure only the update button may return, and
        // "later" stays hidden.
        auto controller = dialog(update(true));
        QSignalSpy snack(controller.get(), &UpdateDialogController::snackBarRequested);
        controller->downloadAndInstall();
        QTRY_COMPARE(_download->started, 1);
        _download->result.complete(std::nullopt);
        QTRY_VERIFY(!controller->isDownloading());
        QVERIFY(controller->showUpdateNow());
        QVERIFY(!controller->showLater());
        // A download without a path ends quietly in the controller, unlike an installer that
        // throws.
        QCOMPARE(snack.count(), 0);
        QVERIFY(_installed.isEmpty());
    }

    void aRefusedInstallerShowsTheFailureAndStartsNothingElse()
    {
        // This text reaches the notice unchanged behind "Update failed: ", as it comes from a
        // plain runtime_error.
        _installError = "the installer's signature could not be verified";
        auto controller = dialog(update(false));
        QSignalSpy snack(controller.get(), &UpdateDialogController::snackBarRequested);
        controller->downloadAndInstall();
        QTRY_COMPARE(_download->started, 1);
        _download->result.complete(QString("/tmp/q/setup.exe"));
        QTRY_COMPARE(snack.count(), 1);
        QCOMPARE(snack.at(0).at(0).toString(), QString("Update failed: the installer's signature could not be verified"));
        // One attempt, and the failure does not lead to a second.
        QCOMPARE(_installed.size(), 1);
    }

    // The notice reads in one language: the service's refusals have their own Chinese words.
    void theFailureReadsInTheUiLanguage_data()
    {
        using Refusal = SignatureVerdict::Refusal;
        QTest::addColumn<std::shared_ptr<std::exception>>("error");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        // One failure for both language rows: English appends the detail "not signed", while
        // Chinese ignores it and words the refusal itself.
        const auto unsigned_ = std::make_shared<InstallFailure>(InstallFailure::Kind::signatureInvalid, "not signed", Refusal::notSigned);
        QTest::newRow("unsigned, English") << std::shared_ptr<std::exception>(unsigned_) << false
                                           << "Update failed: The installer's signature is not valid: not signed";
        QTest::newRow("unsigned, Chinese") << std::shared_ptr<std::exception>(unsigned_) << true
                                           << "更新失败: 安装程序的签名无效: 没有有效的数字签名";
        // The detail naming "Other" does not appear in the Chinese text, which is chosen by the
        // refusal's kind.
        QTest::newRow("other publisher, Chinese")
            << std::shared_ptr<std::exception>(std::make_shared<InstallFailure>(
                   InstallFailure::Kind::signatureInvalid, "The installer is signed by \"Other\"", Refusal::otherPublisher))
            << true << "更新失败: 安装程序的签名无效: 签名者不是预期的发布者";
        QTest::newRow("no signature check, Chinese")
            << std::shared_ptr<std::exception>(std::make_shared<InstallFailure>(InstallFailure::Kind::noSignatureCheck, QString()))
            << true << "更新失败: 无法验证签名，未启动安装程序";
        // Here the detail is a path, not a sentence, so it is kept in the Chinese text too.
        QTest::newRow("missing file, Chinese")
            << std::shared_ptr<std::exception>(std::make_shared<InstallFailure>(InstallFailure::Kind::fileMissing, "C:/q/setup.exe"))
            << true << "更新失败: 未找到安装程序: C:/q/setup.exe";
        // For an exception that is not an InstallFailure only the prefix is translated; its
        // message follows as it is.
        QTest::newRow("any other error, Chinese")
            << std::shared_ptr<std::exception>(std::make_shared<std::runtime_error>("disk full")) << true << "更新失败: disk full";
    }

    void theFailureReadsInTheUiLanguage()
    {
        QFETCH(std::shared_ptr<std::exception>, error);
        QFETCH(bool, chinese);
        // QTEST fetches the expected "text" column itself. The error is passed as a reference to
        // the base class, so its real type decides the wording.
        QTEST(UpdateDialogController::failureText(*error, chinese), "text");
    }

    void onlyAnHttpsUpdateAddressIsDownloaded_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http") << "http://127.0.0.1/setup.exe";
        QTest::newRow("file") << "file:///tmp/setup.exe";
        QTest::newRow("empty") << "";
    }

    // Each row replaces the valid address of update(). The refusal shows as a notice, and the
    // download's coroutine is not called, so started stays 0.
    void onlyAnHttpsUpdateAddressIsDownloaded()
    {
        QFETCH(QString, url);
        ConsoleCapture console(false);
        UpdateInfo info = update(false);
        info.updateUrl = url;
        auto controller = dialog(info);
        QSignalSpy snack(controller.get(), &UpdateDialogController::snackBarRequested);
        controller->downloadAndInstall();
        // The notice is waited for first; it marks that the refusal has happened, so the zero
        // below is not merely a download yet to start.
        QTRY_COMPARE(snack.count(), 1);
        QVERIFY(snack.at(0).at(0).toString().startsWith("Update failed: "));
        QCOMPARE(_download->started, 0);
        QVERIFY(!controller->isDownloading());
    }
};

QV_REGISTER_TEST(UpdateDialogControllerTest)
#include "UpdateDialogControllerTest.moc"
