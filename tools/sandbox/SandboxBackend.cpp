/*
 * Fills a FakeBackend with the answers of the service the client talks to: account, servers,
 * plans, vouchers, payments, news, questions and updates. seed is the entry point and registers
 * one answer per path. Most are fixed JSON built at that moment, so a request changes nothing in
 * them; login, the questions and the order status are handlers, because their answer depends on
 * the request or on earlier ones. The data is linked by ids, ports and prices across the helpers,
 * so a change in one often needs the same change in another.
 */
#include "SandboxBackend.h"

#include "SandboxNetwork.h"

#include "base/Json.h"
#include "models/User.h"
#include "support/backend/FakeBackend.h"

namespace {

// Login and profile both use this user, so the client sees the same account before and after it
// reloads the profile.
User demoUser()
{
    User user;
    user.id = "1001";
    user.email = SandboxBackend::demoEmail;
    user.name = "Demo User";
    user.subscriptionPlan = "premium";
    user.userGroup = "premium";
    // The same id as the current entry in devices(), which makes this installation one of the
    // account's known devices.
    user.deviceIds = {"sandbox-device"};
    return user;
}

Json server(const char* id, const char* name, const char* nameCn, const char* country, const char* code,
            const char* city, const char* type, bool premium, quint16 port)
{
    // The fields that both protocols share. The host is the same for all servers, so the port is
    // what tells them apart.
    Json json{{"id", id},           {"name", name},         {"name_cn", nameCn},  {"country", country},
              {"country_code", code}, {"city", city},       {"host", SandboxNetwork::serverHost}, {"port", port},
              {"vpn_type", type},   {"is_premium", premium}, {"is_active", true},  {"load", 35},
              {"max_connections", 500}};
    // Compared as std::string, because == on two char pointers would compare addresses. Any type
    // other than "vless" takes the hysteria2 branch, so a third protocol needs a branch of its
    // own.
    if (std::string(type) == "vless") {
        json["vless_uuid"] = "00000000-0000-4000-8000-000000000001";
        json["vless_sni"] = "www.microsoft.com";
        json["vless_public_key"] = "sandbox-public-key";
        json["vless_short_id"] = "0123abcd";
        json["vless_transport"] = "tcp";
    } else {
        json["hysteria2_password"] = "sandbox-hysteria";
        // The same port as the general one: a hysteria2 server has a single listener here.
        json["hysteria2_port"] = port;
        json["hysteria2_sni"] = "www.bing.com";
    }
    return json;
}

// Each server on the port of its own listener (SandboxNetwork), so that it answers a ping.
Json servers(const QList<quint16>& ports)
{
    // A list that is too short gives port 0 instead of reading past its end: with three ports,
    // servers 4 and 5 get 0 and still appear in the list.
    const auto portOf = [&ports](int index) { return index < ports.size() ? ports.at(index) : quint16(0); };
    // The position in the list picks the port, so the order must match the listeners. Both
    // protocols appear with a free and a premium server, so each combination can be tried.
    return Json::array({
        server("1", "Tokyo 1", "东京 1", "Japan", "JP", "Tokyo", "vless", false, portOf(0)),
        server("2", "Singapore 1", "新加坡 1", "Singapore", "SG", "Singapore", "vless", true, portOf(1)),
        server("3", "Los Angeles 1", "洛杉矶 1", "United States", "US", "Los Angeles", "hysteria2", true, portOf(2)),
        server("4", "Frankfurt 1", "法兰克福 1", "Germany", "DE", "Frankfurt", "hysteria2", false, portOf(3)),
        server("5", "Hong Kong 1", "香港 1", "Hong Kong", "HK", "Hong Kong", "vless", false, portOf(4)),
    });
}

FakeBackend::Answer login(const FakeBackend::Request& request)
{
    const Json body = request.json();
    // is_object comes first, since value() throws on JSON that is not an object, such as an empty
    // or broken body. A missing field counts as empty text and does not match.
    const bool matches = body.is_object() && body.value("email", "") == SandboxBackend::demoEmail &&
                         body.value("password", "") == SandboxBackend::demoPassword;
    if (!matches)
        return FakeBackend::Answer::json({{"success", false}, {"message", "Invalid email or password"}}, 401);
    // Token and user come together, so the client has the account at once and need not ask for the
    // profile first.
    return FakeBackend::Answer::json(
        {{"success", true}, {"data", {{"token", SandboxBackend::demoToken}, {"user", demoUser().toJson()}}}});
}

// The help tab's questions in the language the client asks for.
FakeBackend::Answer faqs(const FakeBackend::Request& request)
{
    // English is the default. The value must be exactly "zh": lang=zh-CN still gets the English
    // list, and with several lang items one "zh" is enough.
    bool chinese = false;
    for (const auto& [name, value] : request.queryItems())
        chinese = chinese || (name == "lang" && value == "zh");
    const Json english = Json::array(
        {{{"question", "How do I connect?"}, {"answer", "Pick a server on the Servers tab and press Connect on Home."}},
         {{"question", "Why is my speed limited?"}, {"answer", "Free accounts run at a reduced speed; premium plans are uncapped."}},
         {{"question", "How do I send a diagnostic log?"}, {"answer", "Press Upload Diagnostic Log below; support sees it at once."}}});
    // The same three questions in the same order as the English list; keep the two in step when
    // adding one.
    const Json chineseList = Json::array(
        {{{"question", "如何连接？"}, {"answer", "在服务器页选择服务器，然后在首页点击连接。"}},
         {{"question", "为什么速度受限？"}, {"answer", "免费账户以较低速度运行；高级套餐不限速。"}},
         {{"question", "如何发送诊断日志？"}, {"answer", "点击下方的上传诊断日志，客服会立即收到。"}}});
    return FakeBackend::Answer::json({{"success", true}, {"data", chinese ? chineseList : english}});
}

// Enough of each plan for the plan cards: type, duration, description and both feature lists.
Json plans()
{
    // The order matters as well as the ids: code that picks a plan by position counts from 0, so
    // position 2 is id 3. Premium Yearly leaves out the description and the Chinese features, so a
    // card without them is shown too. The prices are used in expected amounts elsewhere, such as
    // 99 less 10 for the USDT card's 89.00.
    return Json::array(
        {{{"id", 1}, {"name", "Basic"}, {"name_cn", "基础版"}, {"type", "basic"}, {"price", 4.99}, {"duration", 30},
          {"description", "Unlimited time on the free servers"},
          {"features", Json::array({"Unlimited daily time", "Free servers"})},
          {"features_cn", Json::array({"每日不限时", "免费服务器"})}},
         {{"id", 2}, {"name", "Premium"}, {"name_cn", "高级版"}, {"type", "premium"}, {"price", 9.99}, {"duration", 30},
          {"description", "Every server at full speed"},
          {"features", Json::array({"All premium servers", "No speed limit", "Up to 5 devices"})},
          {"features_cn", Json::array({"全部付费服务器", "不限速", "最多 5 台设备"})}},
         {{"id", 3}, {"name", "Premium Yearly"}, {"name_cn", "高级版（年付）"}, {"type", "premium"}, {"price", 99}, {"duration", 365},
          {"features", Json::array({"Everything in Premium", "Two months free"})}}});
}

// The order channel pays every second status check, so that a purchase shows its waiting and
// its paid state in turn.
FakeBackend::Answer sandboxOrderQuery(const FakeBackend::Request&)
{
    // Counts for the whole process and not per order. Query 1 answers unpaid, query 2 paid, query
    // 3 unpaid again, so an order's first answer depends on how many queries came before it.
    static int queries = 0;
    ++queries;
    // Only "paid" alternates; "status" stays "pending" even in the paid answer, so the end of the
    // wait has to be read from "paid".
    return FakeBackend::Answer::json({{"success", true}, {"data", {{"paid", queries % 2 == 0}, {"status", "pending"}}}});
}

void seedPayments(FakeBackend& backend)
{
    // The figures are those of the monthly Premium plan: 9.99 less 2.00 leaves 7.99. The order
    // below repeats the price and the discount, so change them together.
    backend.setAnswer(FakeBackend::admin("/voucher_api/validate"),
                      FakeBackend::Answer::json({{"success", true}, {"valid", true}, {"discount_amount", 2.0}, {"final_amount", 7.99}}));
    // Each order gets the same number, which also ends the payment address; a new number has to be
    // changed in both places.
    backend.setAnswer(FakeBackend::admin("/tarvo_api/create_order"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"data",
                                                  {{"out_trade_no", "QV202612160001"},
                                                   {"pay_url", "https://pay.example.com/order/QV202612160001"},
                                                   {"qr_code", "weixin://wxpay/bizpayurl?pr=sandbox0001"},
                                                   {"amount_cny", 57.53},
                                                   {"test_mode", true},
                                                   {"original_amount", 9.99},
                                                   {"discount_amount", 2.0}}}}));
    // A handler and not a fixed answer, because the reply must change from one query to the next.
    backend.setHandler(FakeBackend::admin("/tarvo_api/query_order"), sandboxOrderQuery);
    backend.setAnswer(FakeBackend::admin("/payment_api/get_usdt_settings"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"data", {{"wallet_address", "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE"}, {"network", "TRC20"}}}}));
    // Accepts whatever is sent. What a receipt claimed is read from the backend's recorded
    // requests, not from this answer.
    backend.setAnswer(FakeBackend::admin("/payment_api/submit_receipt"),
                      FakeBackend::Answer::json({{"success", true}, {"message", "Receipt received"}}));
}

// The demo account's devices: this one, a phone seen lately and a tablet without a last use.
Json devices()
{
    // The tablet has no last_seen key at all, which is a different case from an empty text. Only
    // the first entry is marked current, and its id must stay the one in demoUser.
    return Json::array({
        {{"id", "sandbox-device"}, {"name", "Sandbox PC"}, {"device_type", "desktop"}, {"is_current", true},
         {"last_seen", "2024-05-01 09:30"}},
        {{"id", "phone-1"}, {"name", "Pixel 8"}, {"device_type", "android"}, {"is_current", false},
         {"last_seen", "2024-04-28 18:02"}},
        {{"id", "tablet-1"}, {"name", "iPad Air"}, {"device_type", "ipad"}, {"is_current", false}},
    });
}

// One voucher in each state and of each kind of value.
Json vouchers()
{
    // v1 is open with an end far ahead, v2 is open with no end, v3 is already redeemed and v4 has
    // expired. The values 12.7 and 9.6 are deliberately not whole: 12.7 cut down gives the 12 of
    // its description, and 9.6 rounded gives its ten. FREE_TRIAL is in capitals, unlike the other
    // types, so reading it must allow for that.
    return Json::array({
        {{"id", "v1"}, {"code", "WELCOME12"}, {"description", "12% off your first plan"}, {"type", "percentage"},
         {"value", 12.7}, {"expires_at", "2999-12-31T00:00:00"}},
        {{"id", "v2"}, {"code", "SAVE10"}, {"description", "Ten dollars off any yearly plan"}, {"type", "fixed_amount"},
         {"value", 9.6}},
        {{"id", "v3"}, {"code", "TRIAL30"}, {"description", "Thirty days of premium"}, {"type", "FREE_TRIAL"}, {"value", 30},
         {"redeemed_at", "2024-04-02T10:00:00"}},
        {{"id", "v4"}, {"code", "SPRING2020"}, {"description", "Spring sale"}, {"type", "percentage"}, {"value", 20},
         {"expires_at", "2020-05-31T00:00:00"}},
    });
}

} // namespace

// Separate from seed, which calls it too, so that the premium answer can be set on a backend by
// itself.
void SandboxBackend::answerPremiumGroup(FakeBackend& backend)
{
    backend.setAnswer(FakeBackend::admin("/api/user_groups/check"),
                      FakeBackend::Answer::json({{"success", true}, {"data", {{"user_group", "premium"}, {"is_premium", true}}}}));
}

void SandboxBackend::seed(FakeBackend& backend, const QList<quint16>& serverPorts)
{
    // Built once here and copied into the profile answer, while login builds the user anew for
    // each request; both come from demoUser.
    const Json user = demoUser().toJson();
    backend.setHandler(FakeBackend::admin("/api/login"), login);
    backend.setAnswer(FakeBackend::admin("/api/logout"), FakeBackend::Answer::json({{"success", true}}));
    backend.setAnswer(FakeBackend::admin("/api/user/profile"), FakeBackend::Answer::json({{"data", user}}));
    // Agrees with the premium plan and group of the demo user and with the group check, so the
    // client finds the same standing wherever it asks.
    backend.setAnswer(FakeBackend::admin("/api/user/subscription"),
                      FakeBackend::Answer::json({{"success", true}, {"data", {{"plan", "premium"}, {"is_active", true}}}}));
    backend.setAnswer(FakeBackend::admin("/api/user/get_time"),
                      FakeBackend::Answer::json({{"success", true}, {"data", {{"remaining_time", 86400}}}}));
    backend.setAnswer(FakeBackend::admin("/api/user/devices"), FakeBackend::Answer::json({{"success", true}, {"data", devices()}}));
    // Registered for POST and answered with success, but the list above is fixed: a removed device
    // is back when the list is loaded again.
    backend.setAnswer("POST", FakeBackend::admin("/api/user/devices/remove"),
                      FakeBackend::Answer::json({{"success", true}, {"message", "Device removed"}}));
    backend.setAnswer(FakeBackend::admin("/voucher_api/available"), FakeBackend::Answer::json({{"success", true}, {"data", vouchers()}}));
    // The ports are put into the answer now, so the listeners must be running before seed is
    // called.
    backend.setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json({{"data", servers(serverPorts)}}));
    backend.setAnswer(FakeBackend::admin("/api/subscription/plans"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"data", plans()}}));
    backend.setAnswer(FakeBackend::admin("/api/news"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"data", Json::array({{{"id", 1}, {"title", "Welcome to Quorvia"}, {"content", "Sandbox news"}}})}}));
    // A handler, because the language comes with each request.
    backend.setHandler(FakeBackend::admin("/faq_api/list"), faqs);
    seedPayments(backend);
    answerPremiumGroup(backend);
    // 1.0.200 is newer than 1.0.152, so a check finds an update, and force_update leaves the
    // choice to the user. The download address is built from the first origin at this moment, so
    // the backend must already have its origins when seed runs.
    backend.setAnswer(FakeBackend::admin("/api/app-update/check"),
                      FakeBackend::Answer::json({{"success", true},
                                                 {"current_version", "1.0.152"},
                                                 {"latest_version", "1.0.200"},
                                                 {"update_available", true},
                                                 {"force_update", false},
                                                 {"update_url", JsonUtil::toStd(backend.origin(0) + "/downloads/Quorvia_1.0.200_setup.exe")},
                                                 {"changelog", "Faster connects\nSmarter server choice"},
                                                 {"release_date", "2024-05-01"},
                                                 {"file_size", "52 MB"}}));
}
