// Parse time per MB of the client's JSON reader (JsonUtil::parse: insertion-ordered hash map,
// depth-limited tree builder) against the plain nlohmann::ordered_json, on the shapes that
// matter: objects with very many keys, deep but legal nesting, and a typical server list.
//
//   bench_json_parse            every case, the peer included (its wide objects take minutes)
//   bench_json_parse --quick    the peer skips the wide objects

#include "base/Json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case
{
    std::string name;
    std::string text;
    bool slowForPeer = false;
};

std::string wideObject(int keys)
{
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
        text += (i ? ",\"key_" : "\"key_") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

// Many chains of nested objects, each 500 levels deep (the limit is 512).
std::string deepObjects(int chains)
{
    std::string chain;
    for (int level = 0; level < 500; ++level)
        chain += "{\"level\":" + std::to_string(level) + ",\"next\":";
    chain += "null";
    chain += std::string(500, '}');
    std::string text = "[";
    for (int i = 0; i < chains; ++i)
        text += (i ? "," : "") + chain;
    return text + "]";
}

// The shape of the servers answer: {"success": true, "data": [ {server}, ... ]}.
std::string serverList(int servers)
{
    std::string text = "{\"success\":true,\"data\":[";
    for (int i = 0; i < servers; ++i) {
        const std::string n = std::to_string(i);
        text += std::string(i ? "," : "") + "{\"id\":" + n + ",\"name\":\"Server " + n +
                "\",\"name_cn\":\"服务器 " + n + "\",\"location\":\"Tokyo, Japan\",\"country_code\":\"JP\","
                "\"city\":\"Tokyo\",\"country\":\"Japan\",\"host\":\"203.0.113." + std::to_string(i % 250) +
                "\",\"port\":443,\"protocol\":\"VLESS\",\"is_active\":true,\"is_premium\":" +
                (i % 3 ? "false" : "true") +
                ",\"flag_url\":\"https://cdn.example.com/flags/jp.png\",\"latitude\":35.6762,\"longitude\":139.6503,"
                "\"load\":42.5,\"ping\":0,\"vpn_type\":\"vless\",\"vless_uuid\":\"6f1c0b8e-2d3a-4c5b-9e7f-" +
                std::string(12 - std::min<size_t>(12, n.size()), '0') + n +
                "\",\"vless_public_key\":\"Xk9dQ2JpZ3Zs3T5fR1lYb2V4cGxhbXBsZWtleQ\",\"vless_short_id\":\"a1b2c3d4\","
                "\"vless_sni\":\"www.example.com\",\"vless_flow\":\"xtls-rprx-vision\",\"vless_transport\":\"tcp\","
                "\"active_connections\":17,\"max_connections\":200,\"default_speed_limit\":100,"
                "\"reduced_speed_limit\":10,\"speed_limit_threshold_gb\":50,\"region_online_count\":321,"
                "\"region_total_connections\":4567,\"hysteria2_port\":null,\"hysteria2_password\":null}";
    }
    return text + "]}";
}

// The fastest of repeated runs, repeating until about half a second went by (at least once).
double bestSeconds(const std::function<bool()>& parse)
{
    double best = 1e300;
    const auto start = Clock::now();
    for (int run = 0; run < 50; ++run) {
        const auto before = Clock::now();
        if (!parse()) {
            std::fprintf(stderr, "parse failed\n");
            return -1;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - before).count());
        if (Clock::now() - start > std::chrono::milliseconds(500))
            break;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::vector<Case> cases{
        {"wide object, 100k keys", wideObject(100000), true},
        {"wide object, 200k keys", wideObject(200000), true},
        {"deep objects, 500 levels", deepObjects(40)},
        {"server list, 200 servers", serverList(200)},
        {"server list, 2000 servers", serverList(2000)},
    };

    std::printf("%-28s %9s %14s %14s %10s\n", "case", "MB", "ours ms/MB", "peer ms/MB", "peer/ours");
    for (const Case& c : cases) {
        const double megabytes = double(c.text.size()) / (1024.0 * 1024.0);
        const double ours = bestSeconds([&] { return JsonUtil::parse(std::string_view(c.text)).has_value(); });
        double peer = -1;
        if (!(quick && c.slowForPeer))
            peer = bestSeconds([&] {
                return !nlohmann::ordered_json::parse(c.text, nullptr, /*allow_exceptions=*/false).is_discarded();
            });
        const double oursPerMb = ours * 1000.0 / megabytes;
        if (peer < 0) {
            std::printf("%-28s %9.2f %14.1f %14s %10s\n", c.name.c_str(), megabytes, oursPerMb, "skipped", "-");
        } else {
            const double peerPerMb = peer * 1000.0 / megabytes;
            std::printf("%-28s %9.2f %14.1f %14.1f %10.2f\n", c.name.c_str(), megabytes, oursPerMb, peerPerMb,
                        peer / ours);
        }
        std::fflush(stdout);
    }
    return 0;
}
