// Benchmarks of the loopback relay and the HTTP-to-SOCKS proxy. Each run starts what it needs
// on 127.0.0.1, runs bounded transfers, stops everything and prints one table. Never a test.
//
//   bench_relay throughput   relay pass-through beside a socat hop and the chain without a hop
//   bench_relay shaping      steady-state rate against the set rate
//   bench_relay http         HTTP-to-SOCKS beside privoxy and tinyproxy
//   bench_relay idle         a good client's answer behind 1,000 idle connections
//   bench_relay burst        bursts of 200, 400 and 1,000 good clients at once

#include "BenchHosts.h"
#include "BenchNet.h"
#include "BenchPeers.h"
#include "base/ThreadEventLoops.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <latch>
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

// The smallest, the median and the largest of a list of per-round ratios.
struct Spread
{
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

std::string spreadText(const Spread& s)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", s.min, s.median, s.max);
    return text;
}

// The machine is shared: every table says how loaded it was while it ran.
void printLoad(const char* when)
{
    QFile file(QStringLiteral("/proc/loadavg"));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QList<QByteArray> fields = text.split(' ');
    std::printf("  load average %s: %s %s %s (%d cores)\n", when, fields.value(0).constData(), fields.value(1).constData(),
                fields.value(2).constData(), int(std::thread::hardware_concurrency()));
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
    printLoad("at the start");
    Origin origin(Origin::Mode::raw);
    const uint16_t socksPort = freePort();
    auto socks = BenchPeer::microsocks(socksPort);
    if (!require(socks))
        return;
    // Each relay is compared with the socat that runs as it does: on all cores, or pinned.
    struct Hop
    {
        std::string name;
        BenchPeer* peer = nullptr;
        uint16_t port = 0;
        int baseline = -1; // the hop its ratio is taken against
        bool ours = false;
    };
    std::vector<std::unique_ptr<BenchPeer>> peers;
    std::vector<Hop> hops{{"no hop", nullptr, socksPort}};
    const auto addSocat = [&](const std::string& name, bool pinned) {
        const uint16_t port = freePort();
        peers.push_back(BenchPeer::socatForward(port, socksPort, pinned));
        if (!require(peers.back()))
            return -1;
        hops.push_back({name, peers.back().get(), port});
        return int(hops.size()) - 1;
    };
    const auto addRelay = [&](const std::string& name, int workers, bool pinned, int baseline) {
        const uint16_t port = freePort();
        QStringList arguments{"--serve-relay", QString::number(port), QString::number(socksPort), "0"};
        if (workers >= 0)
            arguments << QString::number(workers);
        peers.push_back(BenchPeer::self(arguments, port, pinned));
        if (!require(peers.back()))
            return false;
        hops.push_back({name, peers.back().get(), port, baseline, true});
        return true;
    };
    const int socat = addSocat("socat", false);
    // The relay as it was (everything on its one event loop) beside the relay with its workers.
    if (!addRelay("relay, one loop", 0, false, socat) || !addRelay("relay, workers", -1, false, socat))
        return;
    const int socatPinned = addSocat("socat, pinned", true);
    if (!addRelay("relay, pinned", -1, true, socatPinned))
        return;

    for (const int streams : streamCounts) {
        const uint64_t perStream = streams == 1 ? 1024 * MiB : 128 * MiB;
        const double gigabytes = double(perStream) * streams / 1e9;
        std::printf("\n  %d stream%s (%s):\n", streams, streams == 1 ? "" : "s",
                    streams == 1 ? "1 GiB" : "128 MiB each");
        std::printf("  %-16s %8s %22s %9s %8s %11s %11s %11s\n", "hop", "MB/s", "x socat min/med/max", "CPU s/GB",
                    "waits %", "lag p50 ms", "lag p99 ms", "lag max ms");
        std::vector<std::vector<double>> rates(hops.size()), cpu(hops.size()), waits(hops.size()),
            lag50(hops.size()), lag99(hops.size()), lagMax(hops.size());
        // One stream leaves the hop far from its limit, so the chain's own swings weigh more: more
        // rounds, and each hop compared with its socat within the same round.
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
                if (!hops[h].ours)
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
            const int base = hops[h].baseline;
            std::vector<double> ratios;
            for (int run = 0; base >= 0 && run < rounds; ++run) {
                const double against = rates[size_t(base)][size_t(run)];
                ratios.push_back(against > 0 ? rates[h][size_t(run)] / against : 0.0);
            }
            std::printf("  %-16s %8.0f %22s ", hops[h].name.c_str(), median(rates[h]),
                        base >= 0 ? spreadText(spread(ratios)).c_str() : "-");
            if (hops[h].peer)
                std::printf("%9.3f %8.0f ", median(cpu[h]), median(waits[h]));
            else
                std::printf("%9s %8s ", "-", "-");
            if (hops[h].ours)
                std::printf("%11.2f %11.2f %11.2f\n", median(lag50[h]), median(lag99[h]), median(lagMax[h]));
            else
                std::printf("%11s %11s %11s\n", "-", "-", "-");
        }
    }
    std::printf("\n  (median of 9 rounds at 1 stream, of 5 at more, the hops taking turns in each; x socat: each\n"
                "   round's ratio to the socat that runs alike, all cores or pinned to cores %s; lag: how late a\n"
                "   16 ms timer on the relay's main thread came during the transfer; targets: every round >= 0.9x\n"
                "   and the median >= 1.1x socat)\n",
                BenchPeer::pinnedCores);
    printLoad("at the end");
}

// ------------------------------------------------------------------ shaping accuracy

void shapingBench()
{
    std::printf("\nShaping accuracy: steady-state download rate through the shaped relay (bucket burst excluded)\n");
    printLoad("at the start");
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
    printLoad("at the end");
}

// ------------------------------------------------------------------ HTTP-to-SOCKS

// Small GETs through the proxy at a concurrency, one request per connection: per second, with
// the longest connect. ApacheBench (ab -c) where installed, as other measurements of these
// proxies use; else clients of this bench, each on a thread of its own.
struct SmallGets
{
    double perSecond = 0;
    double longestConnectMs = 0;
};

SmallGets abGets(const QString& ab, uint16_t proxy, uint16_t origin, int clients, double runSeconds)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // -n after -t: the time limit alone would also end the run at 50,000 requests.
    process.start(ab, {"-q", "-t", QString::number(runSeconds), "-n", "100000000", "-c", QString::number(clients), "-X",
                       QStringLiteral("127.0.0.1:%1").arg(proxy),
                       QStringLiteral("http://127.0.0.1:%1/bytes/100").arg(origin)});
    if (!process.waitForFinished(int(runSeconds * 1000) + 30000))
        return {};
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const auto number = [&out](const QString& pattern) {
        const QRegularExpressionMatch match = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out);
        return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
    };
    const double complete = number(R"(^Complete requests:\s+(\d+))");
    const double failed = number(R"(^Failed requests:\s+(\d+))");
    const double rate = number(R"(^Requests per second:\s+([\d.]+))");
    // The connection times' row: min, mean, deviation, median, max.
    const double longest = number(R"(^Connect:\s+\S+\s+\S+\s+\S+\s+\S+\s+(\d+))");
    if (complete <= 0 || rate <= 0 || failed > complete / 100)
        return {};
    return {rate, std::max(0.0, longest)};
}

SmallGets threadGets(uint16_t proxy, uint16_t origin, int clients, double runSeconds)
{
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<int64_t> longestConnectUs{0};
    std::atomic<bool> stop{false};
    const std::string request = "GET http://127.0.0.1:" + std::to_string(origin) +
                                "/bytes/100 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin) +
                                "\r\nConnection: close\r\n\r\n";
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto connecting = Clock::now();
                const int fd = connectLoopback(proxy);
                const auto took = duration_cast<microseconds>(Clock::now() - connecting).count();
                int64_t seen = longestConnectUs.load();
                while (took > seen && !longestConnectUs.compare_exchange_weak(seen, took)) {
                }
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
    if (failures > done / 100)
        return {};
    return {double(done) / elapsed, double(longestConnectUs.load()) / 1000};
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
    printLoad("at the start");
    Origin origin(Origin::Mode::http);
    const uint16_t socksPort = freePort();
    auto socks = BenchPeer::microsocks(socksPort);
    if (!require(socks))
        return;
    const QString ab = QStandardPaths::findExecutable("ab");
    std::printf("  small GETs by %s; every proxy pinned to cores %s\n",
                ab.isEmpty() ? "this bench's clients (ab is not installed)" : "ab", BenchPeer::pinnedCores);
    const std::vector<int> concurrencies{8, 64};
    struct Proxy
    {
        std::string name;
        std::unique_ptr<BenchPeer> peer;
        uint16_t port = 0;
        // Per concurrency: each round's rate, CPU per request, main-thread waits, longest connect.
        std::vector<std::vector<double>> requests, cpu, waits, connectMs;
        std::vector<double> connects, gets;
    };
    std::vector<Proxy> proxies;
    const auto add = [&](const std::string& name, uint16_t port, std::unique_ptr<BenchPeer> peer) {
        if (!require(peer))
            return;
        Proxy proxy{name, std::move(peer), port};
        for (auto* table : {&proxy.requests, &proxy.cpu, &proxy.waits, &proxy.connectMs})
            table->resize(concurrencies.size());
        proxies.push_back(std::move(proxy));
    };
    const uint16_t ours = freePort();
    add("HttpToSocksProxy", ours,
        BenchPeer::self({"--serve-http", QString::number(ours), QString::number(socksPort)}, ours, true));
    const uint16_t oneLoop = freePort();
    add("ours, one loop", oneLoop,
        BenchPeer::self({"--serve-http", QString::number(oneLoop), QString::number(socksPort), "0"}, oneLoop, true));
    const uint16_t privoxyPort = freePort();
    add("privoxy", privoxyPort, BenchPeer::privoxy(privoxyPort, socksPort, true));
    const uint16_t tinyproxyPort = freePort();
    add("tinyproxy", tinyproxyPort, BenchPeer::tinyproxy(tinyproxyPort, socksPort, true));

    // Round by round, each proxy in turn, so that a change in the machine's load falls on all.
    constexpr int rounds = 5;
    constexpr double getSeconds = 3.0;
    for (int round = 0; round < rounds; ++round) {
        for (size_t c = 0; c < concurrencies.size(); ++c) {
            for (Proxy& proxy : proxies) {
                const double cpuBefore = proxy.peer->cpuSeconds();
                const double waitedBefore = proxy.peer->runQueueSeconds();
                const SmallGets gets = ab.isEmpty() ? threadGets(proxy.port, origin.port(), concurrencies[c], getSeconds)
                                                    : abGets(ab, proxy.port, origin.port(), concurrencies[c], getSeconds);
                proxy.requests[c].push_back(gets.perSecond);
                // Over all of the proxy's threads; the run-queue wait is the one of its main thread.
                proxy.cpu[c].push_back(gets.perSecond > 0 ? (proxy.peer->cpuSeconds() - cpuBefore) * 1000 /
                                                                (gets.perSecond * getSeconds)
                                                          : 0);
                proxy.waits[c].push_back((proxy.peer->runQueueSeconds() - waitedBefore) / getSeconds * 100);
                proxy.connectMs[c].push_back(gets.longestConnectMs);
            }
        }
        for (Proxy& proxy : proxies) {
            proxy.connects.push_back(largeDownload(proxy.port, origin.port(), true, 512 * MiB));
            proxy.gets.push_back(largeDownload(proxy.port, origin.port(), false, 512 * MiB));
        }
    }

    const auto ratios = [rounds](const std::vector<double>& ours, const std::vector<double>& theirs) {
        std::vector<double> each;
        for (int run = 0; run < rounds; ++run)
            each.push_back(theirs[size_t(run)] > 0 ? ours[size_t(run)] / theirs[size_t(run)] : 0.0);
        return spread(each);
    };
    for (size_t c = 0; c < concurrencies.size(); ++c) {
        std::printf("\n  small GETs, -c %d:\n", concurrencies[c]);
        std::printf("  %-18s %12s %11s %8s %18s\n", "proxy", "GETs/s", "CPU ms/GET", "waits %", "longest connect ms");
        for (const Proxy& proxy : proxies)
            std::printf("  %-18s %12.0f %11.3f %8.0f %18.0f\n", proxy.name.c_str(), median(proxy.requests[c]),
                        median(proxy.cpu[c]), median(proxy.waits[c]),
                        *std::max_element(proxy.connectMs[c].begin(), proxy.connectMs[c].end()));
        if (proxies.empty() || proxies.front().name != "HttpToSocksProxy")
            continue;
        for (size_t i = 1; i < proxies.size(); ++i)
            std::printf("  %-28s min/med/max %s\n", ("ours/" + proxies[i].name).c_str(),
                        spreadText(ratios(proxies.front().requests[c], proxies[i].requests[c])).c_str());
    }
    std::printf("\n  512 MiB downloads, one stream:\n");
    std::printf("  %-18s %14s %12s\n", "proxy", "CONNECT MB/s", "GET MB/s");
    for (const Proxy& proxy : proxies)
        std::printf("  %-18s %14.0f %12.0f\n", proxy.name.c_str(), median(proxy.connects), median(proxy.gets));
    if (!proxies.empty() && proxies.front().name == "HttpToSocksProxy") {
        for (size_t i = 1; i < proxies.size(); ++i)
            std::printf("  %-18s %14.2f %12.2f\n", ("ours/" + proxies[i].name).c_str(),
                        ratios(proxies.front().connects, proxies[i].connects).median,
                        ratios(proxies.front().gets, proxies[i].gets).median);
    }
    std::printf("\n  (%d rounds, the proxies taking turns in each; rates are medians, ratios each round's ratio of\n"
                "   ours to the peer; small GETs: %g s per concurrency, one request per connection, 100-byte body;\n"
                "   targets: every round >= 0.9, the median >= 1.1)\n",
                rounds, getSeconds);
    printLoad("at the end");
}

// ------------------------------------------------------------------ behind idle connections

// 1,000 connections that open at once from eight threads and then say nothing, as a flood
// of idle clients would; as soon as they are open a good client asks for 100 bytes, ten times
// one after the other. Milliseconds from its connect to its last byte, and the longest connect
// of the flood (a handshake the system dropped shows as a second or more).
struct BehindIdle
{
    std::vector<double> goodMs;
    double longestIdleConnectMs = 0;
};

BehindIdle behindIdle(uint16_t port, const std::function<bool(int)>& exchange)
{
    constexpr int idleCount = 1000;
    constexpr int openers = 8;
    BehindIdle outcome;
    std::vector<int> idle(size_t(idleCount), -1);
    std::atomic<int64_t> longestUs{0};
    const auto goodClient = [&] {
        const auto start = Clock::now();
        const int fd = connectLoopback(port);
        const bool ok = fd >= 0 && exchange(fd);
        closeSocket(fd);
        outcome.goodMs.push_back(ok ? duration<double, std::milli>(Clock::now() - start).count() : -1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < openers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < idleCount; i += openers) {
                const auto start = Clock::now();
                idle[size_t(i)] = connectLoopback(port);
                const int64_t took = duration_cast<microseconds>(Clock::now() - start).count();
                int64_t seen = longestUs.load();
                while (took > seen && !longestUs.compare_exchange_weak(seen, took)) {
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 10; ++i)
        goodClient();
    for (int fd : idle)
        closeSocket(fd);
    outcome.longestIdleConnectMs = double(longestUs.load()) / 1000;
    return outcome;
}

// The good client of the relay: its whole negotiation and the 8-byte count in one write, as
// tun2socks sends them; then the method choice, the reply and exactly the bytes asked for.
bool socksGet(int fd, uint16_t origin, uint64_t bytes)
{
    unsigned char opening[21] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, uint8_t(origin >> 8), uint8_t(origin & 0xff)};
    for (int b = 0; b < 8; ++b)
        opening[13 + b] = uint8_t(bytes >> (56 - 8 * b));
    unsigned char answer[12];
    return sendAll(fd, opening, sizeof opening) && recvExact(fd, answer, sizeof answer) && answer[1] == 0 &&
           answer[3] == 0 && receivesPayload(fd, bytes);
}

// The good client of the HTTP proxy: a GET of `bytes` in one write; a 200 and exactly those bytes.
bool httpGet(int fd, uint16_t origin, uint64_t bytes)
{
    const std::string get = "GET http://127.0.0.1:" + std::to_string(origin) + "/bytes/" + std::to_string(bytes) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string head;
    return sendAll(fd, get.data(), get.size()) && readHead(fd, head) && head.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
           receivesPayload(fd, bytes);
}

// The relay and the HTTP proxy with their workers, each in a process of its own, in front of
// microsocks, with a raw and an HTTP origin behind them.
struct RelayAndProxy
{
    Origin rawOrigin{Origin::Mode::raw};
    Origin httpOrigin{Origin::Mode::http};
    uint16_t relayPort = freePort();
    uint16_t httpPort = freePort();
    std::unique_ptr<BenchPeer> socks, relay, http;

    bool start()
    {
        const uint16_t socksPort = freePort();
        socks = BenchPeer::microsocks(socksPort);
        if (!require(socks))
            return false;
        relay = BenchPeer::self({"--serve-relay", QString::number(relayPort), QString::number(socksPort), "0"},
                                relayPort);
        http = BenchPeer::self({"--serve-http", QString::number(httpPort), QString::number(socksPort)}, httpPort);
        return require(relay) && require(http);
    }
};

void idleBench()
{
    std::printf("\nA good client behind 1,000 idle connections (target: answered within 100 ms)\n");
    printLoad("at the start");
    RelayAndProxy served;
    if (!served.start())
        return;
    // The relay's good client waits for the method choice before its request, as most do.
    const auto socksExchange = [&served](int fd) {
        const unsigned char count[8] = {0, 0, 0, 0, 0, 0, 0, 100};
        return socks5Connect(fd, served.rawOrigin.port()) && sendAll(fd, count, 8) && drain(fd) == 100;
    };
    const auto httpExchange = [&served](int fd) { return httpGet(fd, served.httpOrigin.port(), 100); };

    constexpr int rounds = 5;
    std::printf("  %-18s %5s %10s %10s %10s %22s\n", "server", "round", "first ms", "p50 ms", "max ms",
                "longest idle connect");
    const auto row = [](const char* name, int round, const BehindIdle& outcome) {
        const std::vector<double>& ms = outcome.goodMs;
        const bool failed = std::find(ms.begin(), ms.end(), -1.0) != ms.end();
        std::printf("  %-18s %5d %10.1f %10.1f %10.1f %19.1f ms%s\n", name, round, ms.front(), median(ms),
                    *std::max_element(ms.begin(), ms.end()), outcome.longestIdleConnectMs,
                    failed ? "  (a good client failed)" : "");
    };
    for (int round = 1; round <= rounds; ++round) {
        row("RateLimitingProxy", round, behindIdle(served.relayPort, socksExchange));
        row("HttpToSocksProxy", round, behindIdle(served.httpPort, httpExchange));
    }
    std::printf("  (the relay behind idle SOCKS clients, the proxy behind clients that send no head; a fresh\n"
                "   flood in each round)\n");
    printLoad("at the end");
}

// ------------------------------------------------------------------ bursts of good clients

// `count` good clients that connect at the same moment, each on a thread of its own, as many
// flows starting together do: how many were served whole (every byte of the body compared), and
// how long the slowest took from its connect to its last byte.
struct Burst
{
    int served = 0;
    double slowestMs = 0;
};

Burst burst(uint16_t port, int count, const std::function<bool(int)>& exchange)
{
    std::atomic<int> served{0};
    std::atomic<int64_t> slowestUs{0};
    std::latch start(count + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            const auto began = Clock::now();
            const int fd = connectLoopback(port);
            if (fd >= 0 && exchange(fd))
                ++served;
            closeSocket(fd);
            const int64_t took = duration_cast<microseconds>(Clock::now() - began).count();
            int64_t seen = slowestUs.load();
            while (took > seen && !slowestUs.compare_exchange_weak(seen, took)) {
            }
        });
    }
    start.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    return {served.load(), double(slowestUs.load()) / 1000};
}

void burstBench()
{
    std::printf("\nBursts of good clients at once (target: every client served whole, in every round)\n");
    printLoad("at the start");
    RelayAndProxy served;
    if (!served.start())
        return;
    constexpr uint64_t body = 64 * 1024;
    const auto socksExchange = [&served](int fd) { return socksGet(fd, served.rawOrigin.port(), body); };
    const auto httpExchange = [&served](int fd) { return httpGet(fd, served.httpOrigin.port(), body); };

    constexpr int rounds = 5;
    const std::vector<int> sizes{200, 400, 1000};
    std::printf("  %-18s %8s   %-36s %24s\n", "server", "clients", "served in each round", "slowest ms min/med/max");
    const auto measure = [&](const char* name, uint16_t port, const std::function<bool(int)>& exchange) {
        for (const int size : sizes) {
            std::string servedText;
            std::vector<double> slowest;
            for (int round = 0; round < rounds; ++round) {
                const Burst outcome = burst(port, size, exchange);
                if (!servedText.empty())
                    servedText += ' ';
                servedText += std::to_string(outcome.served);
                slowest.push_back(outcome.slowestMs);
                // The sockets of the last burst are closed on both sides before the next.
                std::this_thread::sleep_for(200ms);
            }
            const Spread s = spread(slowest);
            char range[64];
            std::snprintf(range, sizeof range, "%.0f / %.0f / %.0f", s.min, s.median, s.max);
            std::printf("  %-18s %8d   %-36s %24s\n", name, size, servedText.c_str(), range);
        }
    };
    measure("RateLimitingProxy", served.relayPort, socksExchange);
    measure("HttpToSocksProxy", served.httpPort, httpExchange);
    std::printf("  (%d rounds; each client sends its whole opening in one write and reads a %llu KiB body,\n"
                "   compared byte for byte; served: whole bodies of the burst's clients)\n",
                rounds, static_cast<unsigned long long>(body / 1024));
    printLoad("at the end");
}

} // namespace

int main(int argc, char** argv)
{
    ThreadEventLoops::preferQtLoopsOnThreads();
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
        {"http", httpBench},
        {"idle", idleBench},
        {"burst", burstBench}};
    bool ran = false;
    for (const auto& [name, bench] : benches) {
        if (mode == name || mode == "all") {
            bench();
            ran = true;
        }
    }
    if (!ran) {
        std::fprintf(stderr, "usage: %s throughput|shaping|http|idle|burst|all\n", argv[0]);
        return 2;
    }
    return 0;
}
