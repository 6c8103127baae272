/*
 * Drives an AuthProvider against a fake backend and checks the state it ends in. A test sets
 * answers by path, takes a provider from the fixture, runs its tasks to their end, and then looks
 * at the provider, the requests received and the stores it shares with others: UserService, the
 * preferences and the session file. Sign-in returns before its background steps are over, so tests
 * that depend on them wait before they change answers or count signals. The stores outlive a
 * provider, which lets a test restart by destroying one and restoring another.
 */
#include "providers/AuthProviderFixture.h"
#include "support/ConsoleCapture.h"
#include "support/TestBounds.h"
#include "support/TestJson.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// QTest::addColumn and QFETCH carry values through Qt's meta-type system; these lines make the
// backend's types known to it for the data tables below.
Q_DECLARE_METATYPE(FakeBackend::Mode)
Q_DECLARE_METATYPE(QList<FakeBackend::Answer>)
Q_DECLARE_METATYPE(FakeBackend::Answer)

// The auth state's sign-in, registration, account calls and membership re-check.
class AuthProviderAccountTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;

    FakeBackend& backend() { return *_fixture.backend; }
    static PreferenceStore& prefs() { return AuthProviderFixture::prefs(); }

    // Answers the path with the given answers in turn, the last one from then on.
    void answerInTurn(const QString& path, QList<FakeBackend::Answer> answers)
    {
        // Shared, because the handler lives on after this call and its copies must keep one
        // position in the list. The answers A, B give A, B, B and so on. The list must hold at
        // least one answer, since first() needs one.
        auto remaining = std::make_shared<QList<FakeBackend::Answer>>(std::move(answers));
        backend().setHandler(path, [remaining](const FakeBackend::Request&) {
            return remaining->size() > 1 ? remaining->takeFirst() : remaining->first();
        });
    }

    // Returns as soon as login() has its result. The plan fetch, the status fetch and the saving
    // may still be running then, so a test that needs them finished has to wait or use
    // signedInAndSaved().
    std::unique_ptr<AuthProvider> signedIn(AuthProvider::Timings timings = AuthProviderFixture::quickTimings(),
                                           const User& user = AuthProviderFixture::sampleUser())
    {
        backend().setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer(user)));
        auto provider = AuthProviderFixture::restored(timings);
        // QVERIFY returns without a value and so cannot stand in a function that returns one;
        // qFatal ends the whole test program instead.
        if (!runTask(provider->login("a+b@x.com", "pw-1")))
            qFatal("sign-in failed");
        return provider;
    }

    // Signed in, with the sign-in's background steps through to the saved session.
    std::unique_ptr<AuthProvider> signedInAndSaved()
    {
        auto provider = signedIn();
        // qWaitFor keeps the event loop running meanwhile, and the background steps need it to go
        // on.
        if (!QTest::qWaitFor([] { return prefs().contains(AuthProvider::userDataKey); }))
            qFatal("the session was not saved");
        return provider;
    }

    // Changes only what the backend will say; a provider that is already signed in shows it after
    // its next read of the profile.
    void answerProfile(const User& user)
    {
        backend().setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json(AuthProviderFixture::profileAnswer(user)));
    }

    static Json subscription(Json data) { return Json{{"data", std::move(data)}}; }
    // Lets a JSON value stand in a QString column; the test parses it back with TestJson::json.
    static QString text(const Json& json) { return JsonUtil::toQString(JsonUtil::dump(json)); }

private slots:
    void initTestCase() { _fixture.install(); }
    // Qt Test calls this before each test function and also before each data row, so rows start
    // from a reset fixture too.
    void init() { _fixture.reset(); }

    void signInFallsBackToTheDirectCall()
    {
        // The 400 does not end the sign-in: a second request to the same path gets the good
        // answer, and that one decides the result.
        answerInTurn(AuthProviderFixture::loginPath(),
                     {FakeBackend::Answer::json({{"message", "fallback refused"}}, 400),
                      FakeBackend::Answer::json(AuthProviderFixture::loginAnswer())});
        auto provider = AuthProviderFixture::restored();
        QSignalSpy spy(provider.get(), &AuthProvider::changed);

        QVERIFY(runTask(provider->login("a+b@x.com", "pw-1")));

        QCOMPARE(backend().requestsTo(AuthProviderFixture::loginPath()).size(), 2);
        // Looks at the second request. The helper gives the value as JSON text, so the expected
        // password carries its quotes.
        QCOMPARE(AuthProviderFixture::text(backend().requestsTo(AuthProviderFixture::loginPath()).at(1).json()["password"]),
                 QString("\"pw-1\""));
        QVERIFY(provider->isAuthenticated());
        QVERIFY(!provider->isLoading());
        QCOMPARE(provider->token(), std::optional<QString>(AuthProviderFixture::token));
        QCOMPARE(provider->user()->id, QString("7"));
        // Compares shared pointers: the account store must hold the very object the provider
        // shows, not one with equal fields.
        QCOMPARE(UserService::instance().currentUser(), provider->user());
        QVERIFY(provider->isMembershipVerificationRunning());
        QVERIFY(spy.count() >= 2); // busy, then signed in
        QTRY_VERIFY(prefs().containsString(AuthProvider::userDataKey)); // saved in the background
        QTRY_VERIFY(QFile::exists(AuthProviderFixture::sessionFile()));
    }

    void failedSignInTexts_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // A 200 with a token but no user still counts as a failure, with the answer's message or
        // else a fixed text. A refusal shows the Chinese text first, then the English one, and
        // with neither a text that names the status.
        QTest::newRow("success without user") << text(Json{{"data", {{"token", "t"}}}}) << 200 << "Login failed";
        QTest::newRow("success without user, with message")
            << text(Json{{"message", "no user"}, {"data", {{"token", "t"}}}}) << 200 << "no user";
        QTest::newRow("refused, Chinese first")
            << text(Json{{"message", "wrong password"}, {"message_zh", "密码错误"}}) << 401 << "密码错误";
        QTest::newRow("refused, English only") << text(Json{{"message", "wrong password"}}) << 400 << "wrong password";
        QTest::newRow("refused, no text") << text(Json::object()) << 500 << "Request failed with status 500";
    }

    void failedSignInTexts()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, text);
        // The path answers the same way each time, so a further attempt by login() cannot succeed.
        backend().setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(TestJson::json(answer), status));
        auto provider = AuthProviderFixture::restored();

        QVERIFY(!runTask(provider->login("a@x.com", "pw")));

        QCOMPARE(provider->errorMessage(), std::optional<QString>(text));
        QVERIFY(!provider->isAuthenticated());
        QVERIFY(!provider->isLoading());
        QVERIFY(!provider->isMembershipVerificationRunning());
    }

    void unreachableBackendTexts_data()
    {
        QTest::addColumn<FakeBackend::Mode>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << FakeBackend::Mode::refusing
                                 << "Cannot connect to server. Please check your internet connection.";
        QTest::newRow("stalled") << FakeBackend::Mode::stalling
                                 << "Connection timeout. Server might be down or unreachable.";
    }

    void unreachableBackendTexts()
    {
        QFETCH(FakeBackend::Mode, mode);
        QFETCH(QString, text);
        // All domains get the mode, since one that still answered could serve the call.
        for (int domain = 0; domain < FakeBackend::domainCount; ++domain)
            backend().setMode(domain, mode);
        auto provider = AuthProviderFixture::restored();

        QVERIFY(!runTask(provider->login("a@x.com", "pw")));
        QCOMPARE(provider->errorMessage(), std::optional<QString>(text));
        // Uses the same provider again: registration has to work after a failed sign-in and words
        // the failure the same way.
        QVERIFY(!runTask(provider->registerUser("A", "a@x.com", "pw")));
        QCOMPARE(provider->errorMessage(), std::optional<QString>(text));
        QVERIFY(!provider->isLoading());
    }

    void aSlowPlanFetchDoesNotDelaySignInAndIsStillApplied()
    {
        // Stands before the sign-in, because the line looked for below is logged while the plan
        // fetch is still under way.
        ConsoleCapture console(false);
        // Later than the sign-in's watch on the plan fetch, well within the request's own bound.
        AuthProvider::Timings timings = AuthProviderFixture::quickTimings();
        const Millis planDelay = 4 * timings.planFetchWatch;
        // With a watch of 100 ms the plans would come after 400 ms, and the request could take
        // those 400 ms plus the allowance. Without the longer bound the request might be given up
        // before its answer comes.
        timings.api.requestTimeout = planDelay + TestBounds::allow(1000ms);
        backend().setAnswer(AuthProviderFixture::plansPath(),
                            FakeBackend::Answer::json({{"data", {{{"type", "premium"}}, {{"type", "basic"}, {"name", "Basic"}}}}})
                                .after(planDelay));
        User paying = AuthProviderFixture::sampleUser();
        // A paid group is needed: for a free account the catalogue leaves the plan alone, and the
        // wait for premium below would run out.
        paying.userGroup = "premium";
        auto provider = signedIn(timings, paying);

        QCOMPARE(provider->user()->subscriptionPlan, QString("Free")); // signed in before the plans arrived
        QTRY_VERIFY(console.contains("The plan fetch is still running"));
        // QTRY_COMPARE by itself waits five seconds. This wait follows the request's bound
        // instead, which depends on what TestBounds::allow returns.
        QTRY_COMPARE_WITH_TIMEOUT(provider->user()->subscriptionPlan, QString("premium"),
                                  int((timings.api.requestTimeout + 1000ms).count()));
        QCOMPARE(UserService::instance().currentUser(), provider->user());
    }

    void theMembershipRecheckStartsOnSignInNotOnRegistration()
    {
        AuthProvider::Timings timings = AuthProviderFixture::quickTimings();
        // Short enough for the re-check to come round while QTRY_VERIFY waits.
        timings.membershipInterval = 150ms;
        auto provider = signedIn(timings);
        QVERIFY(provider->isMembershipVerificationRunning());
        // The sign-in's own status fetch, then the re-check's.
        QTRY_VERIFY(backend().requestsTo(AuthProviderFixture::subscriptionPath()).size() >= 2);
        QTRY_VERIFY(!backend().requestsTo(AuthProviderFixture::profilePath()).isEmpty());
        // Goes before the reset, because its timer would keep sending requests that the backend
        // would record beside those of the registration.
        provider.reset();

        _fixture.reset();
        backend().setAnswer(AuthProviderFixture::registerPath(),
                            FakeBackend::Answer::json({{"success", true}, {"token", "reg-token"}, {"user", AuthProviderFixture::sampleUser("8").toJson()}}));
        auto registered = AuthProviderFixture::restored(timings);
        QVERIFY(runTask(registered->registerUser("Li", "li@x.com", "pw")));
        QVERIFY(registered->isAuthenticated());
        QVERIFY(!registered->isMembershipVerificationRunning());
        // Registration does not fetch the plans either, unlike the sign-in, which starts that
        // fetch itself.
        QVERIFY(backend().requestsTo(AuthProviderFixture::plansPath()).isEmpty());
    }

    void registrationAnswers_data()
    {
        QTest::addColumn<QList<FakeBackend::Answer>>("answers");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("text");
        const Json user = AuthProviderFixture::sampleUser("8").toJson();
        // Token and user are found at the top level or under data, and success need not be sent.
        // answerInTurn repeats the last answer, so rows with one answer treat each attempt alike;
        // only the row with the 503 tells the first from the second.
        QTest::newRow("top level") << QList{FakeBackend::Answer::json({{"token", "r-1"}, {"user", user}}, 201)} << true
                                   << QString();
        QTest::newRow("under data") << QList{FakeBackend::Answer::json({{"data", {{"token", "r-1"}, {"user", user}}}})}
                                    << true << QString();
        QTest::newRow("fallback fails, direct succeeds")
            << QList{FakeBackend::Answer::json({{"message", "busy"}}, 503),
                     FakeBackend::Answer::json({{"success", true}, {"token", "r-1"}, {"user", user}})}
            << true << QString();
        QTest::newRow("missing user") << QList{FakeBackend::Answer::json({{"token", "r-1"}})} << false
                                      << "Invalid server response: missing token or user data";
        QTest::newRow("refused") << QList{FakeBackend::Answer::json({{"message", "taken"}}, 409)} << false << "taken";
    }

    void registrationAnswers()
    {
        QFETCH(QList<FakeBackend::Answer>, answers);
        QFETCH(bool, registered);
        QFETCH(QString, text);
        answerInTurn(AuthProviderFixture::registerPath(), answers);
        auto provider = AuthProviderFixture::restored();

        QCOMPARE(runTask(provider->registerUser("Li", "li@x.com", "pw")), registered);
        QCOMPARE(provider->isAuthenticated(), registered);
        QVERIFY(!provider->isLoading());
        if (registered) {
            QCOMPARE(provider->token(), std::optional<QString>("r-1"));
            QCOMPARE(provider->user()->id, QString("8"));
            // In the row whose first attempt fails, its text "busy" must not be left behind once
            // the second succeeds.
            QCOMPARE(provider->errorMessage(), std::nullopt);
        } else {
            QCOMPARE(provider->errorMessage(), std::optional<QString>(text));
        }
    }

    void logoutEndsTheSessionEvenWhenTheBackendFails_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("error answer") << false;
        QTest::newRow("unreachable") << true;
    }

    void logoutEndsTheSessionEvenWhenTheBackendFails()
    {
        QFETCH(bool, unreachable);
        auto provider = signedIn();
        // Waits until the session is really stored. Otherwise the checks that file and keys are
        // gone could pass because nothing had been written yet.
        QTRY_VERIFY(QFile::exists(AuthProviderFixture::sessionFile()));
        QTRY_VERIFY(prefs().contains(AuthProvider::tokenKey));
        // Taken before the logout, so the last check can tell that the store still holds this same
        // object.
        const std::shared_ptr<User> accountUser = UserService::instance().currentUser();
        backend().setAnswer(AuthProviderFixture::logoutPath(), FakeBackend::Answer::json({{"message", "down"}}, 500));
        // Set only now, because the sign-in above needs a backend that answers.
        if (unreachable)
            for (int domain = 0; domain < FakeBackend::domainCount; ++domain)
                backend().setMode(domain, FakeBackend::Mode::refusing);

        runTask(provider->logout());

        QVERIFY(!provider->isAuthenticated());
        QVERIFY(!provider->isLoading());
        QVERIFY(!provider->token());
        QVERIFY(!provider->user());
        // The backend's failure is not shown: for the user the logout has succeeded either way.
        QCOMPARE(provider->errorMessage(), std::nullopt);
        QVERIFY(!provider->isMembershipVerificationRunning());
        QVERIFY(!QFile::exists(AuthProviderFixture::sessionFile()));
        QVERIFY(!prefs().contains(AuthProvider::tokenKey));
        QVERIFY(!prefs().contains(AuthProvider::userDataKey));
        QCOMPARE(UserService::instance().currentUser(), accountUser); // the account store keeps its user
    }

    void passwordCalls_data()
    {
        QTest::addColumn<bool>("changePassword");
        QTest::addColumn<QList<FakeBackend::Answer>>("answers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("reset requested") << false << QList{FakeBackend::Answer::json({{"message", "sent"}})} << true
                                         << QString();
        QTest::newRow("reset refused") << false << QList{FakeBackend::Answer::json({{"message", "unknown mail"}}, 404)}
                                       << false << "unknown mail";
        QTest::newRow("reset unreachable") << false << QList{FakeBackend::Answer::dropped()} << false
                                           << "Network error. Please check your connection.";
        QTest::newRow("changed") << true << QList{FakeBackend::Answer::json({{"success", true}})} << true << QString();
        // A refusal without a message reads just "Request failed" here, while the sign-in's text
        // adds the status, as in failedSignInTexts.
        QTest::newRow("change refused") << true << QList{FakeBackend::Answer::json(Json::object(), 422)} << false
                                        << "Request failed";
    }

    void passwordCalls()
    {
        QFETCH(bool, changePassword);
        QFETCH(QList<FakeBackend::Answer>, answers);
        QFETCH(bool, result);
        QFETCH(QString, text);
        auto provider = signedIn();
        const QString path = FakeBackend::admin(changePassword ? "/user/change-password" : "/user_api/forgot-password");
        answerInTurn(path, answers);
        // Domain 0 keeps its mode, so the dropped answer happens there. The others refuse the
        // connection, which leaves the call no server to turn to.
        if (answers.first().drop)
            for (int domain = 1; domain < FakeBackend::domainCount; ++domain)
                backend().setMode(domain, FakeBackend::Mode::refusing);

        const bool answered = changePassword ? runTask(provider->changePassword("old-pw", "new-pw"))
                                             : runTask(provider->forgotPassword("a+b@x.com"));
        QCOMPARE(answered, result);
        // A missing error and an empty text count as equal here, so the rows that succeed carry an
        // empty string.
        QCOMPARE(provider->errorMessage().value_or(QString()), text);
        QVERIFY(!provider->isLoading());
        // The password change has to carry the session's token; for the reset no header is
        // checked.
        if (changePassword)
            QCOMPARE(backend().requestsTo(path).at(0).header("Authorization"),
                     QByteArray("Bearer ") + AuthProviderFixture::token);
    }

    // The server's refusal for a screen of either language: its own text in that language
    // when it sent both, errorMessage otherwise; a failure that is no refusal stays as it is.
    void aRefusalReadsInTheScreensLanguage_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<FakeBackend::Answer>("answer");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        const Json both{{"message", "Invalid email or password"}, {"message_zh", "邮箱或密码错误"}};
        QTest::newRow("sign-in, both") << "login" << FakeBackend::Answer::json(both, 401) << "Invalid email or password"
                                       << "邮箱或密码错误";
        // With one language sent, the screen in the other language shows that text too, so both
        // columns hold it.
        QTest::newRow("sign-in, English only") << "login" << FakeBackend::Answer::json({{"message", "wrong"}}, 401) << "wrong"
                                               << "wrong";
        // The backend client words a 401 without a message itself, in English.
        QTest::newRow("sign-in, Chinese only") << "login" << FakeBackend::Answer::json({{"message_zh", "密码错误"}}, 401)
                                               << "Unauthorized" << "密码错误";
        QTest::newRow("reset, both") << "reset"
                                     << FakeBackend::Answer::json({{"message", "Bad address"}, {"message_zh", "地址无效"}}, 422)
                                     << "Bad address" << "地址无效";
        QTest::newRow("change, both")
            << "change" << FakeBackend::Answer::json({{"message", "The current password is incorrect"}, {"message_zh", "当前密码不正确"}}, 422)
            << "The current password is incorrect" << "当前密码不正确";
        QTest::newRow("reset, unreachable") << "reset" << FakeBackend::Answer::dropped()
                                            << "Network error. Please check your connection."
                                            << "Network error. Please check your connection.";
    }

    void aRefusalReadsInTheScreensLanguage()
    {
        QFETCH(QString, call);
        QFETCH(FakeBackend::Answer, answer);
        // The sign-in starts signed out. The other two start signed in, which the password change
        // needs: without a session it answers false and sends nothing. The answer under test is
        // set after this line, so signedIn() still gets its good login answer.
        auto provider = call == "login" ? AuthProviderFixture::restored() : signedIn();
        const QString path = call == "login"    ? AuthProviderFixture::loginPath()
                             : call == "reset" ? FakeBackend::admin("/user_api/forgot-password")
                                               : FakeBackend::admin("/user/change-password");
        backend().setAnswer(path, answer);
        if (answer.drop)
            for (int domain = 1; domain < FakeBackend::domainCount; ++domain)
                backend().setMode(domain, FakeBackend::Mode::refusing);
        const bool done = call == "login"   ? runTask(provider->login("a@x.com", "pw"))
                          : call == "reset" ? runTask(provider->forgotPassword("a@x.com"))
                                            : runTask(provider->changePassword("old-pw", "new-pw"));
        QVERIFY(!done);
        // QTEST takes the expected value from the named column, so the two texts need no QFETCH.
        // Both are read from the same failed call, with true asking for the Chinese one.
        QTEST(provider->errorMessageIn(false).value_or(QString()), "english");
        QTEST(provider->errorMessageIn(true).value_or(QString()), "chinese");
    }

    void changePasswordWhileSignedOutAnswersFalseQuietly()
    {
        auto provider = AuthProviderFixture::restored();
        QSignalSpy spy(provider.get(), &AuthProvider::changed);
        QVERIFY(!runTask(provider->changePassword("a", "b")));
        // Not even a busy state may be announced. The spy is made after the restore, so signals
        // from that do not count.
        QCOMPARE(spy.count(), 0);
        QVERIFY(backend().requests().isEmpty());
    }

    void devices()
    {
        auto provider = signedIn();
        // The list is a bare array. The entry that is no object is skipped, so three entries give
        // two devices, and the number 1 arrives as the text "1".
        backend().setAnswer(AuthProviderFixture::devicesPath(),
                            FakeBackend::Answer::json(Json::array({{{"id", 1}, {"name", "PC"}, {"is_current", true}},
                                                                   "not a device",
                                                                   {{"id", "2"}, {"name", "Laptop"}}})));
        const QList<UserDevice> devices = runTask(provider->getUserDevices());
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).id, QString("1"));
        QVERIFY(devices.at(0).isCurrent);
        QCOMPARE(devices.at(1).name, QString("Laptop"));

        backend().setAnswer(FakeBackend::admin("/api/user/devices/remove"),
                            FakeBackend::Answer::json({{"message", "removed"}}));
        const AuthProvider::RemoveDeviceResult removed = runTask(provider->removeDevice("2"));
        QVERIFY(removed.success);
        QCOMPARE(removed.message, std::optional<QString>("removed"));
        // The request body must hold the id as text under device_id and nothing else.
        const Json removal = backend().requestsTo(FakeBackend::admin("/api/user/devices/remove")).at(0).json();
        QCOMPARE(AuthProviderFixture::text(removal), QString(R"({"device_id":"2"})"));
    }

    void removeDeviceWithoutATokenSendsNothing()
    {
        auto provider = AuthProviderFixture::restored();
        const AuthProvider::RemoveDeviceResult result = runTask(provider->removeDevice("2"));
        QCOMPARE(result.message, std::optional<QString>("Not authenticated"));
        QVERIFY(!result.success);
        QVERIFY(runTask(provider->getUserDevices()).isEmpty());
        // Covers both calls above: removeDevice answers with its own text and getUserDevices with
        // an empty list, each without asking the backend.
        QVERIFY(backend().requests().isEmpty());
    }

    void subscriptionStatus_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("group");
        QTest::addColumn<qint64>("daysLeft");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("applied");
        // The row with 10.5 days adds 907200000 ms to this. The half day is slack: the rows are
        // built before the tests run, and the time that passes until then must not turn 10 whole
        // days into 9.
        const qint64 now = Clock::current().nowMilliseconds();
        // One day past gives 0 days left and not -1, and the active flag is taken as sent although
        // the date has passed.
        QTest::newRow("expiry in the past") << text({{"plan", "premium"}, {"expiryDate", now - 86400000}, {"isActive", true}})
                                            << "premium" << "premium" << qint64(0) << true << true;
        // Uses the other spellings, subscription_type and expires_at, with the date as ISO text.
        // No active flag is sent, and the user ends up inactive.
        QTest::newRow("expiry text, 10.5 days ahead")
            << text({{"subscription_type", "basic"},
                     {"expires_at", JsonUtil::toStd(DateTime::fromMillisecondsSinceEpoch(now + 907200000).toIsoString())}})
            << "basic" << "basic" << qint64(10) << false << true;
        // The group is taken over even when no plan comes with it.
        QTest::newRow("no plan keeps the plan") << text({{"user_group", "intermediate"}, {"is_active", true}}) << "Free"
                                                << "intermediate" << qint64(0) << true << true;
        // The flag is a text and not a boolean, which discards the whole answer: the premium
        // beside it is not applied either.
        QTest::newRow("active is no flag: nothing applied") << text({{"plan", "premium"}, {"isActive", "yes"}}) << "Free"
                                                            << "free" << qint64(0) << false << false;
    }

    void subscriptionStatus()
    {
        QFETCH(QString, data);
        QFETCH(QString, plan);
        QFETCH(QString, group);
        QFETCH(qint64, daysLeft);
        QFETCH(bool, active);
        // Tells whether the status changed the user. If so, the provider holds a new object that
        // the store does not have, and the last check expects different pointers; if not, both
        // still share one.
        QFETCH(bool, applied);
        auto provider = signedIn();
        // The sign-in's own status fetch and saving have to be through first, or a late result of
        // theirs could mix with the answers set below and add to the signals counted.
        QTRY_VERIFY(!backend().requestsTo(AuthProviderFixture::subscriptionPath()).isEmpty());
        QTRY_VERIFY(prefs().contains(AuthProvider::userDataKey));
        backend().setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json(AuthProviderFixture::profileAnswer()));
        backend().setAnswer(AuthProviderFixture::subscriptionPath(), FakeBackend::Answer::json(subscription(TestJson::json(data))));
        QSignalSpy spy(provider.get(), &AuthProvider::changed);

        runTask(provider->refreshUserData());

        QCOMPARE(provider->user()->subscriptionPlan, plan);
        QCOMPARE(provider->user()->userGroup, group);
        QCOMPARE(provider->user()->daysLeft, daysLeft);
        QCOMPARE(provider->user()->isActive, active);
        // Profile and status together make one signal, also in the row where the status is
        // discarded.
        QCOMPARE(spy.count(), 1);
        // The status alone is not handed to the account store.
        QCOMPARE(UserService::instance().currentUser() != provider->user(), applied);
    }

    // The catalogue names the plan of a paid group; a free account keeps the plan it has.
    void theCatalogueNamesThePlanOfAPaidGroupOnly_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("plan");
        // Free is recognised in any case, and an empty group is treated like it. The group vip,
        // which no entry of the catalogue below carries, ends up with basic, the first entry
        // there.
        QTest::newRow("free") << "free" << "Free";
        QTest::newRow("Free, any case") << "Free" << "Free";
        QTest::newRow("no group") << "" << "Free";
        QTest::newRow("premium") << "premium" << "premium";
        QTest::newRow("intermediate") << "intermediate" << "intermediate";
        QTest::newRow("basic") << "basic" << "basic";
        QTest::newRow("another group") << "vip" << "basic";
    }

    void theCatalogueNamesThePlanOfAPaidGroupOnly()
    {
        QFETCH(QString, group);
        QFETCH(QString, plan);
        // Waits for the saved session, so the sign-in's background steps do not run into the
        // refresh tested here.
        auto provider = signedInAndSaved();
        User user = AuthProviderFixture::sampleUser();
        user.userGroup = group;
        answerProfile(user);
        backend().setAnswer(AuthProviderFixture::plansPath(),
                            FakeBackend::Answer::json({{"success", true},
                                                       {"data", {{{"type", "basic"}}, {{"type", "intermediate"}}, {{"type", "premium"}}}}}));

        runTask(provider->refreshUserData());

        QCOMPARE(provider->user()->subscriptionPlan, plan);
        // The plan from the catalogue reaches the account store as well, unlike the subscription
        // status in the test before.
        QCOMPARE(UserService::instance().currentUser()->subscriptionPlan, plan);
    }

    // The profile tab's save is local: later reads of the profile keep each edited field while
    // the backend still gives what it replaced, and show the backend's value of a field once it
    // changed there; the name and the e-mail each on its own. The edit is stored with the
    // session, so a restart keeps it too, also one that restores from the preferences because
    // the session file has gone.
    void aProfileEditOutlivesRefreshesUntilTheBackendChangesIt_data()
    {
        QTest::addColumn<QString>("restart"); // "", "session file" or "preferences"
        QTest::addColumn<QString>("backendName");
        QTest::addColumn<QString>("backendEmail");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        const User sample = AuthProviderFixture::sampleUser();
        for (const QString restart : {"", "session file", "preferences"}) {
            // Kept in a variable because when points into its buffer until the last addRow. For no
            // restart constData() gives an empty string and not null, so %s always has a text to
            // print.
            const QByteArray whenText = restart.isEmpty() ? QByteArray() : (", after a restart from the " + restart).toUtf8();
            const char* when = whenText.constData();
            QTest::addRow("unchanged there%s", when) << restart << sample.name << sample.email << "Li Wei X" << "li@x.com";
            QTest::addRow("renamed there%s", when) << restart << "Wei Li" << sample.email << "Wei Li" << "li@x.com";
            QTest::addRow("e-mail changed there%s", when) << restart << sample.name << "new@x.com" << "Li Wei X" << "new@x.com";
            QTest::addRow("both changed there%s", when) << restart << "Wei Li" << "new@x.com" << "Wei Li" << "new@x.com";
        }
    }

    void aProfileEditOutlivesRefreshesUntilTheBackendChangesIt()
    {
        QFETCH(QString, restart);
        QFETCH(QString, backendName);
        QFETCH(QString, backendEmail);
        QFETCH(QString, name);
        QFETCH(QString, email);
        auto provider = signedInAndSaved();
        User backendUser = AuthProviderFixture::sampleUser();
        backendUser.name = backendName;
        backendUser.email = backendEmail;
        backendUser.subscriptionPlan = "premium";
        backendUser.userGroup = "premium";
        // The backend already gives its new values, but the provider has not read them. The edit
        // below therefore replaces the sample's name and address, and the difference comes to
        // light only at the refresh.
        answerProfile(backendUser);
        // copyWith changes the two named fields and makes a new object, so the user that
        // UserService shares is not altered in place.
        runTask(provider->updateUser(std::make_shared<User>(provider->user()->copyWith({.email = "li@x.com", .name = "Li Wei X"}))));
        if (!restart.isEmpty()) {
            // The old provider goes first, so that two never work on the same stores and the new
            // one knows only what was saved.
            provider.reset();
            // Without the file the preferences are the only place left to restore the session
            // from.
            if (restart == "preferences")
                QVERIFY(QFile::remove(AuthProviderFixture::sessionFile()));
            provider = AuthProviderFixture::restored();
            QVERIFY(provider->isAuthenticated());
            // No refresh has run since the edit, so the edited name shows whatever the row's
            // backend says.
            QCOMPARE(provider->user()->name, QString("Li Wei X"));
        }

        // Done twice, because the first refresh could lose the edit or take the backend's answer
        // as its new starting point; the second has to end the same way.
        for (int refresh = 0; refresh < 2; ++refresh) {
            runTask(provider->refreshUserData());
            QCOMPARE(provider->user()->name, name);
            QCOMPARE(provider->user()->email, email);
            QCOMPARE(provider->user()->subscriptionPlan, QString("premium")); // the rest is the backend's
        }
        // The merged name must also be in the account store, not only in the provider.
        QCOMPARE(UserService::instance().currentUser()->name, name);
    }

    // A session file of an earlier version, or one whose edit record is unreadable, restores
    // without an edit: the profile's first read shows the backend's values.
    void aSessionWithoutAReadableEditRestoresWithout_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("none") << "";
        // The inner quotes belong to the JSON, so this parses to a text where an object is
        // expected.
        QTest::newRow("not an object") << R"("Li Wei X")";
        // An object with named entries this time, but with numbers where the edit's texts should
        // be.
        QTest::newRow("values not text") << R"({"user_id":"7","name":{"value":1,"backend_value":2}})";
    }

    void aSessionWithoutAReadableEditRestoresWithout()
    {
        QFETCH(QString, edit);
        User stored = AuthProviderFixture::sampleUser();
        // Differs from the name the backend gives, so the checks can tell the stored user from the
        // one read later.
        stored.name = "Li Wei X";
        // Builds the session file by hand in its stored form: the token goes through protect(),
        // while the user is plain JSON.
        Json document{{"token", JsonUtil::toStd(AuthProviderFixture::protect(AuthProviderFixture::token))},
                      {"user", stored.toJson()},
                      {"timestamp", "2024-05-01T09:30:00.000"}};
        // An empty column leaves the key out altogether, which is a different case from a key with
        // an unreadable value.
        if (!edit.isEmpty())
            document["profile_edit"] = TestJson::json(edit);
        AuthProviderFixture::writeSessionFile(document);
        answerProfile(AuthProviderFixture::sampleUser());
        auto provider = AuthProviderFixture::restored();
        QVERIFY(provider->isAuthenticated());
        // Until the profile is read, the stored name is shown as it is.
        QCOMPARE(provider->user()->name, QString("Li Wei X"));
        runTask(provider->refreshUserData());
        QCOMPARE(provider->user()->name, AuthProviderFixture::sampleUser().name);
    }

    void aMembershipTickWhileSignedOutDoesNothing()
    {
        AuthProvider::Timings timings = AuthProviderFixture::quickTimings();
        timings.membershipInterval = 100ms;
        auto provider = signedIn(timings);
        backend().setAnswer(AuthProviderFixture::profilePath(), FakeBackend::Answer::json({{"message", "expired"}}, 401));
        // The 401 to this read ends the session. The wait that follows allows for a sign-out that
        // is completed only after the task has returned.
        runTask(provider->refreshUser());
        QTRY_VERIFY(!provider->isAuthenticated());
        QVERIFY(provider->isMembershipVerificationRunning()); // left running by the expiry
        // Reaches the re-check's timer as a child object of the provider. findChild gives the
        // first QTimer it meets, so a second timer in the provider would make this choice
        // doubtful.
        QTimer* timer = provider->findChild<QTimer*>();
        QVERIFY(timer);
        QSignalSpy ticks(timer, &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 1); // a tick begun while still signed in has ended by then
        backend().clearRequests();
        // Cleared right after the requests, with no event loop in between, so the ticks counted
        // from here belong to the same stretch of time as the requests.
        ticks.clear();

        // Waits for two ticks, so that anything the first one sent has a full interval to reach
        // the backend before the check.
        QTRY_VERIFY(ticks.count() >= 2);
        QVERIFY(backend().requests().isEmpty());
    }

    void updateCurrentUserFromUserServiceTakesTheStoresCopy()
    {
        auto provider = signedIn();
        // A copy with one field changed, so the pointer check below can tell it from the user the
        // provider held before.
        auto checkedIn = std::make_shared<User>(*provider->user());
        checkedIn->freeTimeRemaining = 3600;
        QSignalSpy spy(provider.get(), &AuthProvider::changed);

        provider->updateCurrentUserFromUserService(checkedIn);

        QCOMPARE(spy.count(), 1);
        QCOMPARE(provider->user(), checkedIn);
        // Reads the user back from the preferences. The saving runs in the background, so the
        // comparison is repeated until the stored text holds 3600.
        QTRY_COMPARE(UserDataQuery::decode(prefs().getString(AuthProvider::userDataKey).value_or(QString())).freeTimeRemaining,
                     qint64(3600));
    }

    void passwordsAndTokensAreNeverLogged()
    {
        // Stands before the sign-in, so the lines logged with the first password and the token are
        // captured too.
        ConsoleCapture console(false);
        auto provider = signedIn();
        // The results of both calls are left unchecked: what matters is what they log, whether
        // they succeed or fail.
        runTask(provider->changePassword("old-secret-pw", "new-secret-pw"));
        runTask(provider->logout());

        QVERIFY(!console.contains(AuthProviderFixture::token));
        QVERIFY(!console.contains("pw-1"));
        // The part that old-secret-pw and new-secret-pw share, so one search covers both
        // passwords.
        QVERIFY(!console.contains("secret-pw"));
        // The startup log is kept apart from the console output, so it is searched as well.
        const QString startup = AuthProviderFixture::startupLog();
        QVERIFY(!startup.contains(AuthProviderFixture::token));
        QVERIFY(!startup.contains("secret-pw"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc is included below,
// after the full definition.
QV_REGISTER_TEST(AuthProviderAccountTest)
#include "AuthProviderAccountTest.moc"
