/*
 * Runs the server list from its start to its latency round against a fake backend, a simulated
 * Windows command layer and a real record store on disk. A test usually prepares the cache box,
 * the stored preferences and the backend's answers, then calls started(), which returns once the
 * start has finished. Request counts, the start-up log and the reopened box then show which path
 * was taken. The store, the environment variables and the preferences are shared, so init() and
 * cleanup() reset them, and tests that plant links undo them before their first check.
 */
#include "AuthProviderFixture.h"
#include "models/cache/ServerAdapter.h"
#include "providers/servers/ServerProvider.h"
#include "storage/records/RecordStore.h"
#include "base/SafeFolder.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/FolderSnapshot.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

// The server list: start-up with its cache box and repair, the fetch with its attempts and
// fallback, the pending refresh, the filters and sort, and the latency round.
class ServerProviderTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;
    // One store serves the whole class. The provider gets a bare pointer to it, so a test can
    // reopen the box once its provider is gone.
    std::unique_ptr<RecordStore> _store;
    // The values given to APPDATA and USERPROFILE, kept so that cleanup() can put them back after
    // a test has unset them.
    QString _appData;
    QString _userProfile;

    static QString serversPath() { return FakeBackend::admin("/api/servers"); }

    // Shortens the waits from start to repair so that a whole ladder of retries fits in a test.
    static ServerProvider::Timings quick()
    {
        ServerProvider::Timings timings;
        timings.retryStep = 20ms;
        timings.authWait = 300ms;
        timings.pendingInterval = 40ms;
        // One hour keeps the latency round out of tests that do not ask for it.
        timings.pingInterval = Millis(3600000);
        timings.connectedDelay = 10ms;
        timings.retry2Settle = 1ms;
        timings.retry3Settle = 1ms;
        timings.killSettle = 1ms;
        timings.killTimeout = 200ms;
        timings.api.requestTimeout = 700ms;
        timings.api.pingTimeout = 500ms;
        return timings;
    }

    // The uuid is a recognisable marker: tests search the logs for it to show that server secrets
    // are not written there.
    static Json serverJson(const QString& id, const QString& name, const QString& country = "Japan",
                           const QString& host = "198.51.100.1")
    {
        return Json{{"id", JsonUtil::toStd(id)}, {"name", JsonUtil::toStd(name)}, {"country", JsonUtil::toStd(country)},
                    {"host", JsonUtil::toStd(host)}, {"vless_uuid", "uuid-secret-7f3a"}};
    }
    // Gives ids "1" to the count and names "Node 1" onwards, so the number of servers is enough to
    // recognise an answer.
    static Json list(int count)
    {
        Json servers = Json::array();
        for (int i = 0; i < count; ++i)
            servers.push_back(serverJson(QString::number(i + 1), QStringLiteral("Node %1").arg(i + 1)));
        return servers;
    }

    // Fills the box and closes it again, so that the provider has to open it itself. A failing
    // QVERIFY here leaves only this helper; the test goes on, already marked as failed.
    void storeCache(int count)
    {
        auto box = _store->openBox<Server>(ServerProvider::boxName).box;
        QVERIFY(box);
        std::vector<Server> servers;
        for (int i = 0; i < count; ++i)
            servers.push_back(Server{.id = QString::number(i + 1), .name = QStringLiteral("Cached %1").arg(i + 1)});
        QVERIFY(box->replaceAll(servers));
        _store->closeBox(ServerProvider::boxName);
    }

    // Gives -1 when the box cannot be opened, which keeps that case apart from an empty box. The
    // tests destroy their provider before calling this.
    int cachedCount()
    {
        auto opening = _store->openBox<Server>(ServerProvider::boxName);
        return opening.ok() ? opening.box->size() : -1;
    }

    // With an hour between ticks the background refresh adds no requests, so a count covers just
    // the start and the refreshes that the test causes.
    static ServerProvider::Timings noPendingRefresh()
    {
        ServerProvider::Timings timings = quick();
        timings.pendingInterval = Millis(3600000);
        return timings;
    }

    // Connects the account state before waiting, so that the start can already use its session.
    // The provider keeps working with the given pointer: tests declare the account state first, so
    // that it is destroyed last.
    std::unique_ptr<ServerProvider> started(AuthProvider* auth = nullptr, ServerProvider::Timings timings = quick())
    {
        auto provider = std::make_unique<ServerProvider>(timings, PreferenceOpeners::standard(), _store.get());
        if (auth)
            provider->update(auth);
        // Waits up to 20 seconds for the start to complete. Ending the run is the way out here,
        // since QVERIFY cannot be used in a function that returns a value.
        if (!runTask(provider->initCompleter().wait(Millis(20000))))
            qFatal("the server list did not start");
        return provider;
    }

    // Restores a session from a protected token on disk, so the account state is signed in without
    // a login request.
    std::unique_ptr<AuthProvider> signedIn()
    {
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        auto auth = AuthProviderFixture::restored();
        if (!auth->hasStoredToken())
            qFatal("no session was restored");
        return auth;
    }

    QStringList ids(const QList<Server>& servers)
    {
        QStringList result;
        for (const Server& server : servers)
            result.append(server.id);
        return result;
    }

    // Lies in the test's own working folder; the blank and the apostrophe in the name also try the
    // quoting of paths.
    QString outside() const { return QDir::currentPath() + "/another program's"; }
    QString storeFolder() const { return _store->folder(); }
    QString documents() const { return _userProfile + "/Documents"; }

    // Makes the parent folders first, as opening a file for writing does not create them.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A folder of another program's, holding files under the box files' names.
    void fillOutside(const QString& folder)
    {
        // The box names stand here for the folder links, and the ".target" files for the links
        // planted at single box names.
        writeFile(folder + "/servers.box", "another program's data");
        writeFile(folder + "/servers.lock", "4242\n");
        writeFile(folder + "/servers.box.target", "precious");
        writeFile(folder + "/servers.lock.target", "precious");
    }

    // Puts a link at place, pointing to target; what stood there is kept beside it.
    static void linkInPlace(const QString& place, const QString& target)
    {
        // exists() follows a link and is false when its target is gone, so the link itself is
        // asked for as well.
        if (QFileInfo(place).exists() || QFileInfo(place).isSymLink())
            QVERIFY(QFile::rename(place, place + ".kept"));
        QVERIFY(QFile::link(target, place));
    }
    // Undoes linkInPlace and does nothing where no link was planted, so it can be called for every
    // place without knowing which were used.
    static void unlinkPlace(const QString& place)
    {
        // Removing a link by its own path takes away the link and leaves its target alone.
        if (QFileInfo(place).isSymLink())
            QFile::remove(place);
        if (QFileInfo::exists(place + ".kept")) {
            // A folder may have been made at this place meanwhile, and rename does not replace an
            // existing entry, so it is cleared before the kept one returns.
            QDir(place).removeRecursively();
            QFile::rename(place + ".kept", place);
        }
    }
    void restorePlaces()
    {
        // The folders come before the box names: while the documents folder is still a link, the
        // paths below it lead into the outside folder.
        for (const QString& place : {storeFolder(), documents(), documents() + "/servers.box", documents() + "/servers.lock"})
            unlinkPlace(place);
        QDir(outside()).removeRecursively();
        QDir().mkpath(storeFolder());
        QDir().mkpath(documents());
    }

    // Plants a link where the user's program would: "store" (the application-support folder),
    // "documents", or "names" (each box name in the documents folder, to another program's file).
    void plant(const QString& what)
    {
        if (what == "store") {
            linkInPlace(storeFolder(), outside() + "/store");
        } else if (what == "documents") {
            linkInPlace(documents(), outside() + "/documents");
        } else if (what == "names") {
            // These links lead to the ".target" files, so anything written or deleted through them
            // would show up in the outside snapshot.
            for (const QString& name : {QStringLiteral("servers.box"), QStringLiteral("servers.lock")})
                linkInPlace(documents() + '/' + name, outside() + "/documents/" + name + ".target");
        }
    }

private slots:
    void initTestCase()
    {
        Console::setEcho(false);
        // The platform has to be installed before the adapter is made below, because the adapter
        // takes the platform's data protector.
        _fixture.install();
        _appData = QDir::currentPath() + "/AppData/Roaming";
        // A user folder whose name a shell would read as commands, a subexpression and a wildcard.
        _userProfile = QDir::currentPath() + "/Users/O'Neil & $(calc) [x] %TEMP%";
        QDir().mkpath(_userProfile + "/Documents");
        // The provider's box file paths depend on these two variables, so they must be set before
        // a provider starts.
        qputenv("APPDATA", _appData.toUtf8());
        qputenv("USERPROFILE", _userProfile.toUtf8());
        _store = std::make_unique<RecordStore>(_appData + "/Quorvia");
        QDir().mkpath(_store->folder());
        // The store needs an adapter for Server before a box of that type is opened.
        _store->registerAdapter<Server>(std::make_shared<ServerAdapter>(PlatformContext::current().dataProtector));
    }
    void init()
    {
        _fixture.reset();
        // Starts each test without a cache, whatever the previous one left in the box.
        _store->deleteBoxFromDisk(ServerProvider::boxName);
        // A test may have left a folder or a file under these names, so both ways of removal are
        // tried; the one that does not fit has no effect.
        for (const QString& path : ServerProvider::boxFilePaths())
            QDir(path).removeRecursively(), QFile::remove(path);
        // Stored filters and sort order would otherwise carry over and change what the next test's
        // list shows.
        for (const char* key : {"selected_country", "server_sort_type", "show_favorites_only", "show_premium_only",
                                "favorite_servers"})
            AuthProviderFixture::prefs().remove(key);
    }
    // Runs after a failed test too, so a test may unset the variables and simply return.
    void cleanup()
    {
        qputenv("APPDATA", _appData.toUtf8());
        qputenv("USERPROFILE", _userProfile.toUtf8());
    }

    void cacheOutcomesAtStart_data()
    {
        QTest::addColumn<int>("cached");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("cachedAfter");
        // With nothing cached and nobody signed in, the one fallback server is shown, and the box
        // stays empty.
        QTest::newRow("empty box: fallback, not cached") << 0 << 1 << 0;
        // Two servers are too few to be believed: the box is treated as corrupt and emptied, and
        // the fallback server is shown.
        QTest::newRow("two: corrupt, files deleted") << 2 << 1 << 0;
        QTest::newRow("five: shown at once") << 5 << 5 << 5;
    }
    void cacheOutcomesAtStart()
    {
        QFETCH(int, cached);
        QFETCH(int, shown);
        QFETCH(int, cachedAfter);
        storeCache(cached);
        auto provider = started();
        QCOMPARE(provider->servers().size(), shown);
        QCOMPARE(provider->filteredServers().size(), shown);
        QVERIFY(provider->isCacheOpen());
        QVERIFY(!provider->isLoading());
        QCOMPARE(provider->error(), std::nullopt);
        // No account state was given, so the start must get by without asking the backend.
        QVERIFY(_fixture.backend->requestsTo(serversPath()).isEmpty());
        // The provider is destroyed before the box is read, so the count is what it left on disk.
        provider.reset();
        QCOMPARE(cachedCount(), cachedAfter);
    }

    void unreadableBoxIsFreedByTheStoresOwnDelete()
    {
        // Plain text under the box's file name makes the first opening fail and starts the repair.
        QFile file(_store->dataFilePath(ServerProvider::boxName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a box at all");
        file.close();
        // Clears the record so that the commands checked below come from this start alone.
        _fixture.platformHost().clearCommands();
        auto provider = started();
        QVERIFY(provider->isCacheOpen());
        // The first repair step uses the store's own delete, so no outside command is run when
        // that is enough.
        QVERIFY(_fixture.platformHost().commands().isEmpty());
        QVERIFY(AuthProviderFixture::startupLog().contains("✓ Retry 1 succeeded"));
    }

    void linksAreNeverActedThrough_data()
    {
        // The first column names links planted before the start, the second those planted while
        // the repair is already running.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("atEachPowerShellCall");
        QTest::newRow("application-support folder") << QStringList{"store"} << QStringList{};
        QTest::newRow("and Documents") << QStringList{"store", "documents"} << QStringList{};
        QTest::newRow("and each box name in Documents") << QStringList{"store", "names"} << QStringList{};
        QTest::newRow("Documents at a PowerShell call") << QStringList{"store"} << QStringList{"documents"};
        QTest::newRow("box names at each PowerShell call") << QStringList{"store"} << QStringList{"names"};
    }
    // The application-support folder swapped for a link (so the box never opens and the whole
    // repair ladder runs), with links at the other places before the start or at the ladder's
    // PowerShell calls: nothing outside is deleted, emptied or made, and the start goes on.
    void linksAreNeverActedThrough()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, atEachPowerShellCall);
        fillOutside(outside() + "/store");
        fillOutside(outside() + "/documents");
        writeFile(documents() + "/servers.box", QByteArray("QVRB") + QByteArray(12, '\0'));
        writeFile(documents() + "/servers.lock", "4242\n");
        // The snapshot maps paths to contents, so one comparison finds deleted, emptied, changed
        // and added files alike.
        const QMap<QString, QByteArray> outsideBefore = FolderSnapshot::contentsBelow(outside());
        // The application-support folder and the documents folder lie below the profile folder,
        // as on Windows, so every level of both is judged from there down.
        SafeFolder::setProfileFolder(QDir::currentPath());
        for (const QString& what : before)
            plant(what);
        // Counts the links planted during the run, to prove below that the callback was reached at
        // all.
        int planted = 0;
        // Plants the links when a PowerShell command is issued, so a place that was an ordinary
        // folder or file at the start has changed by the time the ladder goes on.
        _fixture.platformHost().onCommand(QRegularExpression("^powershell"), [&](SimulatedWindows&, const QString&) {
            for (const QString& what : atEachPowerShellCall) {
                // The callback can run more than once. Without removing the earlier link first,
                // linkInPlace would try to move that link onto the ".kept" entry that already
                // exists, and fail.
                unlinkPlace(what == "documents" ? documents() : documents() + "/servers.box");
                if (what != "documents")
                    unlinkPlace(documents() + "/servers.lock");
                plant(what);
                ++planted;
            }
        });
        _fixture.platformHost().clearCommands();
        // The log can already hold this line from an earlier row, so the test compares the
        // difference and not the total.
        const qsizetype laddersBefore = AuthProviderFixture::startupLog().count("Retry 3 failed");
        auto provider = started();
        _fixture.platformHost().clearFaults();
        const QMap<QString, QByteArray> outsideAfter = FolderSnapshot::contentsBelow(outside());
        const qsizetype laddersAfter = AuthProviderFixture::startupLog().count("Retry 3 failed");
        // The profile folder and the links are put back before the first check, because a failing
        // check returns at once and would leave them to the following tests.
        SafeFolder::setProfileFolder({});
        restorePlaces();

        QCOMPARE(outsideAfter, outsideBefore);
        // The session's preferences lie in the linked folder too: the list starts signed out.
        QVERIFY(!provider->isCacheOpen());
        QVERIFY(!provider->isLoading());
        QCOMPARE(provider->error(), std::nullopt);
        // A row that plants links at PowerShell calls would prove nothing if no such call had
        // come.
        QVERIFY(atEachPowerShellCall.isEmpty() || planted > 0);
        QCOMPARE(laddersAfter, laddersBefore + 1); // the whole ladder ran
        // No command may carry a Remove-Item, since a shell deletion could reach through one of
        // the planted links.
        for (const auto& command : _fixture.platformHost().commands())
            QVERIFY2(!command.args.join(' ').contains("Remove-Item"), qPrintable(command.line()));
        QVERIFY(_fixture.platformHost().unknownCommands().isEmpty());
    }

    // A folder, a FIFO or a link where the store's own files belong is moved aside, never
    // followed, and the box opens.
    void anotherKindAtTheBoxNamesIsMovedAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link") << "link";
    }
    void anotherKindAtTheBoxNamesIsMovedAside()
    {
        QFETCH(QString, kind);
        // A link in the last row leads to this file; its contents show whether the store wrote
        // through the link.
        writeFile(outside() + "/target", "precious");
        for (const QString& path : {_store->dataFilePath(ServerProvider::boxName), _store->lockFilePath(ServerProvider::boxName)}) {
            // The folder holds a subfolder, so it cannot be removed as an empty one. Opening a
            // FIFO for reading can block until a writer comes, so the start must recognise its
            // kind beforehand.
            if (kind == "folder")
                QVERIFY(QDir().mkpath(path + "/held"));
            else if (kind == "fifo")
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else
                QVERIFY(QFile::link(outside() + "/target", path));
        }
        auto provider = started();
        const QMap<QString, QByteArray> outsideAfter = FolderSnapshot::contentsBelow(outside());
        QVERIFY(provider->isCacheOpen());
        QCOMPARE(outsideAfter.value(outside() + "/target"), QByteArray("precious"));
        // The target is still the one file outside, so nothing was added there either.
        QCOMPARE(outsideAfter.size(), 1);
        provider.reset();
        // Entries moved aside keep their kind and end in ".leftover". They are removed both as a
        // file and as a folder, so that the next row starts with a clean store folder.
        for (const QString& entry : QDir(storeFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (entry.endsWith(".leftover"))
                QFile::remove(storeFolder() + '/' + entry), QDir(storeFolder() + '/' + entry).removeRecursively();
        QDir(outside()).removeRecursively();
    }

    void boxFilePathsFollowTheSetVariables_data()
    {
        QTest::addColumn<bool>("userProfile");
        QTest::addColumn<bool>("appData");
        QTest::addColumn<int>("count");
        // Each set variable contributes one place with two files, the box and its lock: 2 x 2 = 4,
        // with one variable 2, with none 0.
        QTest::newRow("both") << true << true << 4;
        QTest::newRow("no USERPROFILE") << false << true << 2;
        QTest::newRow("no APPDATA") << true << false << 2;
        QTest::newRow("neither") << false << false << 0;
    }
    void boxFilePathsFollowTheSetVariables()
    {
        QFETCH(bool, userProfile);
        QFETCH(bool, appData);
        QFETCH(int, count);
        // Unset just for this row; cleanup() sets both variables again.
        if (!userProfile)
            qunsetenv("USERPROFILE");
        if (!appData)
            qunsetenv("APPDATA");
        const QStringList paths = ServerProvider::boxFilePaths();
        QCOMPARE(paths.size(), count);
        for (const QString& path : paths)
            QVERIFY(path.endsWith("/servers.box") || path.endsWith("/servers.lock"));
        // The documents folder comes first, and its path is expected in cleaned form.
        if (userProfile && appData)
            QCOMPARE(paths.first(), QDir::cleanPath(_userProfile + "/Documents/servers.box"));
    }

    void secondUpdateKeepsOneListener()
    {
        auto auth = signedIn();
        // A 401 ends a fetch after one request instead of three, so the number of requests equals
        // the number of fetches.
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"message", "Unauthorized"}}, 401));
        auto provider = started(auth.get(), noPendingRefresh());
        QTRY_COMPARE(provider->servers().size(), 1);
        // Repeats the update with the same account state, which must not add further listeners.
        provider->update(auth.get());
        provider->update(auth.get());
        // Lets events already queued by the two updates run before the requests are counted.
        QTest::qWait(0);
        const qsizetype before = _fixture.backend->requestsTo(serversPath()).size();
        QSignalSpy spy(provider.get(), &ServerProvider::changed);
        // One notification from the account state has to lead to exactly one more request.
        emit auth->changed();
        QTRY_VERIFY(spy.count() > 0); // that refresh has ended
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), before + 1);
    }

    void slowAuthRestoreIsWaitedForOnlyBriefly()
    {
        AuthProviderFixture::storePreferences(AuthProviderFixture::protect(AuthProviderFixture::token), std::nullopt);
        FakeBackend::Answer slowProfile = FakeBackend::Answer::json(AuthProviderFixture::profileAnswer());
        // The profile answers after 1500 ms: longer than the 300 ms the start waits for the
        // account state, but within the 3000 ms set for the profile itself.
        slowProfile.delay = 1500ms;
        _fixture.backend->setAnswer(AuthProviderFixture::profilePath(), slowProfile);
        AuthProvider::Timings authTimings = AuthProviderFixture::quickTimings();
        authTimings.profileRecoveryTimeout = 3000ms;
        AuthProvider auth(authTimings, PreferenceOpeners::standard());
        auto provider = started(&auth, noPendingRefresh());
        // The server list has started while the account state is still restoring, which shows that
        // the wait was given up.
        QVERIFY(!auth.initCompleter().isCompleted());
        // The text names 5s whatever authWait is set to; here the wait was 300 ms.
        QVERIFY(AuthProviderFixture::startupLog().contains("Init: Auth provider not ready after 5s, proceeding anyway"));
        runTask(auth.init());
    }

    void secondUnforcedFetchIsSkipped()
    {
        auto auth = signedIn();
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", list(3)}}));
        auto provider = started(auth.get());
        const qsizetype before = _fixture.backend->requestsTo(serversPath()).size();
        QSignalSpy spy(provider.get(), &ServerProvider::changed);
        // The first refresh is left unfinished on purpose, so the second finds it under way, ends
        // without a request and logs the skip.
        auto first = provider->refreshServers();
        runTask(provider->refreshServers());
        // The task is moved because runTask takes it over; waiting for it here ensures that its
        // request has been made before the count.
        runTask(std::move(first));
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), before + 1);
        QVERIFY(AuthProviderFixture::startupLog().contains("API: Skipping duplicate fetch (already refreshing)"));
    }

    // Signed out on the fallback server, then a sign-in whose list answers late: the auth
    // state's later notifications (profile, account data) start no second fetch.
    void aSignInStartsOneFetchWhateverNotificationsFollow()
    {
        AuthProvider auth(AuthProviderFixture::quickTimings(), PreferenceOpeners::standard());
        runTask(auth.init());
        QVERIFY(!auth.hasStoredToken());
        auto provider = started(&auth, noPendingRefresh());
        QCOMPARE(provider->servers().size(), 1);
        // The list answers 400 ms late, so the notifications sent below arrive while the fetch is
        // still running.
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", list(3)}}).after(400ms));
        _fixture.backend->setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer()));

        QVERIFY(runTask(auth.login("a+b@x.com", "pw")));
        QTRY_COMPARE(_fixture.backend->requestsTo(serversPath()).size(), 1);
        // Two more notifications by hand, in addition to those the login itself causes.
        emit auth.changed();
        emit auth.changed();
        QTRY_COMPARE_WITH_TIMEOUT(provider->servers().size(), 3, 5000);
        // Lets queued events arrive before the final count, so that a second fetch started late
        // would still be seen.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), 1);
    }

    void cleanupCacheRefetchesOrReportsTheReopenFailure()
    {
        auto auth = signedIn();
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", list(4)}}));
        auto provider = started(auth.get());
        // The clean-up fetches the list again, so the four servers are back when the task ends.
        runTask(provider->cleanupCache());
        QCOMPARE(provider->servers().size(), 4);
        QVERIFY(!provider->isLoading());

        // The store's folder swapped for a link: the file layer refuses it, so the box cannot be
        // opened again and nothing acts through the link.
        _store->closeBox(ServerProvider::boxName);
        fillOutside(outside() + "/store");
        const QMap<QString, QByteArray> outsideBefore = FolderSnapshot::contentsBelow(outside());
        SafeFolder::setProfileFolder(QDir::currentPath());
        plant("store");
        // The outcome is only noted here and checked after the places are restored, since a
        // failing check would return with the link still planted.
        bool failed = false;
        try {
            // The failure is reported twice: the call throws, and error() keeps a message for the
            // view.
            runTask(provider->cleanupCache());
        } catch (const std::exception&) {
            failed = true;
        }
        const QMap<QString, QByteArray> outsideAfter = FolderSnapshot::contentsBelow(outside());
        SafeFolder::setProfileFolder({});
        restorePlaces();
        QVERIFY(failed);
        QVERIFY(provider->error() && provider->error()->startsWith("Failed to clean cache: "));
        QCOMPARE(outsideAfter, outsideBefore);
    }

    void failedAttemptsAreSpacedTwoAndFourSteps()
    {
        auto auth = signedIn();
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        _fixture.backend->setHandler(serversPath(), [&](const FakeBackend::Request&) {
            // Notes the time of each request; each answer is a 500, so all three attempts are
            // used.
            at.append(clock.elapsed());
            return FakeBackend::Answer::json(Json{{"message", "busy"}}, 500);
        });
        auto provider = started(auth.get());
        QCOMPARE(at.size(), 3);
        // The second pause is at least twice the first, 40 ms against 20 ms. Only lower limits are
        // checked, as a slow machine may add to both.
        QVERIFY2(at[1] - at[0] >= 20 && at[2] - at[1] >= 40, qPrintable(QStringLiteral("%1 %2 %3").arg(at[0]).arg(at[1]).arg(at[2])));
        // Id "9" is the fallback server, shown once the last attempt has failed; error() stays
        // empty.
        QCOMPARE(ids(provider->servers()), QStringList{"9"});
        QCOMPARE(provider->error(), std::nullopt);
        // A server error is not a rejected token, so it does not lead to a login request.
        QVERIFY(!provider->needsLogin());
    }

    void rejectedTokenStopsAtOnceAndThirdTimeAsksForLogin()
    {
        ConsoleCapture console(false);
        auto auth = signedIn();
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"message", "Unauthorized"}}, 401));
        auto provider = started(auth.get(), noPendingRefresh());
        // A rejected token will not improve by repeating, so the fetch stops after one request and
        // not three.
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), 1);
        QVERIFY(!provider->needsLogin());
        runTask(provider->refreshServers(true));
        QVERIFY(!provider->needsLogin());
        // The start was the first rejection and the two forced refreshes are the second and third;
        // the third one sets needsLogin.
        runTask(provider->refreshServers(true));
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), 3);
        QVERIFY(provider->needsLogin());
        QVERIFY(!provider->isPendingRefreshRunning());

        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", list(3)}}));
        // One successful fetch withdraws the request to log in.
        runTask(provider->refreshServers(true));
        QVERIFY(!provider->needsLogin());

        const QString log = AuthProviderFixture::startupLog();
        QVERIFY(log.contains("API: Auth failure #3"));
        // Both the log file's text and the console are searched, for the session token and for the
        // servers' uuid marker.
        for (const QString& text : {log, console.text()}) {
            QVERIFY(!text.contains(AuthProviderFixture::token));
            QVERIFY(!text.contains("uuid-secret-7f3a"));
        }
    }

    void emptyListGivesTheCachedFallback()
    {
        auto auth = signedIn();
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", Json::array()}}));
        auto provider = started(auth.get());
        // An answer without servers counts as a failed attempt, so it is repeated up to three
        // times like an error.
        QCOMPARE(_fixture.backend->requestsTo(serversPath()).size(), 3);
        QCOMPARE(ids(provider->servers()), QStringList{"9"});
        QCOMPARE(provider->servers().first().host, QString::fromLatin1(ServerProvider::fallbackHost));
        provider.reset();
        // After failed fetches the fallback server is written to the box, unlike at a signed-out
        // start, where the box stays empty.
        QCOMPARE(cachedCount(), 1);
    }

    void malformedEntryIsSkippedWithoutItsSecret()
    {
        auto auth = signedIn();
        Json servers = list(3);
        Json broken = serverJson("4", "x");
        // The name becomes a number where a string is expected. The entry still holds the uuid
        // marker, so quoting it in the error message would leak it.
        broken["name"] = 5;
        servers.push_back(broken);
        servers.push_back("not a server");
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", servers}}));
        auto provider = started(auth.get());
        QCOMPARE(ids(provider->servers()), (QStringList{"1", "2", "3"}));
        const QString log = AuthProviderFixture::startupLog();
        // The log counts from zero: server[3] is the entry with id "4", and server[4] is the plain
        // string after it.
        QVERIFY(log.contains("API: Error parsing server[3]"));
        QVERIFY(log.contains("API: Error parsing server[4]"));
        QVERIFY(!log.contains("uuid-secret-7f3a"));
        provider.reset();
        // The valid entries are cached although two others in the same answer failed.
        QCOMPARE(cachedCount(), 3);
    }

    void pendingRefreshStopsAtTheSixthTick()
    {
        auto auth = signedIn();
        ServerProvider::Timings timings = quick();
        // Short pauses between attempts help each refresh to end before the next tick, 40 ms
        // later.
        timings.retryStep = 1ms;
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"message", "busy"}}, 500));
        auto provider = started(auth.get(), timings);
        QVERIFY(provider->isPendingRefreshRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!provider->isPendingRefreshRunning(), 20000);
        const QString log = AuthProviderFixture::startupLog();
        QVERIFY(log.contains("PendingRefresh: Attempt 5/5 (have 1 servers)..."));
        QVERIFY(!log.contains("PendingRefresh: Attempt 6/5"));
        // The sixth tick only notices that the limit of five is passed and stops the timer, so it
        // counts as an attempt here without fetching.
        QVERIFY(log.contains("PendingRefresh: Stopped (servers=1, attempts=6, needsLogin=false)"));
        // The start and five refreshes make six fetches of three requests each, 6 x 3 = 18. The
        // last one may still be running when the timer stops, hence the retry.
        QTRY_COMPARE(_fixture.backend->requestsTo(serversPath()).size(), 18); // five refreshes of three attempts after the first
    }

    void sortAndFilter_data()
    {
        QTest::addColumn<int>("sortIndex");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("favoritesOnly");
        QTest::addColumn<QStringList>("expected");
        // Names compare by character code, so "Zulu" precedes "alpha"; by id that is z, a, b, c,
        // y.
        QTest::newRow("name: upper case first") << 0 << "All" << false << QStringList{"z", "a", "b", "c", "y"};
        QTest::newRow("country: upper case first")
            << 1 << "All" << false << QStringList{"Austria", "Chile", "Japan", "Japan", "japan"};
        // Server c is the only favourite and leads; the others follow in name order.
        QTest::newRow("favourites first then name") << 4 << "All" << false << QStringList{"c", "z", "a", "b", "y"};
        QTest::newRow("favourites only") << 0 << "All" << true << QStringList{"c"};
        // The country must match in case as well: "japan" finds y and leaves out the two servers
        // in "Japan".
        QTest::newRow("country filter is exact") << 0 << "japan" << false << QStringList{"y"};
        QTest::newRow("no such country") << 0 << "Peru" << false << QStringList{};
        QTest::newRow("country filter") << 0 << "Japan" << false << QStringList{"z", "a"};
    }
    void sortAndFilter()
    {
        QFETCH(int, sortIndex);
        QFETCH(QString, country);
        QFETCH(bool, favoritesOnly);
        QFETCH(QStringList, expected);
        // The preferences are written before the provider is made, so they are there for it to
        // load.
        auto& prefs = AuthProviderFixture::prefs();
        prefs.setInt("server_sort_type", sortIndex);
        prefs.setString("selected_country", country);
        prefs.setBool("show_favorites_only", favoritesOnly);
        prefs.setStringList("favorite_servers", {"c"});
        auto auth = signedIn();
        const Json servers = Json::array({serverJson("a", "alpha", "Japan"), serverJson("b", "bravo", "Austria"),
                                          serverJson("c", "charlie", "Chile"), serverJson("z", "Zulu", "Japan"), serverJson("y", "yankee", "japan")});
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", servers}}));
        auto provider = started(auth.get());
        runTask(provider->refreshServers(true)); // the stored filters apply from the next fetch on
        // Equal countries keep no particular order: that sort is compared by country.
        QStringList got = ids(provider->filteredServers());
        if (sortIndex == 1) {
            got.clear();
            for (const Server& server : provider->filteredServers())
                got.append(server.country);
        }
        QCOMPARE(got, expected);
        // The favourites do not depend on the filters: c is listed even in the rows whose filtered
        // list leaves it out.
        QCOMPARE(ids(provider->favoriteServers()), QStringList{"c"});
    }

    void storedSortIndexOutOfRangeGivesTheFallback()
    {
        // Index 4 is still a valid sort order and 5 is not. The start then fails as a whole and
        // shows the fallback server, although four servers are cached.
        AuthProviderFixture::prefs().setInt("server_sort_type", 5);
        storeCache(4);
        auto provider = started();
        QCOMPARE(provider->error(), std::optional<QString>("Failed to initialize server list"));
        QCOMPARE(ids(provider->filteredServers()), QStringList{"9"});
    }

    void pingRoundCoversTheFirstTwenty()
    {
        auto auth = signedIn();
        // The latency requests go to the backend's plain listener, so the answer is set for that
        // one.
        _fixture.backend->setAnswer("/ping", FakeBackend::Answer::json(Json{{"ok", true}}), FakeBackend::plainListener);
        Json servers = Json::array();
        for (int i = 0; i < 25; ++i) {
            // "Node 01" sorts before "Node 02"; the second is not listening.
            const QString host = i == 1 ? "127.0.0.1:1" : _fixture.backend->plainHostPort();
            // The number is padded to two digits, so that sorting by name keeps the order of the
            // list and position 1 is "Node 02".
            servers.push_back(serverJson(QString::number(i + 1), QStringLiteral("Node %1").arg(i + 1, 2, 10, QChar('0')), "Japan", host));
        }
        _fixture.backend->setAnswer(serversPath(), FakeBackend::Answer::json(Json{{"data", servers}}));
        ServerProvider::Timings timings = quick();
        // Brings the latency round back, which quick() puts off by an hour.
        timings.pingInterval = 50ms;
        auto provider = started(auth.get(), timings);
        QSignalSpy spy(provider.get(), &ServerProvider::changed);
        // Twenty servers are measured and one of them does not listen, so 19 requests reach the
        // backend.
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.backend->requestsTo("/ping", FakeBackend::plainListener).size() >= 19, 10000);
        // 9999 marks a server that did not answer.
        QTRY_VERIFY_WITH_TIMEOUT(provider->filteredServers().at(1).ping == 9999, 10000);
        const auto& filtered = provider->filteredServers();
        // Servers 21 to 25 lie beyond the first twenty and keep their initial 0.
        for (int i = 20; i < 25; ++i)
            QCOMPARE(filtered.at(i).ping, 0);
    }
};

QV_REGISTER_TEST(ServerProviderTest)
#include "ServerProviderTest.moc"
