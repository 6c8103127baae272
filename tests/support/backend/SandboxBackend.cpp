/*
 * Plays the service's account, server, support and voucher API on a FakeBackend, keeping its
 * accounts in memory. seed() replaces an earlier sandbox, refills the account list and registers a
 * fixed answer or a handler for each path. For handlers wrapped in forAccount, a request's token
 * picks the account, and the helpers above turn that account into JSON at that moment. Check-in,
 * time sync, registration and password change write to the same list, so later answers follow from
 * them. That list is shared by the whole process, not held by one sandbox, and times come from
 * Clock::current().
 */
#include "support/backend/SandboxBackend.h"

#include "support/backend/SandboxChinese.h"

#include "base/Clock.h"
#include "base/Json.h"
#include "models/User.h"
#include "support/backend/FakeBackend.h"
#include "support/backend/SandboxLogUploads.h"
#include "support/backend/SandboxPayments.h"
#include "support/backend/SandboxUpdates.h"
#include "support/backend/SandboxVouchers.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// The free account's day: 40 minutes left of today's grant until the check-in, which grants the
// day's full hour (the client's cap for a free account).
constexpr qint64 freeSecondsToday = 2400;
constexpr qint64 checkinGrantSeconds = 3600;
// The default of Account::checkinStreak, so a seeded account goes from 4 to 5 at its check-in.
// Registration overrides it with 0.
constexpr int streakBeforeToday = 4;
// The premium demo account's plan runs another 30 days.
constexpr int premiumDaysLeft = 30;

// The time figures are not stored as a balance: the grant follows from checkedInToday, and what is
// left is that grant less freeSecondsUsed. The fields keep this order because the designated
// initialisers below must follow it.
struct Account
{
    QString id;
    QString email;
    // As given at registration; the greeting and the profile show it.
    QString name;
    QString password;
    // Stays the same for as long as the account exists: each login returns it again, and a
    // password change leaves it alone.
    QString token;
    bool premium = false;
    // Switches the grant, the last check-in and the start of the free time all at once. Only
    // checkinAnswer sets it, and it stays set until the accounts are seeded again.
    bool checkedInToday = false;
    int checkinStreak = streakBeforeToday;
    // Written together with checkedInToday and read only while that is true, so it needs no value
    // before the check-in.
    DateTime checkedInAt;
    // Of today's grant, as the client's time sync last reported it; the check-in starts it afresh.
    qint64 freeSecondsUsed = 0;
};

// The check-in replaces the grant instead of adding to it: 2400 seconds before, 3600 after, never
// 6000.
qint64 freeSecondsGranted(const Account& account)
{
    return account.checkedInToday ? checkinGrantSeconds : freeSecondsToday;
}

// Before the check-in, with 600 seconds used, this gives 2400 - 600 = 1800. The floor of 0 keeps a
// negative remainder out of the answers.
qint64 freeSecondsLeft(const Account& account)
{
    return qMax<qint64>(0, freeSecondsGranted(account) - account.freeSecondsUsed);
}

// The day's use as the backend counts it: the full hour less what is left.
qint64 dailySecondsUsed(const Account& account)
{
    // Measured against the full hour even before the check-in, so used and left add up to 3600. An
    // untouched account before its check-in therefore reports 3600 - 2400 = 1200 seconds used.
    return checkinGrantSeconds - freeSecondsLeft(account);
}

DateTime lastCheckinOf(const Account& account)
{
    // Without a check-in today the last one is placed exactly 24 hours before the present moment,
    // so this value moves with the clock from one read to the next.
    return account.checkedInToday ? account.checkedInAt : Clock::current().now().addSeconds(-86400);
}

// Today's free time counts from the day's grant: the check-in, else the start of the day.
DateTime freeTimeGrantOf(const Account& account)
{
    if (account.checkedInToday)
        return account.checkedInAt;
    // Local midnight, unlike lastCheckinOf, so that repeated reads on one day give the same grant
    // time.
    const QDate today = Clock::current().now().date();
    return DateTime::local(today.year(), today.month(), today.day());
}

// The static lives as long as the process, and all handlers share it. Appending may move the
// elements, so a pointer from accountByToken or accountByEmail must not be kept across a
// registration.
QList<Account>& accounts()
{
    static QList<Account> list;
    return list;
}

// Returns a pointer into accounts(), so the caller can change the account in place, or null when
// neither header carries a known token.
Account* accountByToken(const FakeBackend::Request& request)
{
    // X-Authorization is tried first. If it is absent or matches no account, the loop goes on to
    // Authorization, so a stale value in the first header does not hide a good one in the second.
    for (const QByteArray& header : {QByteArray("X-Authorization"), QByteArray("Authorization")}) {
        QByteArray value = request.header(header).trimmed();
        // Only the scheme is compared without regard to case; the token keeps its own. "Bearer
        // abc" loses its 7 leading characters and becomes "abc", while a bare "abc" is taken as
        // the token itself.
        if (value.toLower().startsWith("bearer "))
            value = value.mid(7).trimmed();
        for (Account& account : accounts())
            if (!value.isEmpty() && account.token.toUtf8() == value)
                return &account;
    }
    return nullptr;
}

Account* accountByEmail(const QString& email)
{
    for (Account& account : accounts())
        if (account.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0)
            return &account;
    return nullptr;
}

// An hour past the whole days, so that every read of it counts the same days left.
DateTime premiumExpiry()
{
    // With 30 days this is 30 * 86400 + 3600 = 2595600 seconds ahead. It is worked out from the
    // current time at each call, so the plan never comes closer to its end.
    return Clock::current().now().addSeconds(qint64(premiumDaysLeft) * 86400 + 3600);
}

// Builds the user afresh from the account, so profile, sign-in and get_time agree with the latest
// check-in and sync. The two branches fill different fields; the others keep the defaults of User.
User userOf(const Account& account)
{
    User user;
    user.id = account.id;
    user.email = account.email;
    user.deviceIds = {"sandbox-device"};
    user.name = account.name;
    if (account.premium) {
        user.subscriptionPlan = "premium";
        user.userGroup = "premium";
        user.isActive = true;
        user.subscriptionExpiry = premiumExpiry();
        user.daysLeft = premiumDaysLeft;
    } else {
        user.subscriptionPlan = "free";
        user.userGroup = "free";
        user.freeTimeRemaining = freeSecondsLeft(account);
        user.freeTimeGrantedAt = freeTimeGrantOf(account);
        user.lastCheckinDate = lastCheckinOf(account);
        user.checkinStreak = account.checkinStreak;
    }
    return user;
}

std::string text(const QString& value)
{
    return value.toStdString();
}

// Yields a null string if the body is no object, the key is missing or its value is not a string.
// Handlers can thus read a malformed body without an exception and refuse it through their
// ordinary checks; a number under "password" counts as missing.
QString field(const Json& body, const char* key)
{
    return body.is_object() && body.contains(key) && body[key].is_string() ? QString::fromStdString(body[key].get<std::string>())
                                                                           : QString();
}

FakeBackend::Answer ok(Json body)
{
    return FakeBackend::Answer::json(std::move(body));
}

// The message goes through SandboxChinese::refusal, which makes the JSON body, so refusals should
// be built here and not with Answer::json directly.
FakeBackend::Answer refused(int status, const QString& message)
{
    return FakeBackend::Answer::json(SandboxChinese::refusal(message), status);
}

FakeBackend::Answer signedOut()
{
    return refused(401, QStringLiteral("Invalid or expired token"));
}

// An account's handler: the account of the request's token, else the backend's 401.
FakeBackend::Handler forAccount(std::function<FakeBackend::Answer(Account&, const FakeBackend::Request&)> answer)
{
    // The account is looked up again for each request, so the reference handed to the inner
    // function is valid for that call only. An inner function must not store it.
    return [answer = std::move(answer)](const FakeBackend::Request& request) {
        Account* account = accountByToken(request);
        return account ? answer(*account, request) : signedOut();
    };
}

// Shared by login and registration, so a new account is signed in at once with the same shape of
// answer.
Json signedIn(const Account& account)
{
    return {{"success", true}, {"message", "Login successful"}, {"data", {{"token", text(account.token)}, {"user", userOf(account).toJson()}}}};
}

// Every field of the backend's group answer. A free account's premium-server time is its day's
// free time, so "daily_time_remaining" and "premium_time_remaining" are the same figure.
Json groupAnswer(const Account& account)
{
    // A premium account has no daily allowance, so its limits and remaining times are 0 and
    // needs_checkin stays false; here 0 does not mean that the time has run out.
    if (account.premium)
        return {{"success", true},
                {"message", "User group retrieved"},
                {"user_group", "premium"},
                {"can_select_nodes", true},
                {"daily_time_remaining", 0},
                {"speed_throttled", false},
                {"needs_checkin", false},
                {"last_checkin_date", nullptr},
                {"monthly_high_speed_limit", 0},
                {"monthly_high_speed_used", 0},
                {"throttled_speed_kbps", 0},
                {"zuno_rate", 0.1},
                {"trial_expired", false},
                {"trial_days_remaining", 0},
                {"trial_expiry_date", nullptr},
                {"daily_time_limit", 0},
                {"daily_time_used", 0},
                {"premium_time_remaining", 0},
                {"proxy_mode", nullptr}};
    // The daily figures come from the same helpers as get_time and usage_stats, so the three
    // answers agree. Before any use or check-in they read limit 3600, used 1200, remaining 2400,
    // with needs_checkin true.
    return {{"success", true},
            {"message", "User group retrieved"},
            {"user_group", "free"},
            {"can_select_nodes", false},
            {"daily_time_remaining", freeSecondsLeft(account)},
            {"speed_throttled", true},
            {"needs_checkin", !account.checkedInToday},
            {"last_checkin_date", text(lastCheckinOf(account).toIsoString())},
            {"monthly_high_speed_limit", 10737418240LL},
            {"monthly_high_speed_used", 0},
            {"throttled_speed_kbps", 5000},
            {"zuno_rate", 0.1},
            {"trial_expired", false},
            {"trial_days_remaining", 0},
            {"trial_expiry_date", nullptr},
            {"daily_time_limit", checkinGrantSeconds},
            {"daily_time_used", dailySecondsUsed(account)},
            {"premium_time_remaining", freeSecondsLeft(account)},
            {"proxy_mode", nullptr}};
}

// Takes the account by reference because a first check-in changes it. A repeat, or a premium
// account, gets a successful answer with the status "already_checked_in" and changes nothing, so
// the streak cannot grow twice.
Json checkinAnswer(Account& account)
{
    // The first ten characters of an ISO time are its date, as in "2024-05-01".
    const QString today = Clock::current().now().toIsoString().left(10);
    if (account.premium || account.checkedInToday)
        return {{"success", true},
                {"message", "Already checked in today"},
                {"data", {{"status", "already_checked_in"}, {"message", "You have already checked in today"}, {"checkin_date", text(today)}}}};
    // These changes must come before the answer is built, since freeSecondsLeft reads them. With
    // 600 of 2400 seconds used, 1800 are left before; afterwards the grant is 3600, the use is 0
    // and the answer reports 3600.
    account.checkedInToday = true;
    account.checkedInAt = Clock::current().now();
    account.freeSecondsUsed = 0;
    ++account.checkinStreak;
    // The next check-in opens at local midnight, not 24 hours after this one. addDays carries over
    // the ends of months and years.
    const QDate tomorrow = Clock::current().now().date().addDays(1);
    return {{"success", true},
            {"message", "Check-in successful"},
            {"timestamp", text(account.checkedInAt.toIsoString())},
            {"data",
             {{"status", "success"},
              {"message", "Check-in successful"},
              {"time_granted_seconds", checkinGrantSeconds},
              {"daily_time_remaining", freeSecondsLeft(account)},
              {"next_checkin_available", text(DateTime::local(tomorrow.year(), tomorrow.month(), tomorrow.day()).toIsoString())},
              {"checkin_date", text(today)},
              {"trial_expired", false},
              {"expiry_date", nullptr}}}};
}

// Uses the same figures as groupAnswer, with a premium account's limits and times again given as
// 0.
Json usageAnswer(const Account& account)
{
    return {{"success", true},
            {"message", "Usage statistics retrieved"},
            {"daily_time_limit", account.premium ? 0 : checkinGrantSeconds},
            {"daily_time_used", account.premium ? 0 : dailySecondsUsed(account)},
            {"daily_time_remaining", account.premium ? 0 : freeSecondsLeft(account)},
            {"monthly_high_speed_limit", account.premium ? 0 : 10737418240LL},
            {"monthly_high_speed_used", 0},
            {"speed_throttled", !account.premium},
            {"throttled_speed_kbps", account.premium ? 0 : 5000},
            {"zuno_balance", 0.0},
            {"zuno_rate", 0.1}};
}

FakeBackend::Answer login(const FakeBackend::Request& request)
{
    const Json body = request.json();
    Account* account = accountByEmail(field(body, "email"));
    // An unknown address and a wrong password share one refusal, so the answer does not tell which
    // of the two was wrong.
    if (!account || account->password != field(body, "password"))
        return refused(401, QStringLiteral("Invalid email or password"));
    return ok(signedIn(*account));
}

bool isEmailAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(text.trimmed()).hasMatch();
}

// The checks run in order and the first failure is the one reported. Nothing is added to the list
// until all of them have passed.
FakeBackend::Answer registration(const FakeBackend::Request& request)
{
    const Json body = request.json();
    const QString email = field(body, "email").trimmed();
    if (!isEmailAddress(email))
        return refused(422, QStringLiteral("Please enter a valid email address"));
    if (field(body, "password").size() < 6)
        return refused(422, QStringLiteral("The password must be at least 6 characters"));
    if (accountByEmail(email))
        return refused(422, QStringLiteral("This email is already registered"));
    // Continues the seeded ids: with two accounts in the list the next is 1003. Accounts are never
    // removed singly, so the size only grows and neither the id nor the token made from it
    // repeats.
    const QString number = QString::number(1001 + accounts().size());
    const QString name = field(body, "name").trimmed();
    accounts().append({.id = number,
                       .email = email,
                       .name = name.isEmpty() ? email.section('@', 0, 0) : name,
                       .password = field(body, "password"),
                       .token = QStringLiteral("sandbox-token-") + number,
                       .checkinStreak = 0});
    return ok(signedIn(accounts().last()));
}

// Runs behind forAccount, so the account is the token's own. The new password is needed from the
// next login on, while the present token goes on working.
FakeBackend::Answer changePassword(Account& account, const FakeBackend::Request& request)
{
    const Json body = request.json();
    if (field(body, "current_password") != account.password)
        return refused(422, QStringLiteral("The current password is incorrect"));
    if (field(body, "new_password").size() < 6)
        return refused(422, QStringLiteral("The new password must be at least 6 characters"));
    account.password = field(body, "new_password");
    return ok({{"success", true}, {"message", "Password changed"}});
}

Json server(const char* id, const char* name, const char* nameCn, const char* country, const char* code, const char* city,
            const char* type, bool premium, const QString& host, quint16 port)
{
    Json json{{"id", id},         {"name", name},     {"name_cn", nameCn},   {"country", country},
              {"country_code", code}, {"city", city}, {"host", text(host)},  {"port", port},
              {"vpn_type", type}, {"is_premium", premium}, {"is_active", true}, {"load", 35},
              {"active_connections", 120}, {"max_connections", 500}};
    // Any type other than "vless" gets the hysteria2 fields, so a third type needs a branch of its
    // own here. For hysteria2 the general port is repeated as hysteria2_port, and the two must
    // stay equal.
    if (std::string(type) == "vless") {
        json["vless_uuid"] = "00000000-0000-4000-8000-000000000001";
        json["vless_sni"] = "www.microsoft.com";
        json["vless_public_key"] = "sandbox-public-key";
        json["vless_short_id"] = "0123abcd";
        json["vless_transport"] = "tcp";
    } else {
        json["hysteria2_password"] = "sandbox-hysteria";
        json["hysteria2_port"] = port;
        json["hysteria2_sni"] = "www.bing.com";
    }
    return json;
}

// Each server on the port of its own listener, so that it answers a ping.
Json servers(const QString& host, const QList<quint16>& ports)
{
    // A list with fewer than five ports is allowed: with two, servers 3 to 5 get port 0 instead of
    // a read past the end.
    const auto portOf = [&ports](int index) { return index < ports.size() ? ports.at(index) : quint16(0); };
    return Json::array({
        server("1", "Tokyo 1", "东京 1", "Japan", "JP", "Tokyo", "vless", false, host, portOf(0)),
        server("2", "Singapore 1", "新加坡 1", "Singapore", "SG", "Singapore", "vless", true, host, portOf(1)),
        server("3", "Los Angeles 1", "洛杉矶 1", "United States", "US", "Los Angeles", "hysteria2", true, host, portOf(2)),
        server("4", "Frankfurt 1", "法兰克福 1", "Germany", "DE", "Frankfurt", "hysteria2", false, host, portOf(3)),
        server("5", "Hong Kong 1", "香港 1", "Hong Kong", "HK", "Hong Kong", "vless", false, host, portOf(4)),
    });
}

// The help tab's questions in the language the client asks for.
FakeBackend::Answer faqs(const FakeBackend::Request& request)
{
    // One "lang=zh" pair anywhere in the query is enough. Any other language, or none, gets the
    // English list.
    bool chinese = false;
    for (const auto& [name, value] : request.queryItems())
        chinese = chinese || (name == "lang" && value == "zh");
    const Json english = Json::array(
        {{{"question", "How do I connect?"}, {"answer", "Pick a server on the Servers tab and press Connect on Home."}},
         {{"question", "Why is my speed limited?"}, {"answer", "Free accounts run at a reduced speed; premium plans are uncapped."}},
         {{"question", "How do I send a diagnostic log?"}, {"answer", "Press Upload Diagnostic Log below; support sees it at once."}}});
    const Json chineseList = Json::array(
        {{{"question", "如何连接？"}, {"answer", "在服务器页选择服务器，然后在首页点击连接。"}},
         {{"question", "为什么速度受限？"}, {"answer", "免费账户以较低速度运行；高级套餐不限速。"}},
         {{"question", "如何发送诊断日志？"}, {"answer", "点击下方的上传诊断日志，客服会立即收到。"}}});
    return ok({{"success", true}, {"data", chinese ? chineseList : english}});
}

// The demo account's devices: this one, a phone seen lately and a tablet without a last use.
Json devices()
{
    return Json::array({
        {{"id", "sandbox-device"}, {"name", "Sandbox PC"}, {"device_type", "desktop"}, {"is_current", true},
         {"last_seen", "2024-05-01 09:30"}},
        {{"id", "phone-1"}, {"name", "Pixel 8"}, {"device_type", "android"}, {"is_current", false},
         {"last_seen", "2024-04-28 18:02"}},
        {{"id", "tablet-1"}, {"name", "iPad Air"}, {"device_type", "ipad"}, {"is_current", false}},
    });
}

// The device-limit answer's entries: the account's three devices as that call names them.
Json deviceLimitEntries()
{
    // Built from devices(), so both calls show the same devices under different keys. The tablet
    // has no last_seen, and the check before reading it turns that into a JSON null.
    Json entries = Json::array();
    for (const Json& device : devices())
        entries.push_back({{"device_id", device["id"]},
                           {"device_name", device["name"]},
                           {"email", SandboxBackend::demoEmail},
                           {"last_used_at", device.contains("last_seen") ? device["last_seen"] : Json()}});
    return entries;
}

} // namespace

// The backend is the QObject parent: it deletes the sandbox with itself, and of() finds the
// sandbox among its children. _uploads reads the member _options, since the parameter has been
// moved from by then, so _options must be declared before _uploads in the class.
SandboxBackend::SandboxBackend(FakeBackend& backend, Options options)
    : QObject(&backend)
    , _backend(backend)
    , _options(std::move(options))
    , _payments(new SandboxPayments(backend))
    , _uploads(std::make_unique<SandboxLogUploads>(QDir(_options.workFolder).filePath(QStringLiteral("uploads"))))
{
    // Assigning the whole list drops registered accounts and undoes check-ins, synced time and
    // changed passwords, so each new sandbox starts from the same two accounts. As the list is
    // shared, this also affects any other sandbox in the process.
    accounts() = {{.id = "1001", .email = demoEmail, .name = "Demo User", .password = demoPassword, .token = demoToken, .premium = true},
                  {.id = "1002", .email = freeEmail, .name = "Free User", .password = freePassword, .token = freeToken}};
}

// Defined here, where SandboxLogUploads is a complete type, as the unique_ptr needs in order to
// delete it.
SandboxBackend::~SandboxBackend() = default;

// Seeding a backend twice is allowed: the earlier sandbox is deleted first, so that of() has only
// one to find. The reference returned stays valid until the next seeding or the end of the
// backend.
SandboxBackend& SandboxBackend::seed(FakeBackend& backend, Options options)
{
    delete of(backend);
    auto* sandbox = new SandboxBackend(backend, std::move(options));
    sandbox->installAccounts();
    sandbox->installCatalogue();
    sandbox->installConnectionRecords();
    sandbox->_payments->setPaidAfter(sandbox->_options.paidAfter);
    sandbox->_payments->install();
    sandbox->_uploads->install(backend);
    SandboxUpdates::install(backend);
    return *sandbox;
}

// Null for a backend that has not been seeded; seed() can pass that straight to delete.
SandboxBackend* SandboxBackend::of(FakeBackend& backend)
{
    return backend.findChild<SandboxBackend*>(QString(), Qt::FindDirectChildrenOnly);
}

// Needs only the backend and the shared accounts, nothing of a sandbox object. If no sandbox has
// filled the list yet, each token is unknown and the answer is 401.
void SandboxBackend::answerAccountGroups(FakeBackend& backend)
{
    backend.setHandler(FakeBackend::admin("/api/user_groups/check"),
                       forAccount([](Account& account, const FakeBackend::Request&) { return ok(groupAnswer(account)); }));
}

// Paths whose answer depends on the account or the body get a handler, which runs at each request;
// the rest get an answer built once, here. Login, registration and the password reset stand
// outside forAccount because their caller has no token yet.
void SandboxBackend::installAccounts()
{
    FakeBackend& b = _backend;
    b.setHandler(FakeBackend::admin("/api/login"), login);
    b.setHandler(FakeBackend::admin("/api/register"), registration);
    b.setAnswer(FakeBackend::admin("/api/logout"), FakeBackend::Answer::json({{"success", true}, {"message", "Logged out"}}));
    b.setHandler(FakeBackend::admin("/user_api/forgot-password"), [this](const FakeBackend::Request& request) {
        // Only well-formed addresses reach _passwordResets, trimmed, in the order asked and with
        // repeats kept.
        const QString email = field(request.json(), "email").trimmed();
        if (!isEmailAddress(email))
            return refused(422, QStringLiteral("Please enter a valid email address"));
        // The same answer whether or not the address has an account, so that nobody can
        // find out which addresses have one.
        _passwordResets << email;
        return ok({{"success", true}, {"message", "If this email is registered, a password reset link has been sent to it"}});
    });
    b.setHandler(FakeBackend::admin("/user/change-password"), forAccount(changePassword));
    b.setHandler(FakeBackend::admin("/api/user/profile"), forAccount([](Account& account, const FakeBackend::Request&) {
        return ok({{"success", true}, {"data", userOf(account).toJson()}});
    }));
    // The expiry is given twice, as milliseconds since the epoch and as ISO text. For a free
    // account these are 0 and null.
    b.setHandler(FakeBackend::admin("/api/user/subscription"), forAccount([](Account& account, const FakeBackend::Request&) {
        return ok({{"success", true},
                   {"data",
                    {{"plan", account.premium ? "premium" : "free"},
                     {"is_active", account.premium},
                     {"expiryDate", account.premium ? premiumExpiry().millisecondsSinceEpoch() : 0},
                     {"expires_at", account.premium ? Json(text(premiumExpiry().toIsoString())) : Json()},
                     {"user_group", account.premium ? "premium" : "free"}}}});
    }));
    b.setHandler(FakeBackend::admin("/api/user/get_time"), forAccount([](Account& account, const FakeBackend::Request&) {
        const User user = userOf(account);
        return ok({{"success", true},
                   {"free_time_remaining", user.freeTimeRemaining},
                   {"daily_time_used", account.premium ? 0 : dailySecondsUsed(account)},
                   {"monthly_data_used", 0}});
    }));
    b.setHandler(FakeBackend::admin("/api/user/sync_time"), forAccount([](Account& account, const FakeBackend::Request& request) {
        const Json body = request.json();
        // The client counts the free time down while connected; the backend keeps its count.
        if (!account.premium && body.is_object() && body.contains("free_time_remaining")
            && body["free_time_remaining"].is_number_integer()) {
            // The report replaces the count, so sending it twice does no harm. With 2400 granted,
            // a report of 2100 means 300 used; 5000 would give -2600 and is held at 0; -10 would
            // give 2410 and is held at 2400.
            const qint64 granted = freeSecondsGranted(account);
            account.freeSecondsUsed = qBound<qint64>(0, granted - body["free_time_remaining"].get<qint64>(), granted);
        }
        // A premium account, or a body without a whole number of seconds, gets this same success,
        // and its count stays as it was.
        return ok({{"success", true}, {"message", "Time synced"}});
    }));
    // Sends the request body back as text under "recorded", so the caller can see what arrived; no
    // account is changed.
    b.setHandler(FakeBackend::admin("/user_group_api/update_usage"), forAccount([](Account&, const FakeBackend::Request& request) {
        return ok({{"success", true}, {"message", "Usage recorded"}, {"data", {{"recorded", text(QString::fromUtf8(request.body))}}}});
    }));
    b.setHandler(FakeBackend::admin("/api/user/checkin"),
                 forAccount([](Account& account, const FakeBackend::Request&) { return ok(checkinAnswer(account)); }));
    b.setHandler(FakeBackend::admin("/user/usage_stats"),
                 forAccount([](Account& account, const FakeBackend::Request&) { return ok(usageAnswer(account)); }));
    answerAccountGroups(b);
    // A fixed list, the same for any caller with or without a token. A removal below is
    // acknowledged but does not shorten it.
    b.setAnswer(FakeBackend::admin("/api/user/devices"), FakeBackend::Answer::json({{"success", true}, {"data", devices()}}));
    // Scripted for POST alone; this call gives no answer to other methods on the path.
    b.setAnswer("POST", FakeBackend::admin("/api/user/devices/remove"),
                FakeBackend::Answer::json({{"success", true}, {"message", "Device removed"}}));
    // The figures must fit together: current_devices has to match the three entries of devices(),
    // and 3 of 5 agrees with can_connect being true.
    b.setAnswer(FakeBackend::admin("/user_api/device_limit"),
                FakeBackend::Answer::json({{"success", true},
                                           {"message", "Device can connect"},
                                           {"can_connect", true},
                                           {"device_id", "sandbox-device"},
                                           {"current_devices", 3},
                                           {"max_devices", 5},
                                           {"connected_devices", deviceLimitEntries()}}));
}

// None of these answers looks at a token, so they serve a client that has not signed in as well.
void SandboxBackend::installCatalogue()
{
    FakeBackend& b = _backend;
    b.setAnswer(FakeBackend::admin("/api/health"), FakeBackend::Answer::json({{"status", "ok"}}));
    answerServerList();
    b.setAnswer(FakeBackend::admin("/api/subscription/plans"), FakeBackend::Answer::json({{"success", true}, {"data", SandboxPayments::plans()}}));
    b.setAnswer(FakeBackend::admin("/api/news"),
                FakeBackend::Answer::json({{"success", true},
                                           {"data", Json::array({{{"id", 1}, {"title", "Welcome to Quorvia"}, {"content", "Sandbox news"},
                                                                         {"created_at", "2024-05-01 09:30:00"}}})}}));
    b.setHandler(FakeBackend::admin("/faq_api/list"), faqs);
    b.setAnswer(FakeBackend::admin("/voucher_api/available"),
                FakeBackend::Answer::json({{"success", true}, {"data", SandboxVouchers::availableList()}}));
    b.setHandler(FakeBackend::admin("/voucher_api/validate"), [](const FakeBackend::Request& request) {
        const Json body = request.json();
        // Checked before the ordinary validation, so that this one code, in any case and with
        // spaces around it, yields a 502 with an HTML page. It lets the client meet an error whose
        // body is not JSON.
        if (field(body, "code").trimmed().compare(QLatin1String(SandboxVouchers::gatewayErrorCode), Qt::CaseInsensitive) == 0)
            return FakeBackend::Answer::html(502, SandboxVouchers::gatewayErrorPage());
        return ok(SandboxVouchers::validationAnswer(body));
    });
}

void SandboxBackend::answerServerList(bool premiumOnly)
{
    // Built afresh from the options on each call, so filtering once loses nothing for a later
    // call. With premiumOnly, servers 2 and 3 remain, in their order and with their own ports.
    Json list = servers(_options.serverHost, _options.serverPorts);
    if (premiumOnly)
        list.erase(std::remove_if(list.begin(), list.end(), [](const Json& server) { return !server.at("is_premium").get<bool>(); }),
                   list.end());
    _backend.setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json({{"success", true}, {"data", list}}));
}

// These calls need a valid token and otherwise answer 401, but they keep no record of which
// connections are open.
void SandboxBackend::installConnectionRecords()
{
    // The counter belongs to the sandbox and is raised before use, so successive connections get
    // different ids whichever account makes them.
    _backend.setHandler(FakeBackend::admin("/api/connection/connect"), forAccount([this](Account&, const FakeBackend::Request&) {
        return ok({{"success", true}, {"message", "Connection recorded"}, {"connection_id", "conn-" + std::to_string(++_connections)}});
    }));
    // The connection id is not looked at, so a disconnect succeeds even without a connect before
    // it.
    _backend.setHandler(FakeBackend::admin("/api/connection/disconnect"), forAccount([](Account&, const FakeBackend::Request&) {
        return ok({{"success", true}, {"message", "Disconnection recorded"}});
    }));
    _backend.setHandler(FakeBackend::admin("/api/connection/heartbeat"),
                        forAccount([](Account&, const FakeBackend::Request&) { return ok({{"success", true}}); }));
}
