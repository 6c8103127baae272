/*
 * Drives ApiService against a fake backend with three domains and a plain listener, and checks
 * which domain gets a request, what the request carries, and which result map or ApiException
 * comes back. The platform, the backend and a hand-moved clock are shared by the cases; init()
 * resets the backend and puts the first domain back in use before each of them. A case scripts
 * modes and answers, builds a service, runs its coroutine to the end, then reads the recorded
 * requests, the console and the stored preferences. Results are compared as dumped text, so member
 * order counts as well as values.
 */
#include "base/Console.h"
#include "platform/HttpClientFactory.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/backend/ApiService.h"
#include "services/backend/DomainManager.h"
#include "services/backend/DeviceFingerprint.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/TestBounds.h"
#include "support/backend/FakeBackend.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "logging/StartupLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

using Mode = FakeBackend::Mode;
using Answer = FakeBackend::Answer;

// Used both to script an answer and to look up the recorded requests, so both sides name the same
// path.
const QString serversPath = FakeBackend::admin("/api/servers");

// Room for every call that succeeds, on a loaded machine too.
ApiService::Timings roomyTimings()
{
    // A call that succeeds returns as soon as its answer is in, so five seconds cost nothing. A
    // case that has to wait out one bound lowers that single field and keeps the rest.
    ApiService::Timings timings;
    timings.requestTimeout = 5000ms;
    timings.initWait = 5000ms;
    timings.usageTimeout = 5000ms;
    timings.pingTimeout = 5000ms;
    timings.uploadTimeout = 5000ms;
    return timings;
}

// Short bounds, for the tests that wait for them and for nothing else.
ApiService::Timings quickTimings()
{
    // At 600 ms a request, a walk over three stalled domains takes about 1.8 seconds.
    ApiService::Timings timings;
    timings.requestTimeout = 600ms;
    timings.initWait = 300ms;
    timings.usageTimeout = 600ms;
    timings.pingTimeout = 600ms;
    timings.uploadTimeout = 600ms;
    return timings;
}

// Comparing text instead of Json values makes member order and number spelling count: 1.0 and 1
// are different here. A failed comparison also prints both sides in readable form.
QString dump(const Json& value)
{
    return JsonUtil::toQString(JsonUtil::dump(value));
}

// Keeps the object's own iteration order, so comparing two of these lists checks the order of the
// members and not just their presence.
QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << JsonUtil::toQString(it.key());
    return keys;
}

// Runs the task to its end and turns a thrown ApiException into a return value, so a case can
// check its kind and message. A task that completes gives nullopt and its result is dropped; an
// exception of another type passes through.
template <typename T>
std::optional<ApiException> raisedBy(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const ApiException& error) {
        // Returns a copy, since the caught object ends with the handler.
        return error;
    }
    return std::nullopt;
}


// Pairs one call on the service with the request it must put on the wire.
// endpointsSendTheirRequests() compares these fields with what the fake recorded.
struct EndpointCase
{
    // Takes the service as an argument because the table is built before the service exists.
    std::function<QCoro::Task<Json>(ApiService&)> call;
    QByteArray method;
    QString path; // below the admin path
    // Compared as sent, with its percent-encoding; empty means that the request has no query.
    QString query;
    // When true, both Authorization and X-Authorization must read "Bearer tok"; when false,
    // neither may be there.
    bool token = true;
    QString body; // the JSON sent; empty for no body
    bool direct = false; // the first domain, whatever the domain in use
};

// Built anew on each call: once per run for the row names, with empty arguments, and once per row
// for the real comparison. The names must therefore not depend on the arguments. The time goes
// into the syncTime body, the device payload into the sign-in and registration bodies.
QMap<QString, EndpointCase> endpointCases(const QString& now, const Json& devicePayload)
{
    // The lambdas capture this by value, as they are called after this function has returned.
    const QString t = QStringLiteral("tok");
    Json signIn{{"email", "a@b.c"}, {"password", "pw"}};
    // Merged after the credentials, because the body is compared as text and the device fields are
    // expected behind email and password.
    signIn.update(devicePayload);
    Json registration{{"name", "Ann"}, {"email", "a@b.c"}, {"password", "pw"}};
    registration.update(devicePayload);
    const QString signInBody = JsonUtil::toQString(JsonUtil::dump(signIn));
    const QString registrationBody = JsonUtil::toQString(JsonUtil::dump(registration));
    QMap<QString, EndpointCase> cases;
    cases["login"] = {[](ApiService& a) { return a.login("a@b.c", "pw"); }, "POST", "/api/login", "", false,
                      signInBody};
    // The closing true moves the expectation to the first domain, although the test puts the
    // second one in use.
    cases["loginDirect"] = {[](ApiService& a) { return a.loginDirect("a@b.c", "pw"); }, "POST", "/api/login", "",
                            false, signInBody, true};
    cases["registerUser"] = {[](ApiService& a) { return a.registerUser("Ann", "a@b.c", "pw"); }, "POST",
                             "/api/register", "", false, registrationBody};
    cases["registerDirect"] = {[](ApiService& a) { return a.registerDirect("Ann", "a@b.c", "pw"); }, "POST",
                               "/api/register", "", false, registrationBody, true};
    // The caller gives just the language; page 1 and ten entries per page come from the service.
    cases["getNews without token"] = {[](ApiService& a) { return a.getNews("en"); }, "GET", "/api/news",
                                      "page=1&per_page=10&lang=en", false, ""};
    cases["getNews with token"] = {[t](ApiService& a) { return a.getNews("zh", t); }, "GET", "/api/news",
                                   "page=1&per_page=10&lang=zh", true, ""};
    cases["getServers"] = {[t](ApiService& a) { return a.getServers(t); }, "GET", "/api/servers", "", true, ""};
    cases["forgotPassword"] = {[](ApiService& a) { return a.forgotPassword("a@b.c"); }, "POST",
                               "/user_api/forgot-password", "", false, R"({"email":"a@b.c"})"};
    // A POST without anything to say has an empty body here, not "{}"; compare the heartbeat
    // without ids below.
    cases["logout"] = {[t](ApiService& a) { return a.logout(t); }, "POST", "/api/logout", "", true, ""};
    cases["changePassword"] = {[t](ApiService& a) { return a.changePassword(t, "old", "new"); }, "POST",
                               "/user/change-password", "", true, R"({"current_password":"old","new_password":"new"})"};
    cases["getUserProfile"] = {[t](ApiService& a) { return a.getUserProfile(t); }, "GET", "/api/user/profile", "",
                               true, ""};
    cases["getSubscriptionStatus"] = {[t](ApiService& a) { return a.getSubscriptionStatus(t); }, "GET",
                                      "/api/user/subscription", "", true, ""};
    cases["getSubscriptionPlans with language"] = {[t](ApiService& a) { return a.getSubscriptionPlans("zh", t); },
                                                   "GET", "/api/subscription/plans", "lang=zh", true, ""};
    // Without arguments neither a lang parameter nor a token header is sent.
    cases["getSubscriptionPlans bare"] = {[](ApiService& a) { return a.getSubscriptionPlans(); }, "GET",
                                          "/api/subscription/plans", "", false, ""};
    cases["getUserDevices"] = {[t](ApiService& a) { return a.getUserDevices(t); }, "GET", "/api/user/devices", "",
                               true, ""};
    cases["removeDevice"] = {[t](ApiService& a) { return a.removeDevice(t, "d1"); }, "POST",
                             "/api/user/devices/remove", "", true, R"({"device_id":"d1"})"};
    cases["getTime"] = {[t](ApiService& a) { return a.getTime(t, "42"); }, "GET", "/api/user/get_time",
                        "user_id=42", true, ""};
    // The arguments and the body run in different orders: 50 is daily_time_used and 100 is
    // free_time_remaining. Three different numbers make a swap of two arguments show up in the
    // body.
    cases["syncTime"] = {[t](ApiService& a) { return a.syncTime(t, 50, 100, 1024, "42"); }, "POST",
                         "/api/user/sync_time", "", true,
                         R"({"user_id":"42","free_time_remaining":100,"daily_time_used":50,"monthly_data_used":1024,"last_sync":")" +
                             now + "\"}"};
    cases["recordConnect"] = {[t](ApiService& a) { return a.recordConnect(t, "s1", "d1"); }, "POST",
                              "/api/connection/connect", "", true, R"({"server_id":"s1","device_id":"d1"})"};
    // A missing connection id leaves the member out; it is not sent as null.
    cases["recordDisconnect without id"] = {[t](ApiService& a) { return a.recordDisconnect(t, "s1", std::nullopt); },
                                            "POST", "/api/connection/disconnect", "", true, R"({"server_id":"s1"})"};
    cases["recordDisconnect with id"] = {[t](ApiService& a) { return a.recordDisconnect(t, "s1", "c9"); }, "POST",
                                         "/api/connection/disconnect", "", true,
                                         R"({"server_id":"s1","connection_id":"c9"})"};
    // With both ids missing the body is still a JSON object, "{}", and not empty.
    cases["sendHeartbeat with neither"] = {
        [t](ApiService& a) { return a.sendHeartbeat(t, std::nullopt, std::nullopt); }, "POST",
        "/api/connection/heartbeat", "", true, "{}"};
    cases["sendHeartbeat with both"] = {[t](ApiService& a) { return a.sendHeartbeat(t, "c9", "s1"); }, "POST",
                                        "/api/connection/heartbeat", "", true,
                                        R"({"connection_id":"c9","server_id":"s1"})"};
    // Characters with a meaning of their own in a query are escaped: "+" becomes %2B, "/" %2F, "="
    // %3D and the blank %20. A bare "+" would be read as a blank by a server that decodes form
    // style.
    cases["checkDeviceLimit encoded"] = {[t](ApiService& a) { return a.checkDeviceLimit(t, "a+b/c= d"); }, "GET",
                                         "/user_api/device_limit", "device_id=a%2Bb%2Fc%3D%20d", true, ""};
    // An empty id drops the parameter altogether, so no "device_id=" with nothing behind it is
    // sent.
    cases["checkDeviceLimit empty id"] = {[t](ApiService& a) { return a.checkDeviceLimit(t, ""); }, "GET",
                                          "/user_api/device_limit", "", true, ""};
    cases["getAvailableVouchers"] = {[t](ApiService& a) { return a.getAvailableVouchers(t); }, "GET",
                                     "/voucher_api/available", "", true, ""};
    cases["getFAQs"] = {[](ApiService& a) { return a.getFAQs("en"); }, "GET", "/faq_api/list", "lang=en", false,
                        ""};
    return cases;
}

} // namespace

// Both enums are column types in the data functions below, and QTest carries column values through
// Qt's metatype system. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeBackend::Mode)
Q_DECLARE_METATYPE(ApiException::Kind)

class ApiServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Declared after _platform, so it is destroyed before it.
    std::unique_ptr<FakeBackend> _backend;
    // Shared with the platform options in initTestCase(), and kept here so that cases can move it
    // forward and compare stored stamps with it. init() does not set it back, so cases must work
    // with differences or the present value, not with fixed times.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();

    // Finishes the initialisation before handing the service out, so that a case sees its own call
    // and not the start-up. Two cases build the service themselves: one swaps the client factory
    // around the constructor, the other has the initialisation wait as its subject.
    std::unique_ptr<ApiService> newService(const ApiService::Timings& timings = roomyTimings())
    {
        auto service = std::make_unique<ApiService>(timings);
        runTask(service->_ensureInitialized());
        return service;
    }

    // The manager is one shared instance that outlives the services, so a domain adopted in one
    // case would still be in use in the next if init() did not set it back.
    DomainManager& domains() { return *runTask(DomainManager::getInstance()); }
    QString origin(int i) const { return _backend->origin(i); }

    // Reads the file afresh on each call and gives an empty string while it cannot be opened. That
    // lets QTRY_VERIFY poll it before the first line has been written.
    QString startupLog() const
    {
        QFile file(_platform->root() + "/startup_log.txt");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    // Runs once, before the first init(). The platform comes first, since the working folder is
    // its root and the backend is put into the current platform context.
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
        QDir::setCurrent(_platform->root()); // the start-up log goes to the working folder
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        // Set before anything here asks for the shared manager, which init() is the first to do.
        // callsWaitingForASlowDomainManagerGoToTheFirstDomain() depends on this being longer than
        // its own 300 ms wait and shorter than its 2000 ms answer.
        DomainManager::setSharedTimings({600ms});
    }

    // QTest calls this before each data row too, so rows do not see each other's scripted answers,
    // recorded requests or adopted domain.
    void init()
    {
        _backend->reset();
        runTask(domains().setCurrentDomain(origin(0)));
    }

    // The other cases pass their own timings, so a changed default would go unnoticed without this
    // one.
    void defaultTimingsArePinned()
    {
        const ApiService::Timings timings;
        QCOMPARE(timings.requestTimeout, 8000ms);
        QCOMPARE(timings.initWait, 3000ms);
        QCOMPARE(timings.usageTimeout, 30000ms);
        QCOMPARE(timings.pingTimeout, 5000ms);
        QCOMPARE(timings.uploadTimeout, 8000ms);
    }

    // In each row the first domain gives no HTTP answer and the second one does. "line" is the
    // text expected on the console behind the first domain's origin.
    void unreachableDomainFallsThroughAndTheAnswerIsAdopted_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status"); // the second domain's answer
        QTest::newRow("refused") << Mode::refusing << false << "unreachable (SocketException)" << 200;
        QTest::newRow("timed out") << Mode::stalling << false << "timed out" << 200;
        // A 404 is an answer too: the second domain counts as reached and is adopted, and the
        // third is not asked.
        QTest::newRow("timed out, the second answers 404")
            << Mode::stalling << false << "timed out" << 404;
        QTest::newRow("untrusted certificate") << Mode::untrustedCertificate << false << "TLS handshake failed" << 200;
        // The domain stays in serving mode here, so the failure comes from the dropped answer set
        // by the flag. It is reported with the same words as a refused connection.
        QTest::newRow("connection dropped") << Mode::serving << true << "unreachable (SocketException)" << 200;
    }

    // Follows one call from the failing first domain to the second, then checks the places an
    // adoption must reach: the service's base URL, the shared manager, the stored preferences and
    // the order of the next trial.
    void unreachableDomainFallsThroughAndTheAnswerIsAdopted()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, dropped);
        QFETCH(QString, line);
        QFETCH(int, status);
        _backend->setMode(0, mode);
        if (dropped)
            _backend->setAnswer(serversPath, Answer::dropped(), 0);
        // Given without a domain index, this answer serves the second domain, while the dropped
        // answer set for domain 0 above stays in force there.
        _backend->setAnswer(serversPath, status == 200 ? Answer::json(Json{{"data", Json::array()}})
                                                       : Answer::json(Json{{"message", "Not here"}}, status));
        ApiService::Timings timings = roomyTimings();
        if (mode == Mode::stalling)
            timings.requestTimeout = 2000ms; // waited for on the first domain, room on the second
        auto api = newService(timings);
        // Moves the time on after the set-up, so that domain_last_check can equal the present time
        // further down only if the adoption itself wrote it.
        _clock->advanceSeconds(5);

        ConsoleCapture console(false);
        Json result = runTask(api->getServers("t"));

        QCOMPARE(dump(result["success"]), dump(Json(status == 200)));
        QCOMPARE(dump(result["statusCode"]), dump(Json(status)));
        QVERIFY(console.contains(origin(0) + ' ' + line));
        QVERIFY(console.contains("[ApiService] " + origin(1) + " reachable, adopting as active domain"));
        // One request on the second domain and none on the third: the walk ends with the first
        // answer.
        QCOMPARE(_backend->requestsTo(serversPath, 1).size(), 1);
        QCOMPARE(_backend->requestCount(2), 0);
        // The base URL is the adopted origin with the admin path behind it, so later calls on this
        // service go there as well.
        QCOMPARE(api->baseUrl(), origin(1) + "/quorviaadmin/admin");
        QCOMPARE(domains().currentDomain(), origin(1));
        PreferenceStore& prefs = PreferenceStore::instance();
        QCOMPARE(prefs.getString("current_api_domain"), std::optional<QString>(origin(1)));
        QCOMPARE(prefs.getInt("domain_last_check"), std::optional<qint64>(_clock->nowMilliseconds()));
        // The next call starts with the adopted domain.
        QCOMPARE(api->_domainsToTry(), (QStringList{origin(1), origin(0), origin(2)}));
    }

    // An HTTP status, even a 503, shows that the domain was reached. The page becomes a failure
    // map and the domain in use stays as it is; falling back is kept for domains that give no
    // answer at all.
    void anHttpErrorPageTriesNoOtherDomain()
    {
        _backend->setAnswer(serversPath, Answer::html(503), 0);
        auto api = newService();
        Json result = runTask(api->getServers("t"));
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        QCOMPARE(dump(result["statusCode"]), dump(Json(503)));
        QCOMPARE(dump(result["message"]), dump(Json("Server returned an error page")));
        QCOMPARE(dump(result["message_zh"]), dump(Json("服务器返回错误页面")));
        // The status is repeated inside the text, so it has to agree with the scripted 503.
        QCOMPARE(dump(result["error"]), dump(Json("The API endpoint may not exist or the server encountered an error. Status: 503")));
        QCOMPARE(_backend->requestCount(1) + _backend->requestCount(2), 0);
        QCOMPARE(domains().currentDomain(), origin(0));
    }

    // The domain in use moves to the front and the others keep their fixed order. With the third
    // in use the order is 2, 0, 1 and not 2, 1, 0.
    void trialOrderFollowsTheDomainInUse_data()
    {
        QTest::addColumn<int>("inUse");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("first") << 0 << QList<int>{0, 1, 2};
        QTest::newRow("second") << 1 << QList<int>{1, 0, 2};
        QTest::newRow("third") << 2 << QList<int>{2, 0, 1};
    }

    void trialOrderFollowsTheDomainInUse()
    {
        QFETCH(int, inUse);
        QFETCH(QList<int>, order);
        runTask(domains().setCurrentDomain(origin(inUse)));
        // With all three refusing, the walk runs through the whole list, and the order really
        // tried can be read from the console and compared with _domainsToTry().
        for (int i = 0; i < 3; ++i)
            _backend->setMode(i, Mode::refusing);
        auto api = newService();
        QStringList expected;
        for (int i : order)
            expected << origin(i);
        QCOMPARE(api->_domainsToTry(), expected);

        ConsoleCapture console(false);
        const std::optional<ApiException> error = raisedBy(api->getServers("t"));
        QVERIFY(error);
        QStringList tried;
        // A line reads "[ApiService] <origin> unreachable (SocketException)"; split at blanks,
        // field 0 is the tag and field 1 the origin.
        for (const QString& line : console.lines())
            if (line.contains("unreachable (SocketException)"))
                tried << line.section(' ', 1, 1);
        QCOMPARE(tried, expected);
    }

    // When no domain answers, the error raised is that of the last one tried. The case proves this
    // by finding the exception's detail again at the end of the third domain's console line.
    void threeUnreachableDomainsRaiseTheThirdsError()
    {
        for (int i = 0; i < 3; ++i)
            _backend->setMode(i, Mode::refusing);
        auto api = newService();
        ConsoleCapture console(false);
        const std::optional<ApiException> error = raisedBy(api->getServers("t"));
        QVERIFY(error);
        QCOMPARE(error->kind, ApiException::Kind::connection);
        QVERIFY(error->message.startsWith("No internet connection: "));
        // With no matching line, value(0) gives an empty string instead of failing, and the check
        // below then reports it.
        const QString thirdLine = console.lines().filter(origin(2) + " unreachable").value(0);
        QVERIFY(thirdLine.endsWith(error->message.mid(QString("No internet connection: ").size())));
        const QString closing = "[ApiService] All domains unreachable for /api/servers (tried " + origin(0) + ", " +
                                origin(1) + ", " + origin(2) + "): " + error->message;
        // The start-up log is written in the background, so the line may arrive after the call has
        // returned and has to be polled for.
        QTRY_VERIFY(startupLog().contains(closing));
        // No polling needed: this line is logged before the closing one and the log keeps its
        // order, so it is in the file by now.
        QVERIFY(startupLog().contains("[ApiService] GET /api/servers — will try " + origin(0) + " -> " + origin(1) +
                                      " -> " + origin(2) + " in order"));
    }

    // Shows that the bound applies to one domain at a time and that the trials do not overlap, by
    // noting when each domain is given up.
    void threeStalledDomainsTimeOutOneAfterTheOther()
    {
        for (int i = 0; i < 3; ++i)
            _backend->setMode(i, Mode::stalling);
        auto api = newService(quickTimings());
        const qint64 bound = api->timings().requestTimeout.count();
        QElapsedTimer clock;
        QList<QPair<QString, qint64>> timedOut; // which domain gave up, and when
        // The sink runs when a line is written, so it can note the time. The origin is again the
        // second field of the line.
        const int sink = Console::addSink([&](const QString& line) {
            if (line.endsWith(" timed out"))
                timedOut.append({line.section(' ', 1, 1), clock.elapsed()});
        });
        ConsoleCapture quiet(false);
        // Started right before the call, so the first domain's wait is measured from zero; the
        // sink reads this same timer.
        clock.start();
        const std::optional<ApiException> error = raisedBy(api->getServers("t"));
        const qint64 elapsed = clock.elapsed();
        // Taken out before the first check, because a failing QVERIFY returns at once and would
        // leave behind a sink that refers to locals which are gone.
        Console::removeSink(sink);

        QVERIFY(error);
        QCOMPARE(error->kind, ApiException::Kind::timeout);
        QCOMPARE(error->message, "Connection timeout: Server is unreachable");
        // One after the other, in trial order, each waiting for its own bound: timers may
        // fire a little early (Qt's coarse timers by up to 5 %), a loaded machine only adds.
        QCOMPARE(timedOut.size(), 3);
        // 85 % of 600 ms is 510 ms, which leaves room for timers that fire early.
        const qint64 floor = bound * 85 / 100;
        qint64 previous = 0;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(timedOut.at(i).first, origin(i));
            // Measured from the moment the previous domain was given up. Trials running side by
            // side would end together and make this difference nearly zero for the second and
            // third domain.
            const qint64 waited = timedOut.at(i).second - previous;
            QVERIFY2(waited >= floor, qPrintable(QString("domain %1 waited %2 ms").arg(i).arg(waited)));
            previous = timedOut.at(i).second;
        }
        // Three floors make 1530 ms as the least for the whole call; the upper limit is 1800 ms
        // plus the allowance.
        QVERIFY2(elapsed >= 3 * floor, qPrintable(QString::number(elapsed)));
        // And not much longer than the three bounds, even on a loaded machine.
        QVERIFY2(elapsed < 3 * bound + TestBounds::allow(625ms).count(), qPrintable(QString::number(elapsed)));
    }

    // A malformed URL is the caller's error and would be the same on the next domain, so it is
    // raised as a format error without a closing "All domains unreachable" line. "%zz" is no valid
    // percent escape.
    void aPathThatFormsNoUrlRaisesAtOnce()
    {
        auto api = newService();
        // The log file is shared by the cases of this class; the marker separates what this case
        // adds from what was there before.
        StartupLog::write("marker before the bad path");
        QTRY_VERIFY(startupLog().contains("marker before the bad path"));
        ConsoleCapture console(false);
        // Calls _makeRequest directly, to pass a path that no endpoint method in the table above
        // produces.
        const std::optional<ApiException> error = raisedBy(api->_makeRequest("GET", "/api/%zz bad"));
        QVERIFY(error);
        QCOMPARE(error->kind, ApiException::Kind::format);
        QVERIFY(error->message.startsWith("Invalid response format: "));
        QVERIFY(_backend->requests().isEmpty());
        QVERIFY(!console.contains("All domains unreachable"));
        // The start-up log is written in order in the background: once a later line is there,
        // an earlier one would be too.
        StartupLog::write("marker after the bad path");
        QTRY_VERIFY(startupLog().contains("marker after the bad path"));
        // Takes what follows the first marker, so lines written by earlier cases do not count.
        const QString written = startupLog().section("marker before the bad path", 1);
        QVERIFY(!written.contains("All domains unreachable"));
    }

    // The method is rejected before anything goes out: the fake records no request. The error is
    // of kind request, unlike the malformed path above.
    void anUnsupportedMethodIsARequestErrorOnEveryDomain()
    {
        auto api = newService();
        const std::optional<ApiException> error = raisedBy(api->_makeRequest("PATCH", "/api/servers"));
        QVERIFY(error);
        QCOMPARE(error->kind, ApiException::Kind::request);
        QCOMPARE(error->message, "Request failed: Unsupported HTTP method: PATCH");
        QVERIFY(_backend->requests().isEmpty());
    }

    // An expired token is reported twice over: the callback fires, and the caller still gets an
    // ordinary failure map instead of an exception.
    void a401FiresTheExpiryCallbackOnceAndStillAnswers()
    {
        _backend->setAnswer(serversPath, Answer::json(Json{{"message", "Token expired"}, {"detail", 1}}, 401));
        auto api = newService();
        int calls = 0;
        api->onTokenExpired = [&calls] { ++calls; };
        Json result = runTask(api->getServers("t"));
        QCOMPARE(calls, 1);
        // An error answer is cut down to fixed members. "detail" from the body is gone, and what
        // the body lacks is filled in: null for message_zh and error_code, "Unknown error" for
        // error.
        QCOMPARE(dump(result), dump(Json{{"success", false},
                                         {"statusCode", 401},
                                         {"message", "Token expired"},
                                         {"message_zh", nullptr},
                                         {"error", "Unknown error"},
                                         {"error_code", nullptr}}));
    }

    // Each row is one answer and the map it must become, with the members in their expected order.
    // "*" as the error stands for a text that is not compared.
    void resultMapFollowsTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        // success and statusCode come first, and the body's members follow in their own order.
        QTest::newRow("200 object") << 200 << QByteArray("application/json")
                                    << QByteArray(R"({"token":"x","user":{"id":1}})")
                                    << R"({"success":true,"statusCode":200,"token":"x","user":{"id":1}})";
        // The body's own success replaces the one derived from the status, but stays in first
        // place.
        QTest::newRow("200 object with success false")
            << 200 << QByteArray("application/json") << QByteArray(R"({"success":false,"message":"x","data":1})")
            << R"({"success":false,"statusCode":200,"message":"x","data":1})";
        // A 200 without a body is a failure: there is nothing to take members from.
        QTest::newRow("empty 200") << 200 << QByteArray("application/json") << QByteArray()
                                   << R"({"success":false,"statusCode":200,"message":"Empty response body",)"
                                      R"("message_zh":"服务器返回空响应","error":"Server returned empty response"})";
        // Valid JSON, yet neither an object nor a list, so it gets a message different from that
        // for unparsable text, and no message_zh.
        QTest::newRow("JSON null") << 200 << QByteArray("application/json") << QByteArray("null")
                                   << R"({"success":false,"statusCode":200,"message":"Unexpected response format",)"
                                      R"("error":"Response is not a JSON object or list"})";
        QTest::newRow("200 list") << 200 << QByteArray("application/json") << QByteArray("[1,2]")
                                  << R"({"success":true,"statusCode":200,"data":[1,2]})";
        // A list goes under data whatever the status; success still follows the status.
        QTest::newRow("500 list is no success") << 500 << QByteArray("application/json") << QByteArray("[1]")
                                                << R"({"success":false,"statusCode":500,"data":[1]})";
        // The body's order and its unknown members do not carry over: "extra" is dropped and the
        // rest is put into the fixed order.
        QTest::newRow("error body") << 400 << QByteArray("application/json")
                                    << QByteArray(R"({"extra":1,"error_code":"E7","message_zh":"错误","message":"bad"})")
                                    << R"({"success":false,"statusCode":400,"message":"bad","message_zh":"错误",)"
                                       R"("error":"Unknown error","error_code":"E7"})";
        // A null message counts as missing and gets the default text, while an error that is an
        // object is passed on as it is.
        QTest::newRow("error body with null message")
            << 422 << QByteArray("application/json") << QByteArray(R"({"message":null,"error":{"field":"x"}})")
            << R"({"success":false,"statusCode":422,"message":"Request failed","message_zh":null,)"
               R"("error":{"field":"x"},"error_code":null})";
        QTest::newRow("JSON without charset is UTF-8")
            << 200 << QByteArray("application/json") << QString(R"({"message_zh":"登录成功"})").toUtf8()
            << R"({"success":true,"statusCode":200,"message_zh":"登录成功"})";
        QTest::newRow("no content type is UTF-8") << 200 << QByteArray() << QString(R"({"m":"é"})").toUtf8()
                                                  << R"({"success":true,"statusCode":200,"m":"é"})";
        // The single byte 0xE9 is "é" in Latin-1 but an incomplete sequence in UTF-8, so this row
        // passes only if the charset in the header is used.
        QTest::newRow("named Latin-1") << 200 << QByteArray("application/json; charset=ISO-8859-1")
                                       << QByteArray("{\"m\":\"caf\xe9\"}")
                                       << R"({"success":true,"statusCode":200,"m":"café"})";
        // The byte 0xFF does not occur in UTF-8. Decoding fails before the JSON is looked at,
        // hence "Invalid response format" and not "Invalid JSON response".
        QTest::newRow("invalid UTF-8") << 200 << QByteArray("application/json; charset=utf-8")
                                       << QByteArray("{\"m\":\"\xff\"}")
                                       << R"({"success":false,"statusCode":200,"message":"Invalid response format",)"
                                          R"("message_zh":"无效的响应格式","error":"*"})";
        QTest::newRow("not JSON") << 200 << QByteArray("text/plain") << QByteArray("hello")
                                  << R"({"success":false,"statusCode":200,"message":"Invalid JSON response",)"
                                     R"("message_zh":"无效的JSON响应","error":"*"})";
    }

    void resultMapFollowsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        _backend->setAnswer(serversPath, Answer::raw(status, body, contentType));
        auto api = newService();
        Json result = runTask(api->getServers("t"));
        Json want = *JsonUtil::parse(expected.toUtf8());
        // Compared first, so that a missing or extra member shows up as a list of keys. It also
        // makes sure that "error" is present before the next step reads it.
        QCOMPARE(keysOf(result), keysOf(want));
        // Takes over the actual error text where "*" is expected, so the full comparison below
        // skips that one value.
        if (want.contains("error") && want["error"] == Json("*"))
            want["error"] = result["error"];
        QCOMPARE(dump(result), dump(want));
    }

    // The direct calls ignore the domain in use, here the third, and hand back the body without
    // the success and statusCode that the other calls add. The registration also accepts a 201.
    void directSignInGoesToTheFirstDomainAndReturnsTheBodyUnchanged()
    {
        runTask(domains().setCurrentDomain(origin(2)));
        // 1.0 shows that numbers keep their form: a body rebuilt with plain integers would dump as
        // 1.
        const Json body{{"data", {{"token", "tok"}, {"user", {{"id", 5}, {"email", "a@b.c"}}}}}, {"ok", 1.0}};
        _backend->setAnswer(FakeBackend::admin("/api/login"), Answer::json(body));
        _backend->setAnswer(FakeBackend::admin("/api/register"), Answer::json(body, 201));
        auto api = newService();

        Json signIn = runTask(api->loginDirect("a@b.c", "pw"));
        Json registration = runTask(api->registerDirect("Ann", "a@b.c", "pw"));

        QCOMPARE(dump(signIn), dump(body));
        QCOMPARE(dump(registration), dump(body));
        QCOMPARE(_backend->requestCount(0), 2);
        QCOMPARE(_backend->requestCount(1) + _backend->requestCount(2), 0);
        const FakeBackend::Request sent = _backend->requestsTo(FakeBackend::admin("/api/register")).value(0);
        QCOMPARE(sent.method, "POST");
        QVERIFY(!sent.hasHeader("Authorization"));
        // Just the first three keys are compared; the device fields behind them are the subject of
        // signInAndRegistrationCarryTheDevicePayload().
        QCOMPARE(keysOf(sent.json()).mid(0, 3), (QStringList{"name", "email", "password"}));
    }

    // A direct call that got an answer with a status it does not accept returns a map whose
    // members depend on whether the body is a JSON object.
    void directRequestFailuresAreMaps_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // On a 401 the English message is fixed, while message_zh is taken from the body if it has
        // one.
        QTest::newRow("401 object") << 401 << QByteArray(R"({"message_zh":"过期"})")
                                    << R"({"success":false,"message":"Unauthorized","message_zh":"过期","statusCode":401})";
        // The body is no JSON, so the built-in Chinese text is used.
        QTest::newRow("401 text") << 401 << QByteArray("nope")
                                  << R"({"success":false,"message":"Unauthorized","message_zh":"未授权，请重新登录","statusCode":401})";
        // 202 is no success for the sign-in although it is in the 2xx range. The body is an object
        // without message_zh, which gives null, and its error_code is passed on.
        QTest::newRow("202 object") << 202 << QByteArray(R"({"error_code":3})")
                                    << R"({"success":false,"message":"Request failed with status 202","message_zh":null,"statusCode":202,"error_code":3})";
        // With an unreadable body the Chinese text is built from the status, and there is no
        // error_code member.
        QTest::newRow("500 page") << 500 << QByteArray("<html></html>")
                                  << R"({"success":false,"message":"Request failed with status 500","message_zh":"请求失败，状态码: 500","statusCode":500})";
    }

    void directRequestFailuresAreMaps()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        _backend->setAnswer(FakeBackend::admin("/api/login"), Answer::raw(status, body, "application/json"));
        auto api = newService();
        int expiries = 0;
        api->onTokenExpired = [&expiries] { ++expiries; };
        Json result = runTask(api->loginDirect("a@b.c", "pw"));
        QCOMPARE(dump(result), dump(*JsonUtil::parse(expected.toUtf8())));
        // The expiry callback belongs to the 401 rows alone; direct calls fire it like the others
        // do.
        QCOMPARE(expiries, status == 401 ? 1 : 0);
    }

    // With no HTTP answer the map has "error" where the other failures have "statusCode", so a
    // caller must not expect a status. Nothing is raised and no other domain is tried.
    void directRequestWithoutAnAnswerHasNoStatus()
    {
        _backend->setMode(0, Mode::refusing);
        auto api = newService();
        Json result = runTask(api->loginDirect("a@b.c", "pw"));
        QCOMPARE(keysOf(result), (QStringList{"success", "message", "message_zh", "error"}));
        QVERIFY(JsonUtil::toQString(result["message"].get<std::string>()).startsWith("Direct connection failed: "));
        QCOMPARE(_backend->requestCount(1) + _backend->requestCount(2), 0);
    }

    // The first domain redirects to the second, which would answer if asked. The 302 itself comes
    // back as a failure map, and the second domain records no request, so the token has not
    // travelled there.
    void theTokenNeverFollowsARedirectToAnotherOrigin()
    {
        _backend->setAnswer(serversPath, Answer::redirect(302, origin(1) + serversPath), 0);
        _backend->setAnswer(serversPath, Answer::json(Json{{"data", "elsewhere"}}), 1);
        auto api = newService();
        Json result = runTask(api->getServers("secret-token"));
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        QCOMPARE(dump(result["statusCode"]), dump(Json(302)));
        QCOMPARE(_backend->requestCount(1), 0);
    }

    // The counterpart of the case above: with scheme, host and port unchanged the redirect is
    // followed, and the caller sees the second path's data.
    void aSameOriginRedirectIsFollowed()
    {
        _backend->setAnswer(serversPath, Answer::redirect(307, origin(0) + FakeBackend::admin("/api/servers2")), 0);
        _backend->setAnswer(FakeBackend::admin("/api/servers2"), Answer::json(Json{{"data", "moved"}}));
        auto api = newService();
        Json result = runTask(api->getServers("t"));
        QCOMPARE(dump(result["data"]), dump(Json("moved")));
    }

    void certificateVerificationIsOn()
    {
        // A client that does not trust the test CA reaches no domain, though all three serve.
        PlatformContext& context = PlatformContext::current();
        // The factory is exchanged just for the constructor, which is where the service takes its
        // client from. It is put back before the first check, so a failure here cannot leave the
        // other cases without a client that trusts the test CA.
        const std::shared_ptr<HttpClientFactory> trusting = context.httpClientFactory;
        context.httpClientFactory = std::make_shared<HttpClientFactory>();
        auto api = std::make_unique<ApiService>(roomyTimings());
        context.httpClientFactory = trusting;
        // Done by hand because newService() would build the service with the trusting factory.
        runTask(api->_ensureInitialized());

        const std::optional<ApiException> error = raisedBy(api->getServers("t"));
        QVERIFY(error);
        // A refused certificate is a request error with its own text, not the connection error
        // raised when the domains cannot be reached.
        QCOMPARE(error->kind, ApiException::Kind::request);
        QVERIFY(error->message.startsWith("Connection blocked: "));
        QVERIFY(_backend->requests().isEmpty());
    }

    // Here the client trusts the test CA and the backend shows a certificate outside it, the
    // reverse of the case above. The scripted answer would come through if the handshake were let
    // pass.
    void untrustedCertificateNeverYieldsAnAnswer()
    {
        for (int i = 0; i < 3; ++i) {
            _backend->setMode(i, Mode::untrustedCertificate);
            _backend->setAnswer(serversPath, Answer::json(Json{{"data", "leaked"}}), i);
        }
        auto api = newService();
        QVERIFY(raisedBy(api->getServers("t")));
        QVERIFY(_backend->requests().isEmpty());
    }

    // An existing prefix is recognised in either case and kept as written, with the blanks around
    // the token removed: "  bearer abc  " gives "bearer abc". An empty token still gives the
    // prefix with its blank.
    void bearerTokenIsFormattedOnce_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("header");
        QTest::newRow("plain") << "abc" << "Bearer abc";
        QTest::newRow("prefixed, blanks around") << "  bearer abc  " << "bearer abc";
        QTest::newRow("prefixed") << "Bearer abc" << "Bearer abc";
        QTest::newRow("empty") << "" << "Bearer ";
    }

    void bearerTokenIsFormattedOnce()
    {
        QFETCH(QString, token);
        QFETCH(QString, header);
        QCOMPARE(ApiService::_formatBearerToken(token), header);
        const auto headers = ApiService::_getHeaders(token);
        // Three general headers, then the token twice under two names. The order is fixed by the
        // positions 3 and 4 checked below; without a token the three remain.
        QCOMPARE(headers.size(), 5);
        QCOMPARE(headers.at(3), (QPair<QByteArray, QByteArray>("X-Authorization", header.toUtf8())));
        QCOMPARE(headers.at(4), (QPair<QByteArray, QByteArray>("Authorization", header.toUtf8())));
        QCOMPARE(ApiService::_getHeaders().size(), 3);
    }

    // Logged bodies are masked while the maps handed to the caller keep the real values. The case
    // needs both halves: masking the result as well would break sign-in and server access.
    void theConsoleShowsNoTokenNorServerCredential()
    {
        const Json signInAnswer{{"success", true},
                                {"data", {{"token", "TOKEN-4f2a9"}, {"user", {{"id", 7}, {"email", "a@b.c"}}}}}};
        // The credentials stand under members of their own and also inside longer texts, in
        // vless_url and in the harmless-looking note, so masking by member name alone is not
        // enough.
        const Json serverAnswer{
            {"data",
             Json::array({{{"id", "1"}, {"host", "1.2.3.4"}, {"password", "PASS-77x"}, {"vless_uuid", "UUID-9c1e"},
                           {"vless_url", "vless://UUID-9c1e@1.2.3.4:443?security=reality#A"},
                           {"hysteria2_password", "HY2-55q"}, {"note", "hysteria2://HY2-55q@1.2.3.4:8443"}}})}};
        _backend->setAnswer(FakeBackend::admin("/api/login"), Answer::json(signInAnswer));
        _backend->setAnswer(serversPath, Answer::json(serverAnswer));
        auto api = newService();

        ConsoleCapture console(false);
        Json signIn = runTask(api->login("a@b.c", "USERPW-31"));
        Json servers = runTask(api->getServers("TOKEN-4f2a9"));

        QCOMPARE(dump(signIn["data"]["token"]), dump(Json("TOKEN-4f2a9")));
        QCOMPARE(dump(servers["data"][0]["vless_uuid"]), dump(Json("UUID-9c1e")));
        // Makes sure that bodies are logged at all; otherwise the absence of the secrets below
        // would prove nothing.
        QVERIFY(console.contains("Response body: "));
        // USERPW-31 is in the request, the other four are in the answers, so both directions are
        // covered.
        for (const QString secret : {"TOKEN-4f2a9", "PASS-77x", "UUID-9c1e", "HY2-55q", "USERPW-31"})
            QVERIFY2(!console.text().contains(secret), qPrintable(secret));
    }

    void endpointsSendTheirRequests_data()
    {
        QTest::addColumn<QString>("name");
        // Just the names are needed here, so empty arguments will do.
        for (const QString& name : endpointCases(QString(), Json::object()).keys())
            QTest::newRow(qPrintable(name)) << name;
    }

    void endpointsSendTheirRequests()
    {
        QFETCH(QString, name);
        // With the second domain in use, a direct call (domain 0) and an ordinary one (domain 1)
        // can be told apart.
        runTask(domains().setCurrentDomain(origin(1)));
        // Read before the call: the clock stands still meanwhile, so the service writes the same
        // stamp into last_sync.
        const QString now = _clock->now().toIsoString();
        const Json devicePayload = runTask(DeviceFingerprint::collect()).toAuthPayload();
        const EndpointCase endpoint = endpointCases(now, devicePayload).value(name);
        auto api = newService();
        Json result = runTask(endpoint.call(*api));
        // The fake's answer to unscripted paths (a direct request's failure map has it too).
        QCOMPARE(dump(result["statusCode"]), dump(Json(404)));

        // The 404 counts as an answer, so there is exactly one request and no second domain is
        // tried.
        QCOMPARE(_backend->requests().size(), 1);
        const FakeBackend::Request sent = _backend->requests().at(0);
        QCOMPARE(sent.domain, endpoint.direct ? 0 : 1);
        QCOMPARE(sent.method, endpoint.method);
        QCOMPARE(sent.path, FakeBackend::admin(endpoint.path));
        QCOMPARE(sent.query, endpoint.query);
        QCOMPARE(sent.header("User-Agent"), "Quorvia/1.0.152");
        QCOMPARE(sent.header("Accept"), "application/json");
        QCOMPARE(sent.header("Content-Type"), "application/json");
        if (endpoint.token) {
            QCOMPARE(sent.header("Authorization"), "Bearer tok");
            QCOMPARE(sent.header("X-Authorization"), "Bearer tok");
        } else {
            QVERIFY(!sent.hasHeader("Authorization"));
            QVERIFY(!sent.hasHeader("X-Authorization"));
        }
        // Compared as text, so the order of the members and the absence of blanks count too. An
        // empty expectation requires an empty body.
        QCOMPARE(QString::fromUtf8(sent.body), endpoint.body);
    }

    void signInAndRegistrationCarryTheDevicePayload()
    {
        // Makes the sign-in collect the device data anew; the collect() further down must then
        // give the same values as the ones sent.
        DeviceFingerprint::clearCache();
        _backend->setAnswer(FakeBackend::admin("/api/login"), Answer::json(Json{{"success", true}}));
        auto api = newService();
        runTask(api->login("a@b.c", "pw"));
        runTask(api->registerUser("Ann", "a@b.c", "pw"));
        runTask(api->registerDirect("Ann", "a@b.c", "pw"));

        const DeviceFingerprint::DeviceInfo device = runTask(DeviceFingerprint::collect());
        Json signIn{{"email", "a@b.c"}, {"password", "pw"}};
        signIn.update(device.toAuthPayload());
        Json registration{{"name", "Ann"}, {"email", "a@b.c"}, {"password", "pw"}};
        registration.update(device.toAuthPayload());
        QCOMPARE(dump(_backend->requestsTo(FakeBackend::admin("/api/login")).value(0).json()), dump(signIn));
        // registerUser and registerDirect use the same path, so both show up here in the order of
        // the calls. No answer is scripted for it, since the case looks at the requests alone.
        const auto registrations = _backend->requestsTo(FakeBackend::admin("/api/register"));
        QCOMPARE(registrations.size(), 2);
        QCOMPARE(dump(registrations.at(0).json()), dump(registration));
        QCOMPARE(dump(registrations.at(1).json()), dump(registration));
        QCOMPARE(device.deviceHash.size(), 64);
    }

    // Only a success that has data is cut down, to success and data: count and statusCode go.
    // Without data, or with success false, the usual map comes back whole.
    void subscriptionPlansAreReducedToTheirData_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("success with data") << QByteArray(R"({"data":[{"id":1}],"count":1})")
                                           << R"({"success":true,"data":[{"id":1}]})";
        QTest::newRow("success without data") << QByteArray(R"({"plans":[]})")
                                              << R"({"success":true,"statusCode":200,"plans":[]})";
        QTest::newRow("failure with data") << QByteArray(R"({"success":false,"data":[]})")
                                           << R"({"success":false,"statusCode":200,"data":[]})";
    }

    void subscriptionPlansAreReducedToTheirData()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        _backend->setAnswer(FakeBackend::admin("/api/subscription/plans"), Answer::raw(200, answer, "application/json"));
        auto api = newService();
        QCOMPARE(dump(runTask(api->getSubscriptionPlans())), dump(*JsonUtil::parse(expected.toUtf8())));
    }

    // The body is form-encoded, not JSON, and its fields have a fixed order. The flag is written
    // as 1 or 0, and time_used_seconds is 0 although the caller passes no such value.
    void usageReportGoesToTheDomainInUseAsAForm_data()
    {
        QTest::addColumn<bool>("highSpeed");
        QTest::addColumn<QByteArray>("form");
        QTest::newRow("high speed") << true << QByteArray("user_id=42&bytes_used=123456&time_used_seconds=0&is_high_speed=1");
        QTest::newRow("throttled") << false << QByteArray("user_id=42&bytes_used=123456&time_used_seconds=0&is_high_speed=0");
    }

    void usageReportGoesToTheDomainInUseAsAForm()
    {
        QFETCH(bool, highSpeed);
        QFETCH(QByteArray, form);
        // The third domain, so that a report sent to the first one by mistake would be noticed.
        runTask(domains().setCurrentDomain(origin(2)));
        const QString path = FakeBackend::admin("/user_group_api/update_usage");
        _backend->setAnswer(path, Answer::json(Json{{"success", true}, {"data", {{"used", 1}}}}));
        auto api = newService();
        Json result = runTask(api->updateUsage("tok", 123456, highSpeed, 42));
        QCOMPARE(dump(result), dump(Json{{"success", true}, {"statusCode", 200}, {"data", {{"used", 1}}}}));

        const auto sent = _backend->requestsTo(path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).domain, 2);
        QCOMPARE(sent.at(0).method, "POST");
        QCOMPARE(sent.at(0).body, form);
        QCOMPARE(sent.at(0).header("Content-Type"), "application/x-www-form-urlencoded");
        QCOMPARE(sent.at(0).header("Accept"), "application/json");
        QCOMPARE(sent.at(0).header("User-Agent"), "Quorvia/1.0.152");
        QCOMPARE(sent.at(0).header("Authorization"), "Bearer tok");
        QCOMPARE(sent.at(0).header("X-Authorization"), "Bearer tok");
        // The HTTP client may add headers of its own, so the loop picks out these five, ignoring
        // case as HTTP does, and compares their order. One sent twice would be listed twice and
        // fail the comparison.
        const QList<QByteArray> ours{"Content-Type", "Accept", "User-Agent", "Authorization", "X-Authorization"};
        QList<QByteArray> order;
        for (const auto& header : sent.at(0).headers)
            for (const QByteArray& name : ours)
                if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                    order << name;
        QCOMPARE(order, ours);
    }

    // The other two domains are serving, yet none of them is asked. The failure comes back as a
    // map with two members instead of an exception.
    void usageReportFailureIsAMapWithoutFallback()
    {
        _backend->setMode(0, Mode::refusing);
        auto api = newService();
        Json result = runTask(api->updateUsage("tok", 1, true, 42));
        QCOMPARE(keysOf(result), (QStringList{"success", "message"}));
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        QVERIFY(_backend->requests().isEmpty());
    }

    // A 200 gives the elapsed time in milliseconds; 9999 stands for failure, be it another status
    // or a dropped connection. The ping goes to the plain listener given as host and port, not to
    // one of the three domains.
    void serverPingMeasuresOnlyA200()
    {
        _backend->setAnswer("/ping", Answer::raw(200, "pong", "text/plain"), FakeBackend::plainListener);
        auto api = newService();
        const int elapsed = runTask(api->pingServer(_backend->plainHostPort()));
        QVERIFY2(elapsed >= 0 && elapsed < 9999, qPrintable(QString::number(elapsed)));
        const FakeBackend::Request sent = _backend->requests().value(0);
        QCOMPARE(sent.method, "GET");
        QCOMPARE(sent.path, "/ping");
        QCOMPARE(sent.header("User-Agent"), "Quorvia/1.0.152");
        QVERIFY(!sent.hasHeader("Authorization"));

        _backend->setAnswer("/ping", Answer::raw(404, "", "text/plain"), FakeBackend::plainListener);
        QCOMPARE(runTask(api->pingServer(_backend->plainHostPort())), 9999);
        _backend->setAnswer("/ping", Answer::dropped(), FakeBackend::plainListener);
        QCOMPARE(runTask(api->pingServer(_backend->plainHostPort())), 9999);
    }

    // PLAIN is replaced by the address of the fake's listener, so a text that was wrongly turned
    // into a URL would reach a real server and leave a recorded request.
    void serverPingSendsNothingForAnInvalidHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << "";
        QTest::newRow("path") << "PLAIN/admin?x=";
        // In a URL the part before "@" is user information, so this would quietly connect to the
        // host behind it.
        QTest::newRow("user info") << "evil@PLAIN";
        QTest::newRow("blank inside") << "127.0.0 .1";
        // Ports end at 65535.
        QTest::newRow("port out of range") << "127.0.0.1:70000";
        QTest::newRow("fragment") << "PLAIN#x";
    }

    void serverPingSendsNothingForAnInvalidHost()
    {
        QFETCH(QString, host);
        host.replace("PLAIN", _backend->plainHostPort());
        auto api = newService();
        QCOMPARE(runTask(api->pingServer(host)), 9999);
        QVERIFY(_backend->requests().isEmpty());
    }

    // The upload goes to the first domain although the second is in use, and to /upload/ at its
    // root instead of below the admin path.
    void logUploadPostsTheFileToTheFirstDomainsRoot()
    {
        runTask(domains().setCurrentDomain(origin(1)));
        QDir().mkpath(_platform->root() + "/reports/nested");
        const QString path = _platform->root() + "/reports/nested/diagnostic_report.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("line one\nline two\n");
        file.close();
        _backend->setAnswer("/upload/", Answer::json(Json{{"success", true}, {"message", "stored"}}), 0);
        auto api = newService();

        Json result = runTask(api->uploadLog(path, QString("tok")));
        QCOMPARE(dump(result), dump(Json{{"success", true}, {"statusCode", 200}, {"message", "stored"}}));

        const auto sent = _backend->requestsTo("/upload/");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).domain, 0);
        QCOMPARE(sent.at(0).method, "POST");
        QVERIFY(sent.at(0).header("Content-Type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(sent.at(0).header("Authorization"), "Bearer tok");
        QCOMPARE(sent.at(0).header("X-Authorization"), "Bearer tok");
        // The upload does not set the general User-Agent and Accept headers of the other calls; it
        // has the two token headers in common with them.
        QVERIFY(sent.at(0).header("User-Agent") != "Quorvia/1.0.152");
        QVERIFY(sent.at(0).header("Accept") != "application/json");
        const QByteArray body = sent.at(0).body;
        // Just the file's name is sent, without the folders "reports/nested" it lies in.
        QVERIFY(body.contains("Content-Disposition: form-data; name=\"file\"; filename=\"diagnostic_report.txt\""));
        QVERIFY(body.contains("Content-Type: application/octet-stream"));
        QVERIFY(body.contains("line one\nline two\n"));
    }

    // The number selects the set-up in the test function below. Refusal and timeout keep the kinds
    // they have elsewhere; the others become request errors that start with "Upload failed: ".
    void logUploadFailuresRaiseTheirOwnTexts_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<ApiException::Kind>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("missing file") << 0 << ApiException::Kind::request << "Upload failed: ";
        QTest::newRow("refused") << 1 << ApiException::Kind::connection << "No internet connection: ";
        QTest::newRow("no answer in time") << 2 << ApiException::Kind::timeout << "Connection timeout: Server is unreachable";
        QTest::newRow("untrusted certificate") << 3 << ApiException::Kind::request << "Upload failed: ";
        // The report's folder is the user's: what stands at its name by then is never followed
        // nor waited on.
        QTest::newRow("a link at the report's name") << 4 << ApiException::Kind::request << "Upload failed: ";
        // Has to stay the last row: the FIFO remains at the report's name, and opening it for
        // writing in a later row would block until a reader came.
        QTest::newRow("a FIFO at the report's name") << 5 << ApiException::Kind::request << "Upload failed: ";
    }

    void logUploadFailuresRaiseTheirOwnTexts()
    {
        QFETCH(int, failure);
        QFETCH(ApiException::Kind, kind);
        QFETCH(QString, prefix);
        QString path = _platform->root() + "/report.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        if (failure == 0)
            path += ".missing";
        // The link's target exists and can be read, so following it would make the upload succeed;
        // an error shows that it was not followed.
        if (failure == 4) {
            QVERIFY(QFile::rename(path, path + ".outside"));
            QVERIFY(QFile::link(path + ".outside", path));
        }
        // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a
        // plain open would hang the test.
        if (failure == 5) {
            QVERIFY(QFile::remove(path));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (failure == 1)
            _backend->setMode(0, Mode::refusing);
        if (failure == 2)
            _backend->setMode(0, Mode::stalling);
        if (failure == 3)
            _backend->setMode(0, Mode::untrustedCertificate);
        // Just the stalled row has to wait for a bound; the short one keeps it brief, the other
        // rows get room.
        auto api = newService(failure == 2 ? quickTimings() : roomyTimings());
        const std::optional<ApiException> error = raisedBy(api->uploadLog(path, std::nullopt));
        QVERIFY(error);
        QCOMPARE(error->kind, kind);
        QVERIFY2(error->message.startsWith(prefix), qPrintable(error->message));
        QVERIFY(_backend->requestsTo("/upload/").isEmpty());
    }

    void callsWaitingForASlowDomainManagerGoToTheFirstDomain()
    {
        // The stored choice has expired and the probe stalls: the call goes out after the
        // initialisation wait, first domain first.
        runTask(domains().setCurrentDomain(origin(2)));
        // One millisecond more than the period, so that the choice stored above no longer counts
        // and a probe becomes necessary.
        _clock->advanceMilliseconds(DomainManager::recheckPeriodMs + 1);
        _backend->setAnswer(FakeBackend::admin("/api/health"), Answer::json(Json{{"ok", true}}).after(2000ms));
        _backend->setAnswer(serversPath, Answer::json(Json{{"data", "x"}}));
        ConsoleCapture console(false);
        ApiService::Timings timings = roomyTimings();
        // Shorter than both the manager's 600 ms and the 2000 ms of the health answer, so the
        // service gives up waiting first and the call itself still succeeds within its roomy
        // bounds.
        timings.initWait = 300ms; // waited for: the probe answers later
        // Built without newService(), which would use up the wait before the call that is meant to
        // run into it.
        ApiService api(timings);
        Json result = runTask(api.getServers("t"));
        QCOMPARE(dump(result["data"]), dump(Json("x")));
        QVERIFY(console.contains("[ApiService] Init timeout, using default baseUrl"));
        // The third domain was the stored choice, but a call that did not wait for the manager
        // starts from the default, the first.
        QCOMPARE(_backend->requestsTo(serversPath).value(0).domain, 0);
        // Let the probe end before the next case.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("[DomainManager] No domain working, using cached or primary"), 5000);
    }

    // After dispose() a call ends in an ordinary request error that callers already handle, and
    // nothing is sent.
    void disposedServiceFailsEveryDomain()
    {
        auto api = newService();
        api->dispose();
        const std::optional<ApiException> error = raisedBy(api->getServers("t"));
        QVERIFY(error);
        QCOMPARE(error->kind, ApiException::Kind::request);
        QVERIFY(_backend->requests().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
QV_REGISTER_TEST(ApiServiceTest)
#include "ApiServiceTest.moc"
