/*
 * Drives the update service through its checks, its schedule, downloads and installer starts,
 * against a fake backend, a fake signature verifier and a temporary platform. A check sends one
 * request and publishes a new version; a download writes the installer into a private folder;
 * installing verifies that file, starts it and leaves the process. Starting and leaving go through
 * two replaced functions that record their calls, so the run goes on afterwards. The service is a
 * single instance for the whole process: init resets timings, token and folders, but the announced
 * update lives on, and some cases rely on their place in the order.
 */
#include "base/Async.h"
#include "base/Console.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "base/ExitCleanupHook.h"
#include "logging/LogWriter.h"
#include "services/update/InstallFailure.h"
#include "services/update/UpdateService.h"
#include "platform/AdministratorState.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/TestBounds.h"
#include "support/ScopedUmask.h"
#include "support/backend/FakeBackend.h"
#include "support/FakeSignatureVerifier.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

// Lets a backend answer serve as a column of a data table and be fetched from it.
Q_DECLARE_METATYPE(FakeBackend::Answer)

namespace {

// Answers are set and requests are counted under this one path, so the two cannot drift apart.
const QString checkPath = FakeBackend::admin("/api/app-update/check");

// By default it announces a version above the 1.0.152 in use. Its URL is not downloaded by these
// cases, which build their own records with downloadable().
Json updateAnswer(const std::string& version = "1.0.160", bool available = true)
{
    return Json{{"success", true},
                {"current_version", "1.0.152"},
                {"latest_version", version},
                {"update_available", available},
                {"force_update", false},
                {"update_url", "placeholder"},
                {"changelog", "fixes"},
                {"release_date", "2024-05-01"}};
}

// Short delays for the schedule; room for a check to succeed on a loaded machine.
UpdateService::Timings testTimings()
{
    // Fields not set here, such as the bound for the preference store, keep their defaults.
    UpdateService::Timings timings;
    timings.initialCheckDelay = 40ms;
    timings.periodicInterval = 150ms;
    timings.checkTimeout = 5000ms;
    timings.fileSettleDelay = 1ms;
    timings.exitDelay = 1ms;
    timings.exitCleanupBound = 2000ms;
    timings.downloadIdleTimeout = 5000ms;
    return timings;
}

} // namespace

class UpdateServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // A child of this object, which deletes it; the verifier below is borrowed from the platform.
    FakeBackend* _backend = nullptr;
    FakeSignatureVerifier* _verifier = nullptr;
    QStringList _started;
    QList<int> _exits;
    // Read at the moment the installer starts, because the hold is released again before
    // installUpdate() is done. It stays at -1 if nothing was started.
    int _holdsAtStart = -1;
    // The cleanup count as it stood when the exit was asked for, which shows the order of the two;
    // a later reading could not.
    int _cleanupsBeforeExit = -1;
    // A case sets these to act in the middle of a start or an exit. They capture its locals by
    // reference, so cleanup has to clear them.
    std::function<void()> _onStart;
    std::function<void()> _onExit;

    UpdateService& service() { return UpdateService::instance(); }

    QString temporaryDir() const { return PlatformContext::current().paths->temporaryDir(); }

    // Every file below the temporary folder.
    QStringList temporaryFiles() const
    {
        QStringList files;
        QDir dir(temporaryDir());
        // Goes one level deep, which is enough because private folders are made directly in the
        // temporary folder.
        for (const QFileInfo& folder : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files))
                files.append(file.filePath());
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files))
            files.append(file.filePath());
        return files;
    }

    UpdateInfo downloadable(const QString& path, const QString& version = "1.0.160")
    {
        // Leaves the file size unset, so the record gives a download no size to be held to unless
        // the case adds one. The version becomes part of the saved file's name.
        UpdateInfo info;
        info.latestVersion = version;
        info.updateAvailable = true;
        info.updateUrl = _backend->origin(0) + path;
        return info;
    }

private slots:
    void initTestCase()
    {
        // Needed for the signal spies, which store the published record as a variant.
        qRegisterMetaType<UpdateInfo>();
        _platform = TestPlatform::install();
        _verifier = _platform->signatureVerifier();
        _backend = new FakeBackend(this);
        _backend->installInto(PlatformContext::current());
        // Stands in for starting a program and for ending the process. The second returns where a
        // real exit would not, so a case can look at what happened afterwards.
        service().setProcessSeams({[this](const QString& program) {
                                       _started.append(program);
                                       _holdsAtStart = _verifier->heldNow();
                                       if (_onStart)
                                           _onStart();
                                       return QString();
                                   },
                                   [this](int code) {
                                       _exits.append(code);
                                       _cleanupsBeforeExit = ExitCleanupHook::runCount();
                                       if (_onExit)
                                           _onExit();
                                   }});
    }

    void init()
    {
        // The service outlives each case, so timings that one case shortened are put back here
        // before the next.
        service().setTimings(testTimings());
        _backend->reset();
        // A case sends no Authorization header unless it stores a token itself.
        PreferenceStore::instance().remove("user_token");
        _started.clear();
        _exits.clear();
        // Removed and made anew, because several cases require that no file or folder is left in
        // it.
        QDir(temporaryDir()).removeRecursively();
        QDir().mkpath(temporaryDir());
    }

    void cleanup()
    {
        // A schedule still running would send checks into the next case and upset its request
        // counts.
        service().stopPeriodicCheck();
        service().setDownloadLimits(UpdateService::DownloadLimits{});
        _onStart = nullptr;
        _onExit = nullptr;
    }

    void defaultTimingsAreTheProductValues()
    {
        // The only place that sees these values, as init replaces them with short ones before each
        // case.
        const UpdateService::Timings defaults;
        QCOMPARE(defaults.initialCheckDelay, 5000ms);
        // One day, 86,400,000 ms.
        QCOMPARE(defaults.periodicInterval, Millis(24 * 3600 * 1000));
        QCOMPARE(defaults.checkTimeout, 10'000ms);
        QCOMPARE(defaults.preferencesBound, 2000ms);
        QCOMPARE(defaults.fileSettleDelay, 500ms);
        QCOMPARE(defaults.exitDelay, 500ms);
        QCOMPARE(defaults.exitCleanupBound, 5000ms);
        QCOMPARE(defaults.downloadIdleTimeout, 60'000ms);
        QCOMPARE(defaults.logFlushBound, 1000ms);
        const UpdateService::DownloadLimits limits;
        // One gibibyte; the smallest margin below is one mebibyte. The cases on download size use
        // far smaller limits.
        QCOMPARE(limits.sizeCap, 1024LL * 1024 * 1024);
        QCOMPARE(limits.minimumMargin, 1024 * 1024);
    }

    // Runs first: nothing has been announced yet in this process.
    void aCheckDuringACheckAnswersTheLastResultWithoutARequest()
    {
        // The delay keeps the first check waiting for its answer while the second one is made.
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer()).after(150ms));
        std::optional<UpdateInfo> first;
        bool firstDone = false;
        // The lambda captures nothing and takes references as parameters: parameters live in the
        // coroutine's frame, while captures would be gone with the temporary lambda after the
        // first suspension. The locals referred to must outlive the task, which the wait for
        // `firstDone` sees to.
        Async::fireAndForget([](UpdateService& s, std::optional<UpdateInfo>& out, bool& done) -> QCoro::Task<void> {
            out = co_await s.checkForUpdate();
            done = true;
        }(service(), first, firstDone));
        // True at once, since the coroutine runs up to its first suspension before the call
        // returns.
        QVERIFY(service().isChecking());

        // Even a manual check answers empty here: one is already running and no update has been
        // announced yet.
        QCOMPARE(runTask(service().checkForUpdate(true)), std::optional<UpdateInfo>());
        QTRY_VERIFY(firstDone);
        QVERIFY(first && first->latestVersion == "1.0.160");
        // One request for two checks shows that the second was answered from memory.
        QCOMPARE(_backend->requestsTo(checkPath).size(), 1);

        // Now there is an announced update: a check meanwhile answers it.
        Async::fireAndForget([](UpdateService& s) -> QCoro::Task<void> { co_await s.checkForUpdate(); }(service()));
        // Overlaps the check just started, so it gets the update announced earlier, without a
        // request of its own.
        const auto during = runTask(service().checkForUpdate());
        QVERIFY(during && during->latestVersion == "1.0.160");
        // Lets the background check end, or the next case would find the service busy and get an
        // old answer.
        QTRY_VERIFY(!service().isChecking());
        QCOMPARE(_backend->requestsTo(checkPath).size(), 2);
    }

    void anAvailableUpdateIsPublishedWithTheCheckHeaders()
    {
        // Stored protected, as the auth state stores it.
        QVERIFY(PreferenceStore::instance().setProtectedString("user_token", "bearer tok-123"));
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer("1.0.170")));
        // Made before the check, since the signal is sent while it runs.
        QSignalSpy published(&service(), &UpdateService::updateAvailableStream);
        ConsoleCapture console(false);

        const auto info = runTask(service().checkForUpdate());
        QVERIFY(info && info->updateAvailable);
        QCOMPARE(published.size(), 1);
        QCOMPARE(published.at(0).at(0).value<UpdateInfo>().latestVersion, QString("1.0.170"));
        QCOMPARE(service().availableUpdate()->latestVersion, QString("1.0.170"));

        const auto sent = _backend->requestsTo(checkPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).domain, 0);
        QCOMPARE(sent.at(0).method, QByteArray("GET"));
        QCOMPARE(sent.at(0).header("Current-Version"), QByteArray("1.0.152"));
        QCOMPARE(sent.at(0).header("Platform"), QByteArray("windows"));
        // "Bearer " is put in front of the stored text whatever that text holds, so a token that
        // already starts with "bearer" has the word twice.
        QCOMPARE(sent.at(0).header("Authorization"), QByteArray("Bearer bearer tok-123"));
        QVERIFY(!sent.at(0).hasHeader("X-Authorization"));
        // "bearer tok-123" has 14 characters. The log gives the length only, and the next check
        // makes sure the token itself stays out of it.
        QVERIFY(console.contains("[UpdateService] Got token: yes (14 chars)"));
        QVERIFY(!console.text().contains("tok-123"));
    }

    void withoutATokenNoAuthorizationIsSent()
    {
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer()));
        ConsoleCapture console(false);
        runTask(service().checkForUpdate());
        QVERIFY(!_backend->requestsTo(checkPath).at(0).hasHeader("Authorization"));
        QVERIFY(console.contains("[UpdateService] Got token: null"));
    }

    void aPlainTokenOfAnEarlierVersionIsStillRead()
    {
        // Stored without protection, unlike in the case before; the reader has to accept both
        // forms.
        PreferenceStore::instance().setString("user_token", "legacy-token");
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer()));
        runTask(service().checkForUpdate());
        QCOMPARE(_backend->requestsTo(checkPath).at(0).header("Authorization"), QByteArray("Bearer legacy-token"));
    }

    void noUpdateAnswersNothingOrTheNoUpdateRecord()
    {
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer()));
        // Makes sure there is an announced update, which the answers without one must then leave
        // in place.
        QVERIFY(runTask(service().checkForUpdate())); // an update announced before
        _backend->setAnswer(checkPath, FakeBackend::Answer::json({{"success", true}, {"update_available", false}}));
        QSignalSpy published(&service(), &UpdateService::updateAvailableStream);

        // The argument decides how "nothing new" is told: false answers nothing, true answers a
        // record that names the running version.
        QCOMPARE(runTask(service().checkForUpdate(false)), std::optional<UpdateInfo>());
        const auto manual = runTask(service().checkForUpdate(true));
        QCOMPARE(manual, std::optional<UpdateInfo>(UpdateInfo::noUpdate("1.0.152")));
        // The no-update record is only returned and never published, so listeners do not take it
        // for an offer.
        QCOMPARE(published.size(), 0);
        // The announced update of before is kept.
        QCOMPARE(service().availableUpdate().value_or(UpdateInfo()).latestVersion, QString("1.0.160"));
    }

    void badAnswersFailTheCheckCleanly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("latest version as a number") << 200 << QByteArray(R"({"success": true, "update_available": true, "latest_version": 160})") << 0 << "Error checking for updates";
        QTest::newRow("text for a boolean") << 200 << QByteArray(R"({"success": true, "update_available": "yes"})") << 0 << "Error checking for updates";
        QTest::newRow("no JSON") << 200 << QByteArray("<html>oops</html>") << 0 << "Error checking for updates";
        QTest::newRow("a list") << 200 << QByteArray("[]") << 0 << "Error checking for updates";
        // The failure flag outweighs the update offered in the same answer.
        QTest::newRow("success false") << 200 << QByteArray(R"({"success": false, "update_available": true})") << 0 << "API returned success=false";
        QTest::newRow("server error") << 500 << QByteArray(R"({"success": true})") << 0 << "Update check failed with status 500";
        // Sent after 1,000 ms, while the check gives up at the 300 ms set in the test below.
        QTest::newRow("past the bound") << 200 << QByteArray(R"({"success": true})") << 1000 << "Error checking for updates";
    }
    void badAnswersFailTheCheckCleanly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, line);
        // Changes one field of the timings in use. Only the delayed row needs the short bound; the
        // others keep five seconds so that load cannot fail them for the wrong reason.
        if (delayMs > 0) {
            UpdateService::Timings timings = service().timings();
            timings.checkTimeout = 300ms;
            service().setTimings(timings);
        }
        _backend->setAnswer(checkPath, FakeBackend::Answer::raw(status, body, "application/json").after(Millis(delayMs)));
        QSignalSpy published(&service(), &UpdateService::updateAvailableStream);
        ConsoleCapture console(false);
        // Asked as a manual check, which would get a record if there were merely no update; empty
        // therefore means that the check failed.
        QCOMPARE(runTask(service().checkForUpdate(true)), std::optional<UpdateInfo>());
        QVERIFY2(console.contains("[UpdateService] " + line), qPrintable(console.text()));
        // The flag has to drop on failure too, or each later check would take this one for still
        // running and send nothing.
        QVERIFY(!service().isChecking());
        QCOMPARE(published.size(), 0);
    }

    void theScheduleChecksFirstAfterTheDelayThenPeriodically()
    {
        _backend->setAnswer(checkPath, FakeBackend::Answer::json({{"success", true}, {"update_available", false}}));
        ConsoleCapture console(false);
        // Started twice on purpose: the second call must be skipped, not set up a second schedule
        // beside the first.
        service().startPeriodicCheck();
        service().startPeriodicCheck();
        QVERIFY(console.contains("UpdateService: Already initialized, skipping"));
        // Starting sends nothing by itself; the first check is due only after its 40 ms delay.
        QVERIFY(_backend->requestsTo(checkPath).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(checkPath).size(), 1, 2000);
        // The first check plus two periodic ones. At 150 ms each that takes well under a second;
        // the rest of the limit is for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(_backend->requestsTo(checkPath).size() >= 3, 3000);
        service().stopPeriodicCheck();
        QVERIFY(!service().isPeriodicStarted());
    }

    void aStoppedScheduleSendsNothing()
    {
        _backend->setAnswer(checkPath, FakeBackend::Answer::json({{"success", true}}));
        ConsoleCapture console(false);
        service().startPeriodicCheck();
        service().stopPeriodicCheck();
        // A schedule still running would have started its first check and a periodic one.
        QVERIFY(LoopWaits::timersDueWithinFired(std::max(service().timings().initialCheckDelay,
                                                         service().timings().periodicInterval)));
        // The longer of the two delays, 150 ms, has passed by now. The log shows that no check
        // began, the backend that none arrived.
        QVERIFY(!console.contains("checkForUpdate() called"));
        QVERIFY(_backend->requestsTo(checkPath).isEmpty());
    }

    void aDownloadReportsProgressIntoAPrivateFolder()
    {
        const QByteArray installer(300 * 1024, 'x');
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, installer, "application/octet-stream"));
        QList<double> progress;
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"),
                                                           [&](double fraction) { progress.append(fraction); }));
        QVERIFY(path);
        // The name is built from the version in the record, not taken from the URL's setup.exe.
        QCOMPARE(QFileInfo(*path).fileName(), QString("Quorvia_1.0.160_setup.exe"));
        const QFileInfo folder(QFileInfo(*path).absolutePath());
        // The private folder lies directly in the temporary one. Both paths are made canonical,
        // since either may lead through a link.
        QCOMPARE(QFileInfo(folder.absolutePath()).canonicalFilePath(), QFileInfo(temporaryDir()).canonicalFilePath());
        // No writing by group or others and no reading by others; the owner's own rights are
        // checked in the next case.
        QCOMPARE(folder.permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther), QFile::Permissions());
        QFile saved(*path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), installer);
        QVERIFY(!progress.isEmpty());
        // Progress is a fraction that ends at exactly 1 and, by the next check, never goes back.
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    // Made by the file layer with its rights set on its own handle: whatever the process's
    // mask, the user alone may use it from the moment it exists.
    void thePrivateFolderIsTheCurrentUsersAloneFromItsStart()
    {
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, QByteArray(1024, 'x'), "application/octet-stream"));
        // An ordinary mkdir with 0700 would give 0700 & ~0277 = 0500 under this mask, so finding
        // 0700 below shows that the rights were set explicitly.
        const ScopedUmask mask(0277);
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), {}));
        QVERIFY(path);
        const QString folder = QFileInfo(*path).absolutePath();
        struct stat info;
        // Looks at the entry itself: a link standing in the folder's place would be seen as a
        // link, not followed.
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
        QVERIFY(!SimulatedWindows::userCanChange(folder));
    }

    // Swapped between its making and the installer's write, as a program of the user could:
    // the download is refused and nothing is written into what stands there now.
    void aPrivateFolderSwappedBeforeTheWriteIsRefused_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link to another folder") << "link";
        QTest::newRow("a folder of the user's") << "user's folder";
        QTest::newRow("a folder anybody may write") << "loose folder";
    }
    void aPrivateFolderSwappedBeforeTheWriteIsRefused()
    {
        QFETCH(QString, planted);
        // Handing a folder to another user is not possible everywhere, so this row is skipped
        // where the simulation gives a reason.
        if (planted == "user's folder" && !SimulatedWindows::userSkipReason().isEmpty())
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, QByteArray(1024, 'x'), "application/octet-stream"));
        const QString elsewhere = _platform->paths().documentsDir() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        QString swapped;
        // The service logs the target path after it has made the folder and before it writes. The
        // sink runs inside that log call, so the swap falls exactly between the two steps.
        const int sink = Console::addSink([&](const QString& line) {
            static const QString marker = QStringLiteral("Saving to: ");
            // Acts on the first matching line only, since a second swap would rename the planted
            // entry.
            if (!swapped.isEmpty() || !line.contains(marker))
                return;
            // What follows the marker is the installer's full path; its parent is the private
            // folder.
            swapped = QFileInfo(line.mid(line.indexOf(marker) + marker.size())).absolutePath();
            // Moved aside, not deleted, so the folder the service made still exists under another
            // name and only its path now leads elsewhere.
            QVERIFY(QDir().rename(swapped, swapped + ".ours"));
            if (planted == "link") {
                QVERIFY(QFile::link(elsewhere, swapped));
            } else {
                QVERIFY(QDir().mkdir(swapped));
                QVERIFY(planted == "user's folder" ? SimulatedWindows::giveToUser(swapped) : SimulatedWindows::loosenRights(swapped));
            }
        });
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), {}));
        // The sink refers to locals of this case and must not outlive them.
        Console::removeSink(sink);
        // Without a swap the checks below would prove nothing, for instance if the wording of the
        // log line had changed.
        QVERIFY(!swapped.isEmpty());
        QCOMPARE(path, std::nullopt);
        // Covers the link, through which a write would have landed here. System entries are listed
        // too, so special files would also show.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        // The planted folder is still there and empty, the planted link still a link: the refusal
        // neither writes into them nor removes them.
        if (planted != "link")
            QCOMPARE(QDir(swapped).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
        else
            QVERIFY(QFileInfo(swapped).isSymLink());
    }

    void aDownloadWithoutContentLengthReportsNoProgress()
    {
        FakeBackend::Answer answer = FakeBackend::Answer::raw(200, QByteArray(64 * 1024, 'y'), "application/octet-stream");
        // A chunked answer states no total size, so there is nothing to work out a fraction from
        // and the callback is never called.
        answer.chunked = true;
        _backend->setAnswer("/files/setup.exe", answer);
        int calls = 0;
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), [&](double) { ++calls; }));
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path).size(), qint64(64 * 1024));
        QCOMPARE(calls, 0);
    }

    // A server that stops sending: the download fails once nothing has come for the idle
    // bound, and nothing of it is left to be started.
    void aStalledDownloadFailsAtTheIdleBound_data()
    {
        QTest::addColumn<FakeBackend::Answer>("answer");
        const QByteArray installer(64 * 1024, 'z');
        const auto raw = [&] { return FakeBackend::Answer::raw(200, installer, "application/octet-stream"); };
        FakeBackend::Answer chunked = raw();
        chunked.chunked = true;
        // The first answer is late as a whole, the others stop after 16 KiB and 20 KiB of 64 KiB.
        // The idle bound has to cover the wait for the head as well as gaps in the body.
        QTest::newRow("before the head") << raw().after(5000ms);
        QTest::newRow("in the body") << raw().stallingAfter(16 * 1024);
        QTest::newRow("in a chunked body") << chunked.stallingAfter(20 * 1024);
    }
    void aStalledDownloadFailsAtTheIdleBound()
    {
        QFETCH(FakeBackend::Answer, answer);
        UpdateService::Timings timings = service().timings();
        // Far below the 5,000 ms delay of the first row, so the bound ends the wait before an
        // answer comes.
        timings.downloadIdleTimeout = 300ms;
        service().setTimings(timings);
        _backend->setAnswer("/files/setup.exe", answer);
        ConsoleCapture console(false);
        // The last argument limits the whole run, so a download that never gave up would fail here
        // instead of hanging.
        QVERIFY(!runTask(service().downloadUpdate(downloadable("/files/setup.exe"), nullptr), 5000));
        QVERIFY2(console.contains("[UpdateService] Error downloading update: no data from the download server for 300 ms"),
                 qPrintable(console.text()));
        // The part already received is gone, and by the next check the private folder made for it
        // too.
        QCOMPARE(temporaryFiles(), QStringList());
        QVERIFY(QDir(temporaryDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void aDownloadIsBoundByItsAnnouncedSize_data()
    {
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<bool>("announcesLength");
        QTest::addColumn<QString>("recordedSize");
        QTest::addColumn<bool>("saved");
        // The cap is 100,000 bytes here, the margin at least 1,000.
        QTest::newRow("nothing announced, under the cap") << 90'000 << false << "" << true;
        QTest::newRow("nothing announced, past the cap") << 150'000 << false << "" << false;
        // 105,000 is more than the recorded 100,000 plus the smallest margin of 1,000, and still
        // passes, so the margin in force for this size is wider than that minimum.
        QTest::newRow("within the record's margin") << 105'000 << false << "100000" << true;
        QTest::newRow("past the record's margin") << 200'000 << false << "100000" << false;
        // Here the answer states its length, and that alone is already more than the record
        // allows.
        QTest::newRow("a length above the record's") << 200'000 << true << "100000" << false;
        // The cap of 100,000 holds for downloads of unknown size; a length stated by the server
        // takes its place when the record gives none.
        QTest::newRow("a length above the cap") << 150'000 << true << "" << true;
    }
    void aDownloadIsBoundByItsAnnouncedSize()
    {
        QFETCH(int, bodySize);
        QFETCH(bool, announcesLength);
        QFETCH(QString, recordedSize);
        QFETCH(bool, saved);
        // Small limits keep the bodies small; cleanup puts the defaults back.
        service().setDownloadLimits({.sizeCap = 100'000, .minimumMargin = 1000});
        FakeBackend::Answer answer = FakeBackend::Answer::raw(200, QByteArray(bodySize, 'q'), "application/octet-stream");
        answer.chunked = !announcesLength;
        _backend->setAnswer("/files/setup.exe", answer);
        UpdateInfo info = downloadable("/files/setup.exe");
        // An empty column stands for a record without a size, which differs from one whose size is
        // an empty text.
        if (!recordedSize.isEmpty())
            info.fileSize = recordedSize;
        ConsoleCapture console(false);
        const auto path = runTask(service().downloadUpdate(info, nullptr), 5000);
        QCOMPARE(bool(path), saved);
        if (saved) {
            QCOMPARE(QFileInfo(*path).size(), qint64(bodySize));
            return;
        }
        // Matches only the start of the message, because what follows depends on which limit was
        // passed.
        QVERIFY2(console.contains("[UpdateService] Error downloading update: the download is larger than the "),
                 qPrintable(console.text()));
        QCOMPARE(temporaryFiles(), QStringList());
        QVERIFY(QDir(temporaryDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void failedDownloadsCreateNoFile_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << "1.0.160" << 404;
        // The version goes into the file name, so a separator or a drive colon in it could lead
        // the file out of the private folder. Such versions are refused although the server
        // answers with 200.
        QTest::newRow("backslash in the version") << "..\\..\\evil" << 200;
        QTest::newRow("slash in the version") << "../evil" << 200;
        QTest::newRow("drive colon in the version") << "C:evil" << 200;
    }
    void failedDownloadsCreateNoFile()
    {
        QFETCH(QString, version);
        QFETCH(int, status);
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(status, "MZ-payload", "application/octet-stream"));
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe", version), nullptr));
        QVERIFY(!path);
        QCOMPARE(temporaryFiles(), QStringList());
        // No empty private folder is left behind either.
        QVERIFY(QDir(temporaryDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    void unreachableDownloadsAnswerNothing_data()
    {
        QTest::addColumn<int>("mode");
        // Passed as a number and turned back in the test, which spares the mode a metatype of its
        // own.
        QTest::newRow("refused") << int(FakeBackend::Mode::refusing);
        QTest::newRow("untrusted certificate") << int(FakeBackend::Mode::untrustedCertificate);
    }
    void unreachableDownloadsAnswerNothing()
    {
        QFETCH(int, mode);
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, "MZ-payload", "application/octet-stream"));
        _backend->setMode(0, FakeBackend::Mode(mode));
        ConsoleCapture console(false);
        QVERIFY(!runTask(service().downloadUpdate(downloadable("/files/setup.exe"), nullptr)));
        // Only the fixed part of the line is compared; the network error that follows differs
        // between the two rows.
        QVERIFY2(console.contains("[UpdateService] Error downloading update: "), qPrintable(console.text()));
        QCOMPARE(temporaryFiles(), QStringList());
    }

    void anUnsignedInstallerIsNeverStarted()
    {
        // The verifier is never told of these bytes, so the download succeeds and the refusal
        // comes at the install.
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, "unsigned-installer", "application/octet-stream"));
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), nullptr));
        QVERIFY(path);
        ConsoleCapture console(false);
        // The exception passes through runTask() to this point. QFAIL leaves the case if nothing
        // was thrown.
        try {
            runTask(service().installUpdate(*path));
            QFAIL("an unsigned installer was accepted");
        } catch (const InstallFailure& refused) {
            // The refusal's kind, so that the update dialog can word it in Chinese too.
            QCOMPARE(refused.kind(), InstallFailure::Kind::signatureInvalid);
            QCOMPARE(refused.refusal(), SignatureVerdict::Refusal::notSigned);
            QCOMPARE(QString(refused.what()), QString("The installer's signature is not valid: not signed"));
        }
        // Neither a start nor an exit: after a refusal the client keeps running.
        QVERIFY(_started.isEmpty());
        QVERIFY(_exits.isEmpty());
        QVERIFY(console.contains("UpdateService: Error installing update: "));
    }

    void aMissingInstallerIsReported()
    {
        try {
            // init has emptied the folder, so this name cannot exist.
            runTask(service().installUpdate(temporaryDir() + "/nothing.exe"));
            QFAIL("a missing installer was accepted");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString(error.what()), "Installer file not found: " + temporaryDir() + "/nothing.exe");
        }
        QVERIFY(_started.isEmpty());
    }

    void aSignedInstallerStartsHeldAndTheExitCleansUpFirst()
    {
        const QByteArray signedInstaller = "signed-installer-bytes";
        // Signing goes by content, not by path, which is why it can be done before the file
        // exists.
        _verifier->sign(signedInstaller);
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, signedInstaller, "application/octet-stream"));
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), nullptr));
        QVERIFY(path);
        // The count runs on for the whole process, so only the difference to this value tells
        // about this case.
        const int cleanupsBefore = ExitCleanupHook::runCount();

        runTask(service().installUpdate(*path));
        // The downloaded file itself is started, not a copy, as it already lies in a private
        // folder.
        QCOMPARE(_started, QStringList{*path});
        QCOMPARE(_holdsAtStart, 1);              // the verified file was held while it started
        QCOMPARE(_exits, QList<int>{0});
        // One more cleanup had run by the time the exit was asked for.
        QCOMPARE(_cleanupsBeforeExit, cleanupsBefore + 1);
        // The hold ends with the install; a file still held would show here.
        QCOMPARE(_verifier->heldNow(), 0);
    }

    // A line logged in the turn of the event loop that leaves for the installer would still
    // be queued when the process ends: the exit writes it out first.
    void aLineLoggedAsTheProcessLeavesIsWritten()
    {
        const QByteArray signedInstaller = "signed-installer-for-the-log";
        _verifier->sign(signedInstaller);
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, signedInstaller, "application/octet-stream"));
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), nullptr));
        QVERIFY(path);
        // Lies in the platform's root and does not exist until the line below is written.
        const QString log = _platform->root() + "/exit_log.txt";
        // Due together with the exit's own wait, and first in line: it runs in the exit's turn.
        _onStart = [&] {
            QTimer::singleShot(service().timings().exitDelay, Qt::PreciseTimer,
                               [log] { LogWriter::append(log, "last words\n"); });
        };
        // Filled inside the exit call, because in a real exit nothing written later would count.
        // The placeholder text tells a missing file from an empty one.
        QByteArray atExit;
        _onExit = [&] {
            QFile file(log);
            atExit = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
        };
        runTask(service().installUpdate(*path));
        QCOMPARE(_exits, QList<int>{0});
        QCOMPARE(atExit, QByteArray("last words\n"));
    }

    void anInstallerFromElsewhereIsCopiedIntoAPrivateFolderFirst()
    {
        const QByteArray signedInstaller = "another-signed-installer";
        _verifier->sign(signedInstaller);
        // Outside the temporary folder, so it cannot count as one of the service's own downloads.
        const QString outside = _platform->root() + "/shared/Quorvia_1.0.161_setup.exe";
        QDir().mkpath(QFileInfo(outside).absolutePath());
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(signedInstaller);
        file.close();

        runTask(service().installUpdate(outside));
        QCOMPARE(_started.size(), 1);
        // Started from a copy under the same file name, inside the temporary folder.
        QVERIFY(_started.at(0) != outside);
        QCOMPARE(QFileInfo(_started.at(0)).fileName(), QFileInfo(outside).fileName());
        QVERIFY(_started.at(0).startsWith(temporaryDir()));
        // The signature was checked on the copy, so the file verified is the file started.
        // Checking the original would leave room for a change before the copy was made.
        QCOMPARE(_verifier->verifiedPaths().last(), _started.at(0));
    }

    // The installer's folder may be the user's: a link at its name is refused, so the client
    // never copies with its rights a file the user may not read into a folder the user reads.
    void anInstallerLinkedFromElsewhereIsNotCopied()
    {
        const QByteArray signedInstaller = "a-signed-installer-behind-a-link";
        // The content is signed, so a refusal can only be due to the link.
        _verifier->sign(signedInstaller);
        const QString target = _platform->root() + "/unreadable/setup.exe";
        const QString outside = _platform->root() + "/shared/Quorvia_1.0.162_setup.exe";
        QDir().mkpath(QFileInfo(target).absolutePath());
        QDir().mkpath(QFileInfo(outside).absolutePath());
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(signedInstaller);
        file.close();
        // The link takes the installer's place at `outside`, and the real file sits in another
        // folder.
        QVERIFY(QFile::link(target, outside));

        ConsoleCapture console(false);
        try {
            runTask(service().installUpdate(outside));
            QFAIL("an installer behind a link was copied");
        } catch (const InstallFailure& refused) {
            // The kind says that it failed at the copy, before a signature was looked at.
            QCOMPARE(refused.kind(), InstallFailure::Kind::notCopied);
        }
        QVERIFY(_started.isEmpty());
        // No copy was left under the installer's name.
        QCOMPARE(temporaryFiles().filter("setup.exe"), QStringList());
        // Nor the private folder made for the copy.
        QCOMPARE(QDir(temporaryDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(console.contains("Not copying the installer: "));
    }

    // Last: it replaces the token reader for the rest of the run.
    void aPreferenceStoreThatDoesNotOpenInTimeIsLeftAtItsBound()
    {
        PreferenceStore::instance().setProtectedString("user_token", "tok-late");
        // The store would take ten seconds and the check waits 50 ms for it, so the two outcomes
        // are far enough apart to tell by the clock.
        UpdateService::Timings timings = service().timings();
        timings.preferencesBound = 50ms;
        service().setTimings(timings);
        const Millis storeOpensAfter = 10000ms;
        // Replaces the reader for good, as nothing puts the old one back; a case that needs a
        // stored token has to run before this one.
        service().setTokenReader([storeOpensAfter]() -> QCoro::Task<std::optional<QString>> {
            co_await Async::sleep(storeOpensAfter);
            co_return PreferenceStore::instance().getProtectedString("user_token");
        });
        _backend->setAnswer(checkPath, FakeBackend::Answer::json(updateAnswer()));
        ConsoleCapture console(false);
        QElapsedTimer clock;
        clock.start();
        // The check still succeeds: a token that comes too late counts as none and does not stop
        // the request.
        QVERIFY(runTask(service().checkForUpdate()));
        // Ending before the store could have opened shows that the check did not wait it out.
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), storeOpensAfter));
        QVERIFY(console.contains("[UpdateService] Error getting shared prefs: "));
        QVERIFY(console.contains("[UpdateService] Got token: null"));
        QVERIFY(!_backend->requestsTo(checkPath).at(0).hasHeader("Authorization"));
    }

    // The elevated installer starts from the folder: a library a program of the user put there
    // would run with the installer's rights. Last in the class: the administrator answer is
    // recorded once per process.
    void anElevatedClientsPrivateFolderIsChangedByAnElevatedProcessAlone()
    {
        // The answer can be recorded only once per process. If it already stands at no, the
        // elevated case cannot be set up and is skipped.
        if (!AdministratorState::hasAdministratorRights() && !AdministratorState::set(true))
            QSKIP("the administrator answer of this process was recorded as no");
        _backend->setAnswer("/files/setup.exe", FakeBackend::Answer::raw(200, QByteArray(1024, 'x'), "application/octet-stream"));
        const auto path = runTask(service().downloadUpdate(downloadable("/files/setup.exe"), {}));
        QVERIFY(path);
        const QString folder = QFileInfo(*path).absolutePath();
        struct stat info;
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        // 0755 where the client without these rights makes 0700: others may enter and read the
        // folder, but only its owner may change what is in it.
        QCOMPARE(int(info.st_mode & 07777), 0755);
        // Asks from the user's side as well, so the result does not hang on the mode bits alone.
        QVERIFY(!SimulatedWindows::userCanChange(folder));
    }
};

QV_REGISTER_TEST(UpdateServiceTest)
#include "UpdateServiceTest.moc"
