/*
 * Checks how a new AuthProvider rebuilds a session from what is already stored, how it writes that
 * session back, and how a 401 or a logout clears it. A test first lays out the session file or the
 * preference keys and scripts the fake backend, then runs the provider's restore to its end and
 * compares the provider, the file, the keys and the recorded requests. The layout must come before
 * the restore, because a second init() does not read the stores again. The tests share one
 * fixture, which is put back to an empty state before each run.
 */
#include "providers/AuthProviderFixture.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

// The starting points of a restore. Just sessionFile puts a file on disk; the token and data
// values work through the preferences alone, and nothing leaves both stores empty.
enum class Stored { sessionFile, tokenAndData, tokenAndProfile, tokenWithoutProfile, unreadableData, nothing };

} // namespace

// Lets QTest carry the enum through addColumn and QFETCH. The macro specialises a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Stored)

// The auth state's restore of a stored session, its storage and the end of a session on an
// expired token.
class AuthProviderRestoreTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;

    // Valid once initTestCase() has run, since install() creates the backend.
    FakeBackend& backend() { return *_fixture.backend; }
    static PreferenceStore& prefs() { return AuthProviderFixture::prefs(); }

    // Brings the stores and the backend script into the given state. Call it before the provider's
    // init(), which reads them.
    void lay(Stored stored)
    {
        const QString sealed = AuthProviderFixture::protect(AuthProviderFixture::token);
        switch (stored) {
        case Stored::sessionFile:
            AuthProviderFixture::storeSessionFile(sealed);
            break;
        case Stored::tokenAndData:
            AuthProviderFixture::storePreferences(sealed);
            break;
        case Stored::tokenAndProfile:
            // The explicit nullopt matters: the default argument would store the sample user as
            // well, and the restore would then have no need of the profile request.
            AuthProviderFixture::storePreferences(sealed, std::nullopt);
            backend().setAnswer(AuthProviderFixture::profilePath(),
                                FakeBackend::Answer::json(AuthProviderFixture::profileAnswer()));
            break;
        case Stored::tokenWithoutProfile:
            // With quickTimings() the recovery waits 400 ms and a request 700 ms, so an answer
            // after 900 ms misses both limits.
            AuthProviderFixture::storePreferences(sealed, std::nullopt);
            // Answers only after the recovery has stopped waiting.
            backend().setAnswer(AuthProviderFixture::profilePath(),
                                FakeBackend::Answer::json(AuthProviderFixture::profileAnswer()).after(900ms));
            break;
        case Stored::unreadableData:
            AuthProviderFixture::storePreferences(sealed, std::nullopt);
            // An integer under a key that is read as text: the entry exists but cannot be taken as
            // user data.
            prefs().setInt(AuthProvider::userDataKey, 42);
            break;
        case Stored::nothing:
            break;
        }
    }

    // A session that the preferences restore, signed in.
    std::unique_ptr<AuthProvider> signedIn()
    {
        // Uses the preferences alone, so the restore leaves no session file behind. A test that
        // needs the file calls saveAuthData() first.
        AuthProviderFixture::storePreferences(AuthProviderFixture::protect(AuthProviderFixture::token));
        auto provider = AuthProviderFixture::restored();
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // pointer; qFatal stops the run instead.
        if (!provider->isAuthenticated())
            qFatal("the stored session was not restored");
        return provider;
    }

private slots:
    void initTestCase() { _fixture.install(); }
    // QTest calls this before each test function and again before each data row, so scripts and
    // stored sessions do not leak from one row to the next.
    void init() { _fixture.reset(); }

    void defaultTimingsArePinned()
    {
        // Default-constructed on purpose: quickTimings() replaces these values in the other tests,
        // so a changed default would go unnoticed there.
        const AuthProvider::Timings timings;
        QCOMPARE(timings.profileRecoveryTimeout, 10000ms);
        QCOMPARE(timings.planFetchWatch, 5000ms);
        QCOMPARE(timings.membershipInterval, 300000ms);
    }

    void restoreTable_data()
    {
        // The column names must match the QFETCH variable names, and each row must stream its
        // values in this order.
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<bool>("tokenKept");
        QTest::addColumn<bool>("membershipRecheck");
        QTest::addColumn<bool>("remainingTimeRead");
        QTest::addColumn<bool>("savedAgain");

        // The one row that expects the membership recheck and the remaining time request. Nothing
        // is saved again, as the file already holds a protected token and a user.
        QTest::newRow("session file") << Stored::sessionFile << true << true << true << true << false;
        QTest::newRow("token + data") << Stored::tokenAndData << true << true << false << false << false;
        QTest::newRow("token + profile") << Stored::tokenAndProfile << true << true << false << false << true;
        // Compare with the next row: a profile that does not arrive in time keeps the token, while
        // unreadable user data costs the token too.
        QTest::newRow("token without profile") << Stored::tokenWithoutProfile << false << true << false << false << false;
        QTest::newRow("unreadable data") << Stored::unreadableData << false << false << false << false << false;
        QTest::newRow("nothing") << Stored::nothing << false << false << false << false << false;
    }

    void restoreTable()
    {
        QFETCH(Stored, stored);
        QFETCH(bool, authenticated);
        QFETCH(bool, tokenKept);
        QFETCH(bool, membershipRecheck);
        QFETCH(bool, remainingTimeRead);
        QFETCH(bool, savedAgain);
        lay(stored);
        // Taken before the restore, so that a file laid out by the test is not mistaken for one
        // the restore wrote.
        const bool fileBefore = QFile::exists(AuthProviderFixture::sessionFile());

        // Built here instead of through restored(), which would hide the state before init().
        AuthProvider provider(AuthProviderFixture::quickTimings(), PreferenceOpeners::standard());
        QVERIFY(provider.isLoading());
        QVERIFY(!provider.initCompleter().isCompleted());
        runTask(provider.init());

        QVERIFY(provider.initCompleter().isCompleted());
        QVERIFY(!provider.isLoading());
        QCOMPARE(provider.isAuthenticated(), authenticated);
        QCOMPARE(provider.hasStoredToken(), tokenKept);
        if (tokenKept)
            QCOMPARE(provider.token(), std::optional<QString>(AuthProviderFixture::token));
        QCOMPARE(bool(provider.user()), authenticated);
        QCOMPARE(provider.errorMessage(), std::nullopt);
        QCOMPARE(provider.isMembershipVerificationRunning(), membershipRecheck);
        QCOMPARE(!backend().requestsTo(AuthProviderFixture::timePath()).isEmpty(), remainingTimeRead);
        // Without a session there is no user to dereference.
        if (authenticated) {
            QCOMPARE(UserService::instance().currentUser(), provider.user());
            QCOMPARE(provider.user()->email, QString("a+b@x.com"));
        }
        // Saved again means the file and both keys were written by the restore.
        QCOMPARE(QFile::exists(AuthProviderFixture::sessionFile()), fileBefore || savedAgain);
        // The dumped text keeps its quotes, so an id written as the number 7 would fail here.
        if (savedAgain) {
            QCOMPARE(AuthProviderFixture::text(AuthProviderFixture::readSessionFile()["user"]["id"]), QString("\"7\""));
            QVERIFY(prefs().containsString(AuthProvider::userDataKey));
        }
        if (stored == Stored::unreadableData) {
            QVERIFY(!prefs().contains(AuthProvider::tokenKey));
            QVERIFY(!prefs().contains(AuthProvider::userDataKey));
        }
    }

    void aSessionFileWithoutUserFallsThroughToThePreferences_data()
    {
        QTest::addColumn<bool>("userKeyPresent");
        QTest::newRow("no user key") << false;
        QTest::newRow("user null") << true;
    }

    void aSessionFileWithoutUserFallsThroughToThePreferences()
    {
        QFETCH(bool, userKeyPresent);
        // The two stores get different tokens, so the token found after the restore tells which
        // store was used.
        Json document{{"token", JsonUtil::toStd(AuthProviderFixture::protect("file-token"))}};
        if (userKeyPresent)
            document["user"] = nullptr;
        AuthProviderFixture::writeSessionFile(document);
        AuthProviderFixture::storePreferences(AuthProviderFixture::protect(AuthProviderFixture::token));

        auto provider = AuthProviderFixture::restored();
        QVERIFY(provider->isAuthenticated());
        QCOMPARE(provider->token(), std::optional<QString>(AuthProviderFixture::token));
        QVERIFY(!provider->isMembershipVerificationRunning()); // the preferences path starts none
    }

    void aPlainTokenOfAnEarlierVersionIsReadAndStoredProtected_data()
    {
        QTest::addColumn<bool>("inSessionFile");
        QTest::newRow("session file") << true;
        QTest::newRow("preferences") << false;
    }

    void aPlainTokenOfAnEarlierVersionIsReadAndStoredProtected()
    {
        QFETCH(bool, inSessionFile);
        if (inSessionFile)
            AuthProviderFixture::storeSessionFile(AuthProviderFixture::token);
        else
            AuthProviderFixture::storePreferences(AuthProviderFixture::token);

        auto provider = AuthProviderFixture::restored();
        QVERIFY(provider->isAuthenticated());
        QCOMPARE(provider->token(), std::optional<QString>(AuthProviderFixture::token));

        // Both stores are checked in both rows, though just one was laid out: a plain token found
        // in either place leads to a protected copy in each.
        const QString fileToken = JsonUtil::toQString(AuthProviderFixture::readSessionFile()["token"].get<std::string>());
        const QString storedToken = prefs().getString(AuthProvider::tokenKey).value_or(QString());
        QVERIFY(DataProtector::isProtectedText(fileToken));
        QVERIFY(DataProtector::isProtectedText(storedToken));
        // The marker alone proves only the form; this shows that the stored text opens to the same
        // token.
        QCOMPARE(prefs().getProtectedString(AuthProvider::tokenKey), std::optional<QString>(AuthProviderFixture::token));
        QVERIFY(!JsonUtil::dumpBytes(AuthProviderFixture::readSessionFile()).contains(AuthProviderFixture::token));
    }

    void aTokenProtectedForAnotherUserCountsAsAbsent()
    {
        // Carries the marker of protected text, but the payload was not made by protect(). The
        // restore treats it as no token and reports no error.
        prefs().setString(AuthProvider::tokenKey, DataProtector::marker() + "bm90LW91cnM=");
        auto provider = AuthProviderFixture::restored();
        QVERIFY(!provider->hasStoredToken());
        QVERIFY(!provider->isAuthenticated());
        QCOMPARE(provider->errorMessage(), std::nullopt);
    }

    void aStoredTokenThatIsNoTextFailsTheRestore()
    {
        // A value of the wrong type, unlike a token that cannot be opened, ends in an error
        // message. Loading must still end.
        prefs().setInt(AuthProvider::tokenKey, 12345);
        auto provider = AuthProviderFixture::restored();
        QVERIFY(!provider->isLoading());
        QVERIFY(!provider->isAuthenticated());
        QCOMPARE(provider->errorMessage(), std::optional<QString>("Failed to initialize authentication"));
    }

    void initTwiceRestoresOnce()
    {
        // This state needs a profile request, so a second restore would show up as a count of 2.
        lay(Stored::tokenAndProfile);
        AuthProvider provider(AuthProviderFixture::quickTimings(), PreferenceOpeners::standard());
        QSignalSpy spy(&provider, &AuthProvider::changed);
        runTask(provider.init());
        const int notifications = spy.count();
        runTask(provider.init());
        QCOMPARE(spy.count(), notifications);
        QCOMPARE(backend().requestsTo(AuthProviderFixture::profilePath()).size(), 1);
    }

    void saveWritesTheFileAndBothKeys()
    {
        auto provider = signedIn();
        // Makes sure that the file read below comes from saveAuthData().
        QFile::remove(AuthProviderFixture::sessionFile());
        runTask(provider->saveAuthData());

        const Json document = AuthProviderFixture::readSessionFile();
        QCOMPARE(document.size(), size_t(3));
        QCOMPARE(AuthProviderFixture::text(document["user"]), AuthProviderFixture::text(provider->user()->toJson()));
        QVERIFY(DateTime::parseIso(JsonUtil::toQString(document["timestamp"].get<std::string>())).has_value());
        QVERIFY(DataProtector::isProtectedText(JsonUtil::toQString(document["token"].get<std::string>())));
        QCOMPARE(prefs().getString(AuthProvider::userDataKey), std::optional<QString>(UserDataQuery::encode(*provider->user())));
        // Masks out all but the group and other read bits; an empty result means neither is set.
        QCOMPARE(QFileInfo(AuthProviderFixture::sessionFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    void a401WhileSignedInEndsTheSession()
    {
        auto provider = signedIn();
        // Puts the file in place, so that its absence at the end shows a removal.
        runTask(provider->saveAuthData());
        QVERIFY(QFile::exists(AuthProviderFixture::sessionFile()));
        backend().setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json({{"message", "expired"}}, 401));
        // Created after the sign-in, so the signals of the restore are not counted.
        QSignalSpy spy(provider.get(), &AuthProvider::changed);

        runTask(provider->refreshUser());

        // Runs the event loop while waiting, as the change may be signalled after refreshUser()
        // has returned.
        QTRY_VERIFY(!spy.isEmpty());
        QVERIFY(!provider->isAuthenticated());
        QVERIFY(!provider->isLoading());
        QVERIFY(!provider->token());
        QVERIFY(!provider->user());
        QCOMPARE(provider->errorMessage(), std::optional<QString>("Your session has expired. Please log in again."));
        QVERIFY(!QFile::exists(AuthProviderFixture::sessionFile()));
        QVERIFY(!prefs().contains(AuthProvider::tokenKey));
        QVERIFY(!prefs().contains(AuthProvider::userDataKey));
    }

    void a401WhileSignedOutChangesNothing()
    {
        // Leaves a token without a signed-in user, the state in which a 401 must not clear
        // anything.
        lay(Stored::tokenWithoutProfile);
        auto provider = AuthProviderFixture::restored();
        QVERIFY(!provider->isAuthenticated());
        backend().setAnswer(AuthProviderFixture::devicesPath(), FakeBackend::Answer::json({{"message", "no"}}, 401));
        QSignalSpy spy(provider.get(), &AuthProvider::changed);

        QVERIFY(runTask(provider->getUserDevices()).isEmpty());

        // Shows that the request really went out; otherwise the absence of signals would prove
        // nothing.
        QCOMPARE(backend().requestsTo(AuthProviderFixture::devicesPath()).size(), 1);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(provider->token(), std::optional<QString>(AuthProviderFixture::token));
        QCOMPARE(provider->errorMessage(), std::nullopt);
        QCOMPARE(prefs().getProtectedString(AuthProvider::tokenKey), std::optional<QString>(AuthProviderFixture::token));
    }

    void signingOutRightAfterAFileRestoreRemovesBothKeys()
    {
        lay(Stored::sessionFile);
        // The file supplies the session while the preferences hold another token. Logout has to
        // remove those keys too, or the next restore would pick up the older token.
        AuthProviderFixture::storePreferences(AuthProviderFixture::protect("older-token"));
        auto provider = AuthProviderFixture::restored();
        QVERIFY(provider->isAuthenticated());

        runTask(provider->logout());

        QVERIFY(!QFile::exists(AuthProviderFixture::sessionFile()));
        QVERIFY(!prefs().contains(AuthProvider::tokenKey));
        QVERIFY(!prefs().contains(AuthProvider::userDataKey));
        QVERIFY(!AuthProviderFixture::restored()->hasStoredToken());
    }

    void theTokenIsNeverLogged()
    {
        // Must exist before the restore, whose output is part of what is checked.
        ConsoleCapture console(false);
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::token); // plain: stored again
        // The answer carries the token in its body, so logging the response as received would be
        // caught. A restore from the file is the one that requests this path.
        backend().setAnswer(AuthProviderFixture::timePath(),
                            FakeBackend::Answer::json({{"success", true}, {"token", AuthProviderFixture::token}}));
        auto provider = AuthProviderFixture::restored();
        QVERIFY(provider->isAuthenticated());
        backend().setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json({{"message", "expired"}}, 401));
        runTask(provider->refreshUser());
        QTRY_VERIFY(!provider->isAuthenticated());

        // Guards against an empty capture, with which the next check would pass without testing
        // anything.
        QVERIFY(!console.lines().isEmpty());
        QVERIFY(!console.contains(AuthProviderFixture::token));
        QVERIFY(!AuthProviderFixture::startupLog().contains(AuthProviderFixture::token));
    }
};

// The class has Q_OBJECT inside a .cpp file, so its generated .moc must be included here, after
// the class definition.
QV_REGISTER_TEST(AuthProviderRestoreTest)
#include "AuthProviderRestoreTest.moc"
