/*
 * Tests the sandbox, a set of answers seeded into the fake backend that stands in for the real
 * service. Most tests send real HTTP requests through send() or post() and check the JSON, and
 * several pass the answers on to the client's own models or to UserService. Platform and backend
 * are made once; before each row init() resets the backend, makes a new work folder and seeds the
 * sandbox again, so orders, check-ins and uploads start afresh. Tables in the _data functions
 * supply the rows, and one test takes its paths from the services' source code.
 */
#include "models/CheckinResponse.h"
#include "models/DeviceLimitResponse.h"
#include "models/SubscriptionPlan.h"
#include "models/User.h"
#include "models/UsageStatsResponse.h"
#include "models/UserGroupResponse.h"
#include "models/Voucher.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/HttpExchange.h"
#include "support/TestCoro.h"
#include "support/TestPaths.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "support/backend/SandboxBackend.h"
#include "support/backend/SandboxLogUploads.h"
#include "support/backend/SandboxPayments.h"
#include "support/backend/SandboxUpdates.h"
#include "support/backend/SandboxVouchers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

// Makes the enum known to Qt's meta-type system, as it is used as a column type in
// theAnnouncedInstallersDownload_data().
Q_DECLARE_METATYPE(SandboxUpdates::Installer)

namespace {
// Path-like texts in the services' code that are not the backend's endpoints.
const QStringList notBackendPaths{
    "/quorviaadmin/admin", // the admin API's base, before each path
    "/ping",               // a VPN server's, on the server itself
    "/payment/success",    // the site's pages the card provider returns the browser to
    "/payment/cancel",
    "/s",                  // "/s" of a rate
};

// Every quoted "/path" in the code of src/services (comments left out).
QStringList servicePathLiterals()
{
    // Matches only a whole quoted literal of lower-case segments, such as "/api/login" or
    // "/upload/" with its last slash. A text with a placeholder, a query or a capital letter is
    // passed over, because the closing quote has to follow the path.
    static const QRegularExpression literal(QStringLiteral("\"(/[a-z][a-z0-9_-]*(?:/[a-z0-9_-]+)*/?)\""));
    QStringList paths;
    // The source folder is compiled in, so the source tree must be in that place when the test
    // runs.
    QDirIterator files(QStringLiteral(QUORVIA_SOURCE_DIR "/src/services"), {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Keeps what stands before the first "//", so a path mentioned in a line comment is
            // not taken for a call.
            line = line.section(QStringLiteral("//"), 0, 0);
            for (const QRegularExpressionMatch& match : literal.globalMatch(line))
                if (!notBackendPaths.contains(match.captured(1)) && !paths.contains(match.captured(1)))
                    paths << match.captured(1);
        }
    }
    return paths;
}

// Where a literal is sent: the admin API's paths under its base, the rest as they stand.
QString fullPath(const QString& literal)
{
    // The first kind already carries the base, which admin() would add a second time; "/upload/"
    // lies outside the admin API. "/api/login", by contrast, needs the base.
    if (literal.startsWith(QLatin1String("/quorviaadmin/")) || literal == QLatin1String("/upload/"))
        return literal;
    return FakeBackend::admin(literal);
}

Json parsed(const HttpAnswer& answer)
{
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, for which is_object() is false.
    return Json::parse(answer.body.toStdString(), nullptr, false);
}
} // namespace

class SandboxBackendTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    // Holds the sandbox's files for one row; replacing it in init() deletes the previous folder
    // with its contents.
    std::unique_ptr<QTemporaryDir> _work;

    // Looked up on each use and not kept, because init() seeds the backend anew before every row.
    SandboxBackend& sandbox() { return *SandboxBackend::of(*_backend); }

    // Sends one request and waits for the answer. Without a token argument it acts as the premium
    // demo account; nullptr sends no account headers at all. A body left out differs from an empty
    // one: only a body that is present gets a content type.
    HttpAnswer send(const QByteArray& method, const QString& path, std::optional<QByteArray> body = std::nullopt,
                    const char* token = SandboxBackend::demoToken, HttpHeaders headers = {})
    {
        // The same token goes out under both header names.
        if (token)
            headers << qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray(token))
                    << qMakePair(QByteArray("X-Authorization"), "Bearer " + QByteArray(token));
        // A caller that brings its own type, as the form and the upload do, keeps it; otherwise a
        // body is marked as JSON. The comparison is exact, so the header has to be spelled
        // "Content-Type".
        const bool typed = std::any_of(headers.begin(), headers.end(), [](const auto& header) { return header.first == "Content-Type"; });
        if (body && !typed)
            headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        auto client = HttpExchange::newClient();
        // Addresses taken from an answer, such as a payment page's, may be complete already; a
        // bare path goes to the first origin.
        const QUrl url = path.startsWith(QLatin1String("https://")) ? QUrl(path) : QUrl(_backend->origin(0) + path);
        return runTask(HttpExchange::send(*client, method, url, headers, body, Millis(5000)));
    }
    // Drops the HTTP status, so tests that check a status call send() instead.
    Json post(const QString& path, const Json& body, const char* token = SandboxBackend::demoToken)
    {
        return parsed(send("POST", path, QByteArray::fromStdString(body.dump()), token));
    }
    // What the payment page's button sends.
    int pressOnPage(const QString& reference, const char* action)
    {
        // Gives for example "ref=cs_1&action=pay". The reference goes in unescaped, so it must
        // consist of characters that a form leaves unchanged. No token is sent, as a browser page
        // has no account headers.
        const QByteArray form = "ref=" + reference.toUtf8() + "&action=" + action;
        return send("POST", SandboxPayments::pagePath, form, nullptr,
                    {{"Content-Type", "application/x-www-form-urlencoded"}})
            .status;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        // Comes before the seed, so that it clears the last row's state and not the new sandbox's
        // answers.
        _backend->reset();
        _work = std::make_unique<QTemporaryDir>();
        SandboxBackend::Options options;
        options.serverPorts = {40001, 40002, 40003, 40004, 40005};
        // The folder made above has to exist by now, as the sandbox is given its path.
        options.workFolder = _work->path();
        SandboxBackend::seed(*_backend, options);
    }

    // A path the services call that the sandbox leaves to the fake backend's 404 fails here.
    void everyEndpointTheServicesCallIsAnswered()
    {
        const QStringList literals = servicePathLiterals();
        // Guards the scan itself: with a wrong folder or a pattern that matches nothing, the loop
        // below would have no turns and the test would pass.
        QVERIFY2(literals.contains("/api/login") && literals.contains("/upload/"), qPrintable(literals.join(", ")));
        for (const QString& literal : literals) {
            const QString path = fullPath(literal);
            // A literal does not tell its method, so both are tried and one answer is enough. A
            // refusal counts as an answer too: a 400 for the empty object shows that the path is
            // known.
            const HttpAnswer asGet = send("GET", path);
            const HttpAnswer asPost = send("POST", path, QByteArray("{}"));
            const bool answered = (asGet.status != 404 && !asGet.body.contains("Not found"))
                                  || (asPost.status != 404 && !asPost.body.contains("Not found"));
            QVERIFY2(answered, qPrintable("the sandbox has no answer for " + path));
        }
    }

    void theAnnouncedInstallersDownload_data()
    {
        QTest::addColumn<SandboxUpdates::Installer>("installer");
        QTest::newRow("signed") << SandboxUpdates::Installer::signedByPublisher;
        QTest::newRow("without a signature") << SandboxUpdates::Installer::withoutSignature;
    }
    void theAnnouncedInstallersDownload()
    {
        QFETCH(SandboxUpdates::Installer, installer);
        // Chooses which installer the update check announces, so it has to come before the check
        // is requested.
        SandboxUpdates::offer(*_backend, installer);
        const Json check = parsed(send("GET", FakeBackend::admin("/api/app-update/check")));
        const QString url = QString::fromStdString(check["update_url"].get<std::string>());
        // Fetched without a token: the download must work from the announced address alone.
        const HttpAnswer download = send("GET", url, std::nullopt, nullptr);
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, installer == SandboxUpdates::Installer::signedByPublisher ? SandboxUpdates::signedInstaller()
                                                                                            : SandboxUpdates::unsignedInstaller());
        // The size is sent as text, so it is compared with the decimal digits of the length
        // received.
        QCOMPARE(check["file_size"].get<std::string>(), std::to_string(download.body.size()));
        // If the two files were equal, the comparison above could not show which one was served.
        QVERIFY(SandboxUpdates::signedInstaller() != SandboxUpdates::unsignedInstaller());
    }

    void eachAccountSignsInWithItsOwnTier_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("group"); // empty: refused
        QTest::newRow("premium") << SandboxBackend::demoEmail << SandboxBackend::demoPassword << "premium";
        QTest::newRow("free") << SandboxBackend::freeEmail << SandboxBackend::freePassword << "free";
        // The address is matched without regard to case.
        QTest::newRow("e-mail in capitals") << "DEMO@quorvia.app" << SandboxBackend::demoPassword << "premium";
        QTest::newRow("wrong password") << SandboxBackend::demoEmail << "demo12345" << "";
        // A password that is valid for one account must not open another.
        QTest::newRow("another's password") << SandboxBackend::freeEmail << SandboxBackend::demoPassword << "";
        QTest::newRow("unknown") << "nobody@quorvia.app" << "demo1234" << "";
    }
    void eachAccountSignsInWithItsOwnTier()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, group);
        const HttpAnswer login = send("POST", FakeBackend::admin("/api/login"),
                                      QByteArray::fromStdString(Json{{"email", email.toStdString()}, {"password", password.toStdString()}}.dump()),
                                      nullptr);
        if (group.isEmpty()) {
            QCOMPARE(login.status, 401);
            // A wrong password and an unknown address get the same text, so the answer does not
            // tell which of the two was wrong.
            QVERIFY(parsed(login)["message"] == "Invalid email or password");
            return;
        }
        const Json data = parsed(login)["data"];
        QCOMPARE(data["user"]["user_group"].get<std::string>(), group.toStdString());
        // The token just issued is used for the next two requests, so they also show that it
        // belongs to the account that signed in.
        const QByteArray token = QByteArray::fromStdString(data["token"].get<std::string>());
        const Json tier = parsed(send("GET", FakeBackend::admin("/api/user_groups/check"), std::nullopt, token.constData()));
        // This answer has the group at its top level, while the sign-in and the profile nest their
        // fields under "data".
        QCOMPARE(tier["user_group"].get<std::string>(), group.toStdString());
        const Json profile = parsed(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, token.constData()));
        QCOMPARE(profile["data"]["subscription_plan"].get<std::string>(), group.toStdString());
    }

    // The free demo account's day as the account service takes the sandbox's answers: today's
    // 40 minutes and the check-in due, then the check-in's hour and one more day of streak,
    // which the next reads of the account confirm.
    void theFreeAccountsDayAsTheAccountServiceTakesIt()
    {
        UserService& service = UserService::instance();
        runTask(service.initialize());
        const Json login = post(FakeBackend::admin("/api/login"),
                                {{"email", SandboxBackend::freeEmail}, {"password", SandboxBackend::freePassword}}, nullptr);
        const QByteArray token = QByteArray::fromStdString(login["data"]["token"].get<std::string>());
        // Does what the client does with a profile: reads it into a User and makes that the
        // current user. It serves both the sign-in answer and the later profile reads.
        const auto takeProfile = [&service](const Json& json) {
            std::optional<User> user = User::fromJson(json);
            QVERIFY(user);
            runTask(service.setCurrentUser(std::make_shared<User>(std::move(*user))));
        };
        // Checks the check-in flag in the raw answer and then lets the service merge the group's
        // figures into the current user.
        const auto takeGroup = [&](bool needsCheckin) {
            const Json group = parsed(send("GET", FakeBackend::admin("/api/user_groups/check"), std::nullopt, token.constData()));
            QCOMPARE(group["needs_checkin"].get<bool>(), needsCheckin);
            runTask(service.updateUserFromGroupResponse(*UserGroupResponse::fromJson(group)));
        };

        // The profile goes in first, because the group answer updates a user that must already be
        // set.
        takeProfile(login["data"]["user"]);
        takeGroup(true);
        QVERIFY(service.hasFreeTimeRemaining());
        // 40 minutes x 60 = 2400 seconds.
        QCOMPARE(service.currentUser()->freeTimeRemaining, qint64(2400));
        QCOMPARE(service.currentUser()->checkinStreak, 4);

        const Json checkin = post(FakeBackend::admin("/api/user/checkin"),
                                  {{"user_id", 1002}, {"device_id", "sandbox-device"}, {"checkin_date", "today"}}, token.constData());
        // The service takes the check-in's own answer first; the profile and group read afterwards
        // must not undo it.
        runTask(service.updateUserFromCheckin(*CheckinResponse::fromJson(checkin)));
        takeProfile(parsed(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, token.constData()))["data"]);
        takeGroup(false);
        QVERIFY(service.hasFreeTimeRemaining());
        // The check-in sets the day's time to its hour: the 2400 seconds left before are not
        // added, which would give 6000.
        QCOMPARE(service.currentUser()->freeTimeRemaining, qint64(3600));
        QCOMPARE(service.currentUser()->checkinStreak, 5);
    }

    // The group and usage answers carry every field the client reads (the records' writers
    // name them all), so no reader falls back to its default for a figure the backend sends.
    void theAccountAnswersCarryEveryFieldTheClientReads_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("premium") << QByteArray(SandboxBackend::demoToken);
        QTest::newRow("free") << QByteArray(SandboxBackend::freeToken);
    }
    void theAccountAnswersCarryEveryFieldTheClientReads()
    {
        QFETCH(QByteArray, token);
        // Records built with their defaults serve as lists of field names: toJson() writes the
        // keys, and each answer is then searched for them.
        const QList<QPair<QString, Json>> answers = {{"/api/user_groups/check", UserGroupResponse().toJson()},
                                                     {"/user/usage_stats", UsageStatsResponse().toJson()},
                                                     {"/user_api/device_limit", DeviceLimitResponse().toJson()}};
        // Looks only for the presence of each key, not its value, and lets the answer carry more.
        // A missing key ends this lambda alone, so the remaining answers are still checked.
        const auto expectFields = [](const QString& what, const Json& answer, const Json& fields) {
            for (const auto& [key, value] : fields.items())
                QVERIFY2(answer.contains(key), qPrintable(what + " has no " + QString::fromStdString(key)));
        };
        for (const auto& [path, fields] : answers)
            expectFields(path, parsed(send("GET", FakeBackend::admin(path), std::nullopt, token.constData())), fields);
        CheckinData everyField;
        // Both dates get a placeholder so that toJson() has a value to write for them and their
        // keys are looked for as well.
        everyField.nextCheckinAvailable = everyField.checkinDate = QString("set");
        const Json checkin = post(FakeBackend::admin("/api/user/checkin"), {{"user_id", 1}}, token.constData());
        // Only the free account's check-in data is compared; the request itself is sent for both
        // accounts.
        if (token == SandboxBackend::freeToken)
            expectFields("the check-in's data", checkin["data"], everyField.toJson());
        // A paid plan's end, which the account card counts its days to.
        const Json subscription = parsed(send("GET", FakeBackend::admin("/api/user/subscription"), std::nullopt, token.constData()));
        const Json profile = parsed(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, token.constData()));
        const bool premium = token == SandboxBackend::demoToken;
        // The free account has no end date as text, and accordingly no days left below.
        QCOMPARE(subscription["data"]["expires_at"].is_string(), premium);
        QCOMPARE(profile["data"]["days_left"].get<int>(), premium ? 30 : 0);
    }

    // The free account's time left is one figure in every answer: today's 40 minutes, the
    // check-in's hour, then the hour less what the client's time sync reported as used.
    void theFreeAccountsTimeLeftIsOneFigureEverywhere()
    {
        const char* token = SandboxBackend::freeToken;
        // Reads three answers and compares five figures with one number. The time used must
        // complement the time left to the hour's 3600 seconds: with 2400 left, 1200 are used.
        const auto expectLeft = [&](qint64 left) {
            const Json group = parsed(send("GET", FakeBackend::admin("/api/user_groups/check"), std::nullopt, token));
            const std::optional<UserGroupResponse> read = UserGroupResponse::fromJson(group);
            QVERIFY(read);
            QCOMPARE(read->dailyTimeRemaining, left);
            QCOMPARE(read->premiumTimeRemaining, left);
            QCOMPARE(read->dailyTimeUsed, 3600 - left);
            const Json usage = parsed(send("GET", FakeBackend::admin("/user/usage_stats"), std::nullopt, token));
            QCOMPARE(usage["daily_time_remaining"].get<qint64>(), left);
            const Json profile = parsed(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, token));
            QCOMPARE(profile["data"]["free_time_remaining"].get<qint64>(), left);
        };
        // Before the check-in: 40 minutes in seconds.
        expectLeft(2400);
        post(FakeBackend::admin("/api/user/checkin"), {{"user_id", 1002}}, token);
        expectLeft(3600);
        // The report fits the grant, 3000 left and 600 used out of 3600, so it is taken as it is.
        // The user's id is sent as text here and as a number in the check-in.
        post(FakeBackend::admin("/api/user/sync_time"), {{"user_id", "1002"}, {"free_time_remaining", 3000}, {"daily_time_used", 600}},
             token);
        expectLeft(3000);
        // A report beyond the grant neither adds time nor leaves a negative figure.
        post(FakeBackend::admin("/api/user/sync_time"), {{"free_time_remaining", 9000}}, token);
        // 9000 was reported, but the figure stops at the hour granted.
        expectLeft(3600);
        post(FakeBackend::admin("/api/user/sync_time"), {{"free_time_remaining", -5}}, token);
        // -5 becomes 0, and expectLeft() then wants the full 3600 seconds as used.
        expectLeft(0);
    }

    void anAccountCallWithoutAKnownTokenIsRefused()
    {
        // An unknown token and no token at all are refused with the same status.
        QCOMPARE(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, "forged").status, 401);
        QCOMPARE(send("GET", FakeBackend::admin("/api/user/profile"), std::nullopt, nullptr).status, 401);
    }

    void passwordReset()
    {
        const Json sent = post(FakeBackend::admin("/user_api/forgot-password"), {{"email", "demo@quorvia.app"}}, nullptr);
        QVERIFY(sent["success"] == true);
        // An address without an account is answered alike, so none can be told from one that has one.
        QVERIFY(post(FakeBackend::admin("/user_api/forgot-password"), {{"email", "x@y.test"}}, nullptr) == sent);
        // The sandbox notes every address asked for, with or without an account, in the order of
        // the requests; only the answers are alike.
        QCOMPARE(sandbox().passwordResets(), (QStringList{"demo@quorvia.app", "x@y.test"}));
        const HttpAnswer malformed = send("POST", FakeBackend::admin("/user_api/forgot-password"),
                                          QByteArray(R"({"email":"not an address"})"), nullptr);
        // Text that is no address at all is refused, unlike a well-formed address without an
        // account.
        QCOMPARE(malformed.status, 422);
    }

    void vouchers_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("discount"); // < 0: refused
        QTest::addColumn<QString>("refusal");
        // 12 % of 4.99 is 0.5988, rounded to cents 0.60; in the next row 12 % of 9.99 is 1.1988,
        // hence 1.20.
        QTest::newRow("percent on the basic plan") << "WELCOME12" << 4.99 << 0.60 << "";
        QTest::newRow("percent, lower case") << "welcome12" << 9.99 << 1.20 << "";
        QTest::newRow("fixed amount") << "SAVE2" << 4.99 << 2.0 << "";
        // The same code is accepted at 99.00 and refused at 9.99 in the next row: the amount tells
        // which plan is being bought.
        QTest::newRow("fixed amount for its plan") << "SAVE10" << 99.0 << 10.0 << "";
        QTest::newRow("fixed amount for another plan") << "SAVE10" << 9.99 << -1.0 << SandboxVouchers::otherPlanCode;
        // The discount stops at the price: 2.00 off 1.50 gives 1.50, so the total is 0 and not
        // -0.50.
        QTest::newRow("fixed amount above the price") << "SAVE2" << 1.5 << 1.5 << "";
        QTest::newRow("expired") << "SPRING2020" << 9.99 << -1.0 << SandboxVouchers::expiredCode;
        QTest::newRow("used") << "TRIAL30" << 9.99 << -1.0 << SandboxVouchers::usedCode;
        QTest::newRow("unknown") << "BADCODE" << 4.99 << -1.0 << SandboxVouchers::unknownCode;
        // An empty code is answered like an unknown one.
        QTest::newRow("empty") << "" << 4.99 << -1.0 << SandboxVouchers::unknownCode;
    }
    void vouchers()
    {
        QFETCH(QString, code);
        QFETCH(double, price);
        QFETCH(double, discount);
        QFETCH(QString, refusal);
        const Json answer = post(FakeBackend::admin("/voucher_api/validate"), {{"code", code.toStdString()}, {"amount", price}});
        if (discount < 0) {
            QVERIFY(answer["valid"] == false);
            // The message of a refusal is a code from SandboxVouchers, compared here as it stands.
            QCOMPARE(answer["message"].get<std::string>(), refusal.toStdString());
            return;
        }
        QVERIFY(answer["valid"] == true);
        QCOMPARE(answer["discount_amount"].get<double>(), discount);
        const double total = answer["final_amount"].get<double>();
        QVERIFY(total >= 0 && total <= price);
        // Rounded to cents because the difference of two doubles is seldom exact: 4.99 - 0.60 has
        // to compare as 4.39.
        QCOMPARE(total, std::round((price - discount) * 100) / 100);
    }

    // Each refusal a user reads comes in English and Chinese, as the service's backend sends it.
    void refusalsComeInChineseToo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("sign-in") << "/api/login" << QByteArray(R"({"email":"demo@quorvia.app","password":"wrong"})") << false;
        QTest::newRow("registration") << "/api/register"
                                      << QByteArray(R"({"name":"A","email":"demo@quorvia.app","password":"secret1"})") << false;
        QTest::newRow("password reset") << "/user_api/forgot-password" << QByteArray(R"({"email":"not an address"})") << false;
        QTest::newRow("password change") << "/user/change-password"
                                         << QByteArray(R"({"current_password":"wrong","new_password":"newpass1"})") << true;
        QTest::newRow("voucher") << "/voucher_api/validate" << QByteArray(R"({"code":"SPRING2020","amount":9.99})") << true;
        QTest::newRow("order") << "/tarvo_api/create_order"
                               << QByteArray(R"({"planId":"999","amount":1,"voucherCode":null,"discountAmount":0,"paymentType":"alipay"})")
                               << true;
        // The empty body makes the test send a GET; the other rows are POST requests.
        QTest::newRow("signed out") << "/api/user/profile" << QByteArray() << false;
    }

    void refusalsComeInChineseToo()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        const HttpAnswer answer = send(body.isEmpty() ? "GET" : "POST", FakeBackend::admin(path),
                                       body.isEmpty() ? std::nullopt : std::optional<QByteArray>(body),
                                       signedIn ? SandboxBackend::demoToken : nullptr);
        const Json refusal = parsed(answer);
        // The default for a missing "success" is true, so an answer that leaves the field out
        // fails here and is not taken for a refusal.
        QVERIFY2(refusal.is_object() && refusal.value("success", true) == false, answer.body.constData());
        QVERIFY(!refusal.value("message", std::string()).empty());
        const QString chinese = QString::fromStdString(refusal.value("message_zh", std::string()));
        // One character from the block of CJK unified ideographs is enough; an English text
        // repeated in "message_zh" has none.
        QVERIFY2(chinese.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), answer.body.constData());
    }

    // A Chinese screen shows the plans and the update in Chinese: every plan brings a Chinese
    // name and as many Chinese feature lines as English ones, and the update's notes (one text
    // for every language) carry the Chinese beside the English.
    void thePlansAndTheUpdateComeInChineseToo()
    {
        static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        // Takes any JSON value: a missing field arrives as null, is no string and so fails the
        // check without an exception.
        const auto chinese = [](const Json& text) { return text.is_string() && QString::fromStdString(text.get<std::string>()).contains(han); };
        const Json plans = parsed(send("GET", FakeBackend::admin("/api/subscription/plans")))["data"];
        QVERIFY(plans.is_array() && !plans.empty());
        for (const Json& plan : plans) {
            const QByteArray name = QByteArray::fromStdString(plan.value("name", std::string()));
            QVERIFY2(chinese(plan.value("name_cn", Json())), name.constData());
            const Json features = plan.value("features", Json::array());
            const Json featuresCn = plan.value("features_cn", Json::array());
            // The counts have to agree, or a Chinese screen would list fewer or more features than
            // an English one.
            QCOMPARE(featuresCn.size(), features.size());
            for (const Json& line : featuresCn)
                QVERIFY2(chinese(line), name.constData());
        }
        const Json update = parsed(send("GET", FakeBackend::admin("/api/app-update/check")));
        QVERIFY2(chinese(update.value("changelog", Json())), update.dump().c_str());
    }

    void theVoucherListIsTheBook()
    {
        const Json list = parsed(send("GET", FakeBackend::admin("/voucher_api/available")))["data"];
        // Compares the counts only: the list is as long as the whole table, with no entry held
        // back.
        QCOMPARE(qsizetype(list.size()), SandboxVouchers::table().size());
    }

    // The catalogue's answers carry what its screens read, so none of them shows only its
    // default: every plan a description, one plan the "POPULAR" badge and one a struck-through
    // original price with its saving; every voucher whether it is active.
    void theCatalogueAnswersCarryEveryFieldTheClientReads()
    {
        const Json plans = parsed(send("GET", FakeBackend::admin("/api/subscription/plans")))["data"];
        QVERIFY(plans.is_array() && !plans.empty());
        // Collected over all the plans, since it is enough for one of them to have the badge and
        // one, perhaps another, the saving.
        bool popular = false;
        bool saving = false;
        for (const Json& json : plans) {
            for (const char* key : {"id", "name", "name_cn", "description", "price", "duration", "type", "features", "features_cn"})
                QVERIFY2(json.contains(key), (json.value("name", std::string()) + " has no " + key).c_str());
            // Read by the client's own model as well, because a key can be present with a value
            // the model does not accept.
            const std::optional<SubscriptionPlan> plan = SubscriptionPlan::fromJson(json);
            QVERIFY(plan);
            QVERIFY2(!plan->description.isEmpty(), qPrintable(plan->name));
            popular = popular || plan->popular;
            saving = saving || plan->getSavingPercentage() > 0;
        }
        QVERIFY(popular);
        QVERIFY(saving);
        const Json vouchers = parsed(send("GET", FakeBackend::admin("/voucher_api/available")))["data"];
        for (const Json& json : vouchers) {
            for (const char* key : {"id", "code", "description", "type", "value", "is_active", "used_count", "created_at"})
                QVERIFY2(json.contains(key), (json.value("code", std::string()) + " has no " + key).c_str());
            QString error;
            const std::optional<Voucher> voucher = Voucher::fromJson(json, &error);
            QVERIFY2(voucher, qPrintable(error));
            QVERIFY2(voucher->isActive, qPrintable(voucher->code));
        }
    }

    void anOrderCarriesThePlansPriceAndTurnsPaidOnlyWhenPaid_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QString>("status");
        // The first column is the action the page's form sends, the second the status the order
        // must then have.
        QTest::newRow("Pay") << QByteArray("pay") << "paid";
        QTest::newRow("Decline") << QByteArray("decline") << "failed";
    }
    void anOrderCarriesThePlansPriceAndTurnsPaidOnlyWhenPaid()
    {
        QFETCH(QByteArray, action);
        QFETCH(QString, status);
        // The client's own amounts are not what the order is priced at.
        const Json order = post(FakeBackend::admin("/tarvo_api/create_order"),
                                {{"planId", "1"}, {"amount", 9.99}, {"voucherCode", "SAVE2"}, {"discountAmount", 5}, {"paymentType", "alipay"}});
        const Json data = order["data"];
        // The plan's own price, not the 9.99 sent. The discount below is likewise the voucher's
        // 2.00 and not the 5 the client claimed.
        QCOMPARE(data["original_amount"].get<double>(), 4.99);
        QCOMPARE(data["discount_amount"].get<double>(), 2.0);
        // 4.99 - 2.00 = 2.99 dollars, converted at the sandbox's rate and rounded to cents.
        QCOMPARE(data["amount_cny"].get<double>(), std::round(2.99 * SandboxPayments::cnyPerUsd * 100) / 100);
        const QString reference = QString::fromStdString(data["out_trade_no"].get<std::string>());
        QCOMPARE(QString::fromStdString(data["pay_url"].get<std::string>()), sandbox().payments().pageUrl(reference));
        const Json query{{"out_trade_no", reference.toStdString()}};
        // Asked several times to show that a query alone does not settle the order; only the
        // page's button does.
        for (int poll = 0; poll < 3; ++poll)
            QVERIFY(post(FakeBackend::admin("/tarvo_api/query_order"), query)["data"]["paid"] == false);

        // Opened without a token, as a browser would. The total on the page has to be the order's
        // discounted price.
        const HttpAnswer page = send("GET", sandbox().payments().pageUrl(reference), std::nullopt, nullptr);
        QVERIFY(page.body.contains("Total $2.99") && page.body.contains(">Pay</button>"));
        QCOMPARE(pressOnPage(reference, action.constData()), 200);
        const Json settled = post(FakeBackend::admin("/tarvo_api/query_order"), query)["data"];
        QCOMPARE(settled["paid"].get<bool>(), status == QLatin1String("paid"));
        QCOMPARE(settled["status"].get<std::string>(), status.toStdString());
        // A settled charge stays as it was settled.
        QCOMPARE(pressOnPage(reference, status == "paid" ? "decline" : "pay"), 200);
        QCOMPARE(sandbox().payments().statusOf(reference), status);
    }

    void anOrderWithARefusedVoucherOrAnUnknownPlanIsRefused_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("voucher");
        QTest::addColumn<QString>("message");
        // Plan 1 costs 4.99 and this voucher belongs to another plan, so the order is refused with
        // the same code that validation gives.
        QTest::newRow("voucher for another plan") << "1" << "SAVE10" << SandboxVouchers::otherPlanCode;
        QTest::newRow("unknown voucher") << "2" << "BADCODE" << SandboxVouchers::unknownCode;
        // Sent with an empty voucher, so that the plan is the only reason for the refusal.
        QTest::newRow("unknown plan") << "77" << "" << "Invalid plan";
    }
    void anOrderWithARefusedVoucherOrAnUnknownPlanIsRefused()
    {
        QFETCH(QString, plan);
        QFETCH(QString, voucher);
        QFETCH(QString, message);
        const Json body{{"planId", plan.toStdString()}, {"amount", 9.99}, {"voucherCode", voucher.toStdString()}, {"discountAmount", 0},
                        {"paymentType", "wechat"}};
        const HttpAnswer answer = send("POST", FakeBackend::admin("/tarvo_api/create_order"), QByteArray::fromStdString(body.dump()));
        QCOMPARE(answer.status, 400);
        QCOMPARE(parsed(answer)["message"].get<std::string>(), message.toStdString());
    }

    void aCardSessionIsPaidOnItsPage()
    {
        const Json session = post(FakeBackend::admin("/checkout_api/create_session"),
                                  {{"plan_id", "2"}, {"voucher_code", "WELCOME12"}, {"final_amount", 0.01}})["data"];
        const QString reference = QString::fromStdString(session["session_id"].get<std::string>());
        QCOMPARE(QString::fromStdString(session["checkout_url"].get<std::string>()), sandbox().payments().pageUrl(reference));
        // Plan 2 costs 9.99; 12 % off is 1.1988, rounded to 1.20, which leaves 8.79. The
        // final_amount of 0.01 sent by the client has no effect.
        QCOMPARE(session["amount"].get<double>(), 8.79);
        const Json verify{{"payment_intent_id", session["payment_intent_id"]}, {"session_id", reference.toStdString()}};
        // Verifying before the button is pressed reports the session as pending and does not pay
        // it.
        QVERIFY(post(FakeBackend::admin("/checkout_api/verify"), verify)["data"]["payment_status"] == "pending");
        QCOMPARE(pressOnPage(reference, "pay"), 200);
        const Json paid = post(FakeBackend::admin("/checkout_api/verify"), verify)["data"];
        QVERIFY(paid["payment_status"] == "paid");
        QVERIFY(paid["subscription_activated"] == true);
    }

    // The sandbox's browser window opens a page only on the backend's own loopback origin.
    void onlyTheBackendsOwnPageCountsAsThePaymentPage_data()
    {
        // Qt Test calls a _data function after initTestCase() but before init(), so the backend
        // and its port exist here although this test's seed has not run yet.
        const int port = QUrl(_backend->origin(0)).port();
        const QString path = SandboxPayments::pagePath;
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the page") << _backend->origin(0) + path + "?ref=cs_1" << true;
        QTest::newRow("another loopback address") << QString("https://127.0.0.2:%1%2?ref=cs_1").arg(port).arg(path) << true;
        // Begins with "127.0.0." yet is a host name, so comparing the start of the text would not
        // be enough.
        QTest::newRow("a name that begins like loopback") << "http://127.0.0.evil.example/" << false;
        QTest::newRow("that name with the port and path")
            << QString("https://127.0.0.evil.example:%1%2").arg(port).arg(path) << false;
        // Refused although it normally leads to the same machine: the host has to be written as an
        // address.
        QTest::newRow("a loopback name") << QString("https://localhost:%1%2").arg(port).arg(path) << false;
        QTest::newRow("an address off the machine") << QString("https://10.0.0.1:%1%2").arg(port).arg(path) << false;
        QTest::newRow("another port") << QString("https://127.0.0.1:%1%2").arg(port + 1).arg(path) << false;
        // Without a port in the text QUrl reports -1, which does not equal the backend's port.
        QTest::newRow("no port") << QString("https://127.0.0.1%1").arg(path) << false;
        QTest::newRow("plain HTTP") << QString("http://127.0.0.1:%1%2").arg(port).arg(path) << false;
        QTest::newRow("another path") << QString("https://127.0.0.1:%1/other").arg(port) << false;
        // What stands before the @ is a user name; the host here is evil.example.
        QTest::newRow("a user before the host") << QString("https://127.0.0.1@evil.example:%1%2").arg(port).arg(path) << false;
    }
    void onlyTheBackendsOwnPageCountsAsThePaymentPage()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(SandboxPayments::isPageUrl(QUrl(url), QUrl(_backend->origin(0)).port()), accepted);
    }

    // The payment page in the language the browser asks for.
    void thePaymentPageSpeaksTheBrowsersLanguage_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QStringList>("words");
        // The angle brackets tie each word to the text of an element, so the same word inside a
        // sentence does not count.
        QTest::newRow("English") << QByteArray("en-US,en;q=0.9") << QStringList{"Premium", "Total $9.99", ">Pay<", ">Decline<"};
        QTest::newRow("Chinese") << QByteArray("zh-CN,zh;q=0.9") << QStringList{"高级版", "合计 $9.99", ">支付<", ">拒绝<"};
    }

    void thePaymentPageSpeaksTheBrowsersLanguage()
    {
        QFETCH(QByteArray, language);
        QFETCH(QStringList, words);
        // No voucher is sent, so the page must show the full 9.99 of plan 2.
        const Json session = post(FakeBackend::admin("/checkout_api/create_session"), {{"plan_id", "2"}, {"final_amount", 9.99}})["data"];
        const QString url = QString::fromStdString(session["checkout_url"].get<std::string>());
        const HttpAnswer page = send("GET", url, std::nullopt, nullptr, {{"Accept-Language", language}});
        QCOMPARE(page.status, 200);
        for (const QString& word : words)
            QVERIFY2(QString::fromUtf8(page.body).contains(word), qPrintable(word + " in " + QString::fromUtf8(page.body)));
    }

    void aDelayPaysWhatIsStillOpen()
    {
        // With a delay of zero the order counts as paid at the first query, with no button
        // pressed. It is set before the order is made.
        sandbox().payments().setPaidAfter(Millis(0));
        const Json order = post(FakeBackend::admin("/tarvo_api/create_order"), {{"planId", "2"}, {"paymentType", "wechat"}});
        const Json query{{"out_trade_no", order["data"]["out_trade_no"]}};
        QVERIFY(post(FakeBackend::admin("/tarvo_api/query_order"), query)["data"]["paid"] == true);
    }

    void aReceiptNeedsItsImage()
    {
        const Json receipt{{"planId", "2"}, {"amount", 9.99}, {"finalAmount", 9.99}, {"paymentMethod", "usdt"},
                           {"receiptImageBase64", QByteArray("png bytes").toBase64().toStdString()}, {"notes", ""}};
        QVERIFY(post(FakeBackend::admin("/payment_api/submit_receipt"), receipt)["success"] == true);
        Json without = receipt;
        // A copy that differs from the accepted receipt only in its empty image, so nothing else
        // can cause the 400.
        without["receiptImageBase64"] = "";
        QCOMPARE(send("POST", FakeBackend::admin("/payment_api/submit_receipt"), QByteArray::fromStdString(without.dump())).status, 400);
        // One of two: the refused receipt is not counted.
        QCOMPARE(sandbox().payments().receiptsReceived(), 1);
    }

    void aLogUploadIsStoredAndCapped_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("a report") << qsizetype(2000) << 200;
        // The cap holds for the file's content. The whole request is longer because of the
        // multipart lines around it, and is still accepted at 4096.
        QTest::newRow("at the cap") << qsizetype(4096) << 200;
        QTest::newRow("over the cap") << qsizetype(4097) << 413;
    }
    void aLogUploadIsStoredAndCapped()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        SandboxLogUploads uploads(QDir(_work->path()).filePath("capped"), 4096);
        // Installed after init() has seeded the sandbox, so that "/upload/" is answered by this
        // handler with its small cap and its own folder.
        uploads.install(*_backend);
        const QByteArray content(size, 'r');
        // The file name contains "..", backslashes and a slash, to show that a sent name does not
        // choose the folder. The empty line ends the part's headers, and the line break before the
        // closing boundary does not belong to the content.
        const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"..\\\\evil/report.txt\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--XyZ--\r\n";
        const HttpAnswer answer =
            send("POST", "/upload/", body, nullptr, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
        QCOMPARE(answer.status, status);
        const QStringList stored = QDir(uploads.folder()).entryList(QDir::Files);
        if (status != 200) {
            // A refused upload leaves no file behind, not even the part below the cap.
            QVERIFY(stored.isEmpty());
            return;
        }
        QCOMPARE(stored.size(), 1);
        // Only the last piece of the sent name is kept, behind a prefix that the sandbox adds.
        QVERIFY(stored.first().endsWith("-report.txt"));
        const QString path = QDir(uploads.folder()).filePath(stored.first());
        // The answer names the stored file with its full path, so a report can be found from the
        // message alone.
        QVERIFY(QString::fromStdString(parsed(answer)["message"].get<std::string>()).contains(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
};

QV_REGISTER_TEST(SandboxBackendTest)
#include "SandboxBackendTest.moc"
