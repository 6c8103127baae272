/*
 * Checks how a connect is allowed or refused from the account's plan, its check-in and used time,
 * and the backend's device-limit answer. A test puts a user into the shared UserService, sets what
 * the fake backend will answer, then runs the check and compares the optional string it returns:
 * no value lets the connect go on, a value names the refusal. Platform and backend are installed
 * once for the class, while recorded requests, log lines and the current user are cleared around
 * each test. The last test needs none of this, as it only classifies error texts.
 */
#include "models/DeviceLimitResponse.h"
#include "models/User.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/ApiService.h"
#include "services/tunnel/UserPermissionCheck.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"

#include <QTest>

// Lets QTest::addColumn and QFETCH carry an Answer through QVariant, so a whole backend answer can
// be a table cell. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeBackend::Answer)

namespace {
const QString limitPath = FakeBackend::admin("/user_api/device_limit");

// Puts the plan into both subscriptionPlan and userGroup, so the two never contradict each other
// in a row. The daily usage is set by the caller.
std::shared_ptr<User> userOf(const QString& plan, bool checkedInToday)
{
    auto user = std::make_shared<User>();
    user->id = QStringLiteral("5");
    user->subscriptionPlan = plan;
    user->userGroup = plan;
    // Without a check-in the date keeps its default, which is what the "free, no check-in" row
    // depends on.
    if (checkedInToday)
        user->lastCheckinDate = Clock::current().now();
    return user;
}
} // namespace

class UserPermissionCheckTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    FakeBackend* _backend = nullptr;
    QStringList _lines;

    // Runs one check with a fresh ApiService and the shared UserService. The service, the
    // callbacks and the token live in this coroutine's frame until the awaited check ends. The
    // fixed "dev-9" is what the tests look for later, in the request's query and in the log line.
    QCoro::Task<std::optional<QString>> check(std::optional<QString> token, bool premiumServer)
    {
        ApiService api;
        const UserPermissionCheck::DeviceId deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("dev-9"); };
        const UserPermissionCheck::Log log = [this](const QString& line) { _lines << line; };
        co_return co_await UserPermissionCheck::check(UserService::instance(), api, token, premiumServer, deviceId, log);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = new FakeBackend(this);
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        _backend->reset();
        _lines.clear();
    }

    // Takes the user out again after each row. UserService is shared, so the row without a plan
    // would otherwise run with the user left by the row before it.
    void cleanup() { runTask(UserService::instance().setCurrentUser(nullptr)); }

    void theAnswerFollowsAccountAndDeviceLimit_data()
    {
        QTest::addColumn<QString>("plan"); // empty: no user
        QTest::addColumn<bool>("checkedIn");
        QTest::addColumn<qint64>("dailyUsed");
        QTest::addColumn<bool>("premiumServer");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<FakeBackend::Answer>("limitAnswer");
        QTest::addColumn<QString>("expected"); // empty: the connect may proceed
        QTest::addColumn<bool>("asked");

        const auto allowed = FakeBackend::Answer::json({{"success", true}, {"can_connect", true}});
        const auto refused = FakeBackend::Answer::json(
            {{"success", true}, {"can_connect", false}, {"current_devices", 3}, {"max_devices", 3}});
        // The backend would allow this connect, so the refusal and the absent request together
        // show that the account is judged before the device limit is asked.
        QTest::newRow("free, no check-in") << "free" << false << 0LL << false << true << allowed << "check_in_required" << false;
        // The same user with the same used time is refused here and let through in the next row;
        // only premiumServer differs, so the time limit counts for the premium server alone.
        QTest::newRow("free, no time, premium server")
            << "free" << true << 999999LL << true << true << allowed << "time_limit_exceeded" << false;
        QTest::newRow("free, no time, free server") << "free" << true << 999999LL << false << true << allowed << "" << true;
        QTest::newRow("premium on premium server") << "premium" << false << 0LL << true << true << allowed << "" << true;
        QTest::newRow("no user: only the device limit") << "" << false << 0LL << true << true << allowed << "" << true;
        // The expected text ends in a colon because the backend's answer follows it; the test
        // compares only the start.
        QTest::newRow("device refused") << "premium" << false << 0LL << false << true << refused << "device_limit_exceeded:" << true;
        QTest::newRow("401") << "premium" << false << 0LL << false << true
                             << FakeBackend::Answer::json({{"message", "Unauthorized"}}, 401) << "session_expired" << true;
        // From this row to "can_connect not a bool", the backend gives no clear refusal: a missing
        // field, a 500, a dropped connection, a string instead of a bool. Each lets the connect
        // proceed; only an explicit false or a 401 stops it.
        QTest::newRow("success without can_connect")
            << "premium" << false << 0LL << false << true << FakeBackend::Answer::json({{"success", true}}) << "" << true;
        QTest::newRow("success false, not 401") << "premium" << false << 0LL << false << true
                                                << FakeBackend::Answer::json({{"success", false}}, 500) << "" << true;
        QTest::newRow("transport error") << "premium" << false << 0LL << false << true << FakeBackend::Answer::dropped()
                                         << "" << true;
        QTest::newRow("can_connect not a bool")
            << "premium" << false << 0LL << false << true
            << FakeBackend::Answer::json({{"success", true}, {"can_connect", "no"}}) << "" << true;
        // The answer is a refusal on purpose: if the backend were asked despite the missing token,
        // the result would change as well as the request count.
        QTest::newRow("no token: no call") << "premium" << false << 0LL << false << false << refused << "" << false;
    }

    void theAnswerFollowsAccountAndDeviceLimit()
    {
        QFETCH(QString, plan);
        QFETCH(bool, checkedIn);
        QFETCH(qint64, dailyUsed);
        QFETCH(bool, premiumServer);
        QFETCH(bool, withToken);
        QFETCH(FakeBackend::Answer, limitAnswer);
        QFETCH(QString, expected);
        QFETCH(bool, asked);

        // An empty plan leaves the current user unset, as cleanup() left it.
        if (!plan.isEmpty()) {
            std::shared_ptr<User> user = userOf(plan, checkedIn);
            user->dailyTimeUsed = dailyUsed;
            runTask(UserService::instance().setCurrentUser(user));
        }
        _backend->setAnswer(limitPath, limitAnswer);
        const std::optional<QString> answer =
            runTask(check(withToken ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt, premiumServer));

        QCOMPARE(!_backend->requestsTo(limitPath).isEmpty(), asked);
        if (expected.isEmpty()) {
            // The message shows an unexpected refusal; value_or keeps the expression valid when
            // there is none.
            QVERIFY2(!answer, qPrintable(answer.value_or(QString())));
        } else {
            QVERIFY(answer);
            QVERIFY2(answer->startsWith(expected), qPrintable(*answer));
        }
        // Only looked at when a request is expected, since at(0) on an empty list would assert.
        // The device id is the value of the first query item.
        if (asked)
            QCOMPARE(_backend->requestsTo(limitPath).at(0).queryItems().at(0).second, QStringLiteral("dev-9"));
    }

    // The figures are logged from where the refusal was found; the whole answer goes on.
    void aRefusedDeviceCarriesTheWholeAnswer_data()
    {
        QTest::addColumn<FakeBackend::Answer>("limitAnswer");
        // The same figures are sent in two layouts, flat and nested under "data". Current and max
        // differ, 3 against 2, so swapped numbers in the log line would be noticed.
        const Json figures = {{"can_connect", false}, {"current_devices", 3}, {"max_devices", 2}};
        Json topLevel = figures;
        topLevel["success"] = true;
        QTest::newRow("at the top level") << FakeBackend::Answer::json(topLevel);
        QTest::newRow("under data") << FakeBackend::Answer::json({{"success", true}, {"data", figures}});
    }
    void aRefusedDeviceCarriesTheWholeAnswer()
    {
        QFETCH(FakeBackend::Answer, limitAnswer);
        _backend->setAnswer(limitPath, limitAnswer);
        const std::optional<QString> answer = runTask(check(QStringLiteral("tok"), false));
        QVERIFY(answer);
        // Cuts off the 22 characters of the prefix; what remains has to parse as JSON on its own.
        const std::optional<Json> carried = JsonUtil::parse(answer->mid(QStringLiteral("device_limit_exceeded:").size()).toUtf8());
        QVERIFY(carried);
        // fieldsOf has to find max_devices in both layouts, as the carried answer keeps the shape
        // the backend sent.
        QVERIFY(DeviceLimitResponse::fieldsOf(*carried)["max_devices"] == Json(2));
        QVERIFY(_lines.contains(QStringLiteral("Device limit exceeded (device_id=dev-9, current=3, max=2)")));
    }

    void authFailureTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("authFailure");
        QTest::newRow("401") << "HTTP 401" << true;
        QTest::newRow("unauthorized") << "Unauthorized access" << true;
        QTest::newRow("token required") << "Authorization token required" << true;
        QTest::newRow("expired") << "Invalid or expired token" << true;
        // The counterpart to the rows above: a network failure must not be taken for a lost
        // session.
        QTest::newRow("network") << "Connection refused" << false;
    }

    void authFailureTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, authFailure);
        QCOMPARE(UserPermissionCheck::isAuthFailure(text), authFailure);
    }
};

QV_REGISTER_TEST(UserPermissionCheckTest)
#include "UserPermissionCheckTest.moc"
