// Benchmarks of the loopback relay and the HTTP-to-SOCKS proxy. Each run starts what it needs
// on 127.0.0.1, runs bounded transfers, stops everything and prints one table. Never a test.
//
//   bench_relay throughput   relay pass-through beside a socat hop and the chain without a hop
//   bench_relay shaping      steady-state rate against the set rate
//   bench_relay http         HTTP-to-SOCKS beside privoxy and tinyproxy

#include "BenchHosts.h"
#include "BenchNet.h"
#include "BenchPeers.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/socket.h>

using namespace BenchNet;
using namespace std::chrono;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

double seconds(Clock::duration d)
{
    return duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool require(const std::unique_ptr<BenchPeer>& peer)
{
    if (peer->isRunning())
        return true;
    std::printf("  (skipped: %s)\n", qPrintable(peer->problem()));
    return false;
}

// Streams that each fetch `bytes` from the raw origin through a SOCKS5 server at `port`;
// MB/s over the whole transfer, or 0 when a stream failed.
double socksDownload(uint16_t port, uint16_t origin, int streams, uint64_t bytes)
{
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < streams; ++i) {
        threads.emplace_back([&] {
            const int fd = connectLoopback(port);
            unsigned char count[8];
            for (int b = 0; b < 8; ++b)
                count[b] = uint8_t(bytes >> (56 - 8 * b));
            if (fd < 0 || !socks5Connect(fd, origin) || !sendAll(fd, count, 8) || drain(fd) != bytes)
                failed = true;
            closeSocket(fd);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = seconds(Clock::now() - start);
    return failed ? 0 : double(bytes) * streams / 1e6 / elapsed;
}

// ------------------------------------------------------------------ relay pass-through

void throughputBench(const std::vector<int>& streamCounts)
{
    std::printf("\nRelay pass-through: client -> hop -> microsocks -> loopback origin (download)\n");
    Origin origin(Origin::Mode::raw);
    const uint16_t socksPort = freePort();
    auto socks = BenchPeer::microsocks(socksPort);
    if (!require(socks))
        return;
    const uint16_t socatPort = freePort();
    auto socat = BenchPeer::socatForward(socatPort, socksPort);
    const bool haveSocat = require(socat);
    // The relay as it was (everything on its one event loop) beside the relay with its workers.
    struct Hop
    {
        std::string name;
        BenchPeer* peer = nullptr;
        uint16_t port = 0;
    };
    std::vector<std::unique_ptr<BenchPeer>> relays;
    std::vector<Hop> hops{{"no hop", nullptr, socksPort}};
    if (haveSocat)
        hops.push_back({"socat", socat.get(), socatPort});
    for (const int workers : {0, -1}) {
        const uint16_t port = freePort();
        QStringList arguments{"--serve-relay", QString::number(port), QString::number(socksPort), "0"};
        if (workers >= 0)
            arguments << QString::number(workers);
        relays.push_back(BenchPeer::self(arguments, port));
        if (!require(relays.back()))
            return;
        hops.push_back({workers == 0 ? "relay, one loop" : "relay, workers", relays.back().get(), port});
    }

    for (const int streams : streamCounts) {
        const uint64_t perStream = streams == 1 ? 1024 * MiB : 128 * MiB;
        const double gigabytes = double(perStream) * streams / 1e9;
        std::printf("\n  %d stream%s (%s):\n", streams, streams == 1 ? "" : "s",
                    streams == 1 ? "1 GiB" : "128 MiB each");
        std::printf("  %-16s %10s %10s %10s %9s %13s %13s %13s\n", "hop", "MB/s", "x socat", "CPU s/GB", "waits %",
                    "tick lag p50", "tick lag p99", "tick lag max");
        std::vector<std::vector<double>> rates(hops.size()), cpu(hops.size()), waits(hops.size()),
            lag50(hops.size()), lag99(hops.size()), lagMax(hops.size());
        // One stream leaves the hop far from its limit, so the chain's own swings weigh more: more
        // rounds, and each hop compared with socat within the same round.
        const int rounds = streams == 1 ? 9 : 5;
        for (int run = 0; run < rounds; ++run) {
            for (size_t h = 0; h < hops.size(); ++h) {
                BenchPeer* peer = hops[h].peer;
                const double cpuBefore = peer ? peer->cpuSeconds() : 0;
                const double waitedBefore = peer ? peer->runQueueSeconds() : 0;
                const auto started = Clock::now();
                rates[h].push_back(socksDownload(hops[h].port, origin.port(), streams, perStream));
                const auto ended = Clock::now();
                if (!peer)
                    continue;
                // socat's children are reaped a moment after their connection ends.
                if (peer == socat.get())
                    std::this_thread::sleep_for(200ms);
                cpu[h].push_back((peer->cpuSeconds() - cpuBefore) / gigabytes);
                // Share of the transfer the main thread was runnable but had no CPU: the machine's load.
                waits[h].push_back((peer->runQueueSeconds() - waitedBefore) / seconds(ended - started) * 100);
                const BenchPeer::TickLag lag = peer->tickLag(started, ended);
                lag50[h].push_back(lag.median);
                lag99[h].push_back(lag.p99);
                lagMax[h].push_back(lag.max);
            }
        }
        for (size_t h = 0; h < hops.size(); ++h) {
            const bool ours = hops[h].name.rfind("relay", 0) == 0;
            std::vector<double> againstSocat;
            for (int run = 0; haveSocat && run < rounds; ++run)
                againstSocat.push_back(rates[1][size_t(run)] > 0 ? rates[h][size_t(run)] / rates[1][size_t(run)] : 0.0);
            std::printf("  %-16s %10.0f %10.2f ", hops[h].name.c_str(), median(rates[h]), median(againstSocat));
            if (hops[h].peer)
                std::printf("%10.3f %9.0f ", median(cpu[h]), median(waits[h]));
            else
                std::printf("%10s %9s ", "-", "-");
            if (ours)
                std::printf("%10.2f ms %10.2f ms %10.2f ms\n", median(lag50[h]), median(lag99[h]), median(lagMax[h]));
            else
                std::printf("%13s %13s %13s\n", "-", "-", "-");
        }
    }
    std::printf("\n  (median of 9 rounds at 1 stream, of 5 at more, the hops taking turns in each; x socat: the median\n"
                "   of each round's ratio to socat; tick lag: how late a 16 ms timer on the relay's main thread came\n"
                "   during the transfer; targets: relay, workers >= 1.1x socat at 16 streams and >= 1.0x at 1 stream)\n");
}

// ------------------------------------------------------------------ shaping accuracy

void shapingBench()
{
    std::printf("\nShaping accuracy: steady-state download rate through the shaped relay (bucket burst excluded)\n");
    Origin origin(Origin::Mode::raw);
    const uint16_t socksPort = freePort();
    auto socks = BenchPeer::microsocks(socksPort);
    if (!require(socks))
        return;
    std::printf("  %-12s %-8s %14s %14s %10s %8s\n", "rate", "streams", "set B/s", "measured B/s", "error %", "window");
    for (const int kbps : {64, 8000, 40000}) {
        for (const int streams : {1, 8}) {
            // A relay of its own per row, so its buckets start full and nothing else is shaped.
            const uint16_t relayPort = freePort();
            auto relay = BenchPeer::self(
                {"--serve-relay", QString::number(relayPort), QString::number(socksPort), QString::number(kbps)},
                relayPort);
            if (!require(relay))
                return;
            const double from = 2.0;
            const auto window = 20.0;
            std::atomic<uint64_t> received{0};
            std::vector<int> sockets(size_t(streams), -1);
            std::vector<std::thread> threads;
            for (int i = 0; i < streams; ++i) {
                sockets[size_t(i)] = connectLoopback(relayPort);
                threads.emplace_back([&, fd = sockets[size_t(i)]] {
                    const unsigned char endless[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
                    if (fd >= 0 && socks5Connect(fd, origin.port()) && sendAll(fd, endless, 8))
                        drain(fd, &received);
                });
            }
            const auto start = Clock::now();
            std::this_thread::sleep_until(start + duration<double>(from));
            const uint64_t atStart = received.load();
            const auto measuredFrom = Clock::now();
            std::this_thread::sleep_until(measuredFrom + duration<double>(window));
            const uint64_t atEnd = received.load();
            const double elapsed = seconds(Clock::now() - measuredFrom);
            for (int fd : sockets)
                ::shutdown(fd, SHUT_RDWR);
            for (std::thread& thread : threads)
                thread.join();
            for (int fd : sockets)
                closeSocket(fd);
            const double set = kbps * 125.0;
            const double measured = double(atEnd - atStart) / elapsed;
            std::printf("  %-12s %-8d %14.0f %14.0f %+10.2f %7.0fs\n", (std::to_string(kbps) + " kbit/s").c_str(),
                        streams, set, measured, (measured - set) / set * 100, window);
        }
    }
    std::printf("  (the first 2 s hold the full bucket of 0.75 s and are left out; target within +-2 %%)\n");
}

// ------------------------------------------------------------------ HTTP-to-SOCKS

double smallGetsPerSecond(uint16_t proxy, uint16_t origin, int clients, double runSeconds)
{
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<bool> stop{false};
    const std::string request = "GET http://127.0.0.1:" + std::to_string(origin) +
                                "/bytes/100 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin) +
                                "\r\nConnection: close\r\n\r\n";
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                const int fd = connectLoopback(proxy);
                if (fd >= 0 && sendAll(fd, request.data(), request.size()) && drain(fd) > 100)
                    ++done;
                else
                    ++failures;
                closeSocket(fd);
            }
        });
    }
    std::this_thread::sleep_for(duration<double>(runSeconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = seconds(Clock::now() - start);
    return failures > done / 100 ? 0 : double(done) / elapsed;
}

double largeDownload(uint16_t proxy, uint16_t origin, bool tunnel, uint64_t bytes)
{
    const int fd = connectLoopback(proxy);
    if (fd < 0)
        return 0;
    const std::string host = "127.0.0.1:" + std::to_string(origin);
    const std::string path = "/bytes/" + std::to_string(bytes);
    const auto start = Clock::now();
    std::string request;
    if (tunnel) {
        const std::string connect = "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        std::string head;
        if (!sendAll(fd, connect.data(), connect.size()) || !readHead(fd, head) || head.find(" 200 ") == std::string::npos) {
            closeSocket(fd);
            return 0;
        }
        request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    } else {
        request = "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    }
    const uint64_t got = sendAll(fd, request.data(), request.size()) ? drain(fd) : 0;
    closeSocket(fd);
    const double elapsed = seconds(Clock::now() - start);
    return got < bytes ? 0 : double(bytes) / 1e6 / elapsed;
}

void httpBench()
{
    std::printf("\nHTTP-to-SOCKS: client -> HTTP proxy -> microsocks -> loopback HTTP origin\n");
    Origin origin(Origin::Mode::http);
    const uint16_t socksPort = freePort();
    auto socks = BenchPeer::microsocks(socksPort);
    if (!require(socks))
        return;
    struct Proxy
    {
        std::string name;
        std::unique_ptr<BenchPeer> peer;
        uint16_t port = 0;
        std::vector<double> requests, connects, gets, cpu, waits;
    };
    std::vector<Proxy> proxies;
    const auto add = [&](const std::string& name, uint16_t port, std::unique_ptr<BenchPeer> peer) {
        if (require(peer))
            proxies.push_back({name, std::move(peer), port});
    };
    const uint16_t ours = freePort();
    add("HttpToSocksProxy", ours, BenchPeer::self({"--serve-http", QString::number(ours), QString::number(socksPort)}, ours));
    const uint16_t oneLoop = freePort();
    add("ours, one loop", oneLoop,
        BenchPeer::self({"--serve-http", QString::number(oneLoop), QString::number(socksPort), "0"}, oneLoop));
    const uint16_t privoxyPort = freePort();
    add("privoxy", privoxyPort, BenchPeer::privoxy(privoxyPort, socksPort));
    const uint16_t tinyproxyPort = freePort();
    add("tinyproxy", tinyproxyPort, BenchPeer::tinyproxy(tinyproxyPort, socksPort));

    // Round by round, each proxy in turn, so that a change in the machine's load falls on all.
    constexpr int rounds = 5;
    constexpr double getSeconds = 3.0;
    for (int round = 0; round < rounds; ++round) {
        for (Proxy& proxy : proxies) {
            const double cpuBefore = proxy.peer->cpuSeconds();
            const double waitedBefore = proxy.peer->runQueueSeconds();
            const double rate = smallGetsPerSecond(proxy.port, origin.port(), 8, getSeconds);
            proxy.requests.push_back(rate);
            // Over all of the proxy's threads; the run-queue wait is the one of its main thread.
            proxy.cpu.push_back(rate > 0 ? (proxy.peer->cpuSeconds() - cpuBefore) * 1000 / (rate * getSeconds) : 0);
            proxy.waits.push_back((proxy.peer->runQueueSeconds() - waitedBefore) / getSeconds * 100);
        }
        for (Proxy& proxy : proxies) {
            proxy.connects.push_back(largeDownload(proxy.port, origin.port(), true, 512 * MiB));
            proxy.gets.push_back(largeDownload(proxy.port, origin.port(), false, 512 * MiB));
        }
    }

    std::printf("  %-18s %14s %14s %12s %14s %12s\n", "proxy", "small GETs/s", "CONNECT MB/s", "GET MB/s",
                "CPU ms/GET", "waits %");
    for (const Proxy& proxy : proxies)
        std::printf("  %-18s %14.0f %14.0f %12.0f %14.3f %12.0f\n", proxy.name.c_str(), median(proxy.requests),
                    median(proxy.connects), median(proxy.gets), median(proxy.cpu), median(proxy.waits));
    if (!proxies.empty() && proxies.front().name == "HttpToSocksProxy") {
        const Proxy& first = proxies.front();
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        for (size_t i = 1; i < proxies.size(); ++i) {
            std::printf("  %-18s %14.2f %14.2f %12.2f\n", ("ours/" + proxies[i].name).c_str(),
                        ratio(median(first.requests), median(proxies[i].requests)),
                        ratio(median(first.connects), median(proxies[i].connects)),
                        ratio(median(first.gets), median(proxies[i].gets)));
        }
    }
    std::printf("  (median of %d rounds, the proxies taking turns in each; small GETs: 8 clients for 3 s, one\n"
                "   request per connection, 100-byte body; downloads: 512 MiB, one stream; target ours/privoxy >= 1.0)\n",
                rounds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == "--serve-relay")
        return BenchHosts::serveRelay(arguments);
    if (mode == "--serve-http")
        return BenchHosts::serveHttp(arguments);
    const std::vector<std::pair<QString, std::function<void()>>> benches{
        {"throughput", [&arguments] {
             // Stream counts after the mode, 1 and 16 when none are given.
             std::vector<int> counts;
             for (const QString& count : arguments.mid(1))
                 counts.push_back(std::max(1, count.toInt()));
             throughputBench(counts.empty() ? std::vector<int>{1, 16} : counts);
         }},
        {"shaping", shapingBench},
        {"http", httpBench}};
    bool ran = false;
    for (const auto& [name, bench] : benches) {
        if (mode == name || mode == "all") {
            bench();
            ran = true;
        }
    }
    if (!ran) {
        std::fprintf(stderr, "usage: %s throughput|shaping|http|all\n", argv[0]);
        return 2;
    }
    return 0;
}
