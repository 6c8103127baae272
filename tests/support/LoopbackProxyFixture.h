#pragma once

#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/RecordingSocket.h"
#include "support/ScriptedSocksPeer.h"

#include <functional>
#include <memory>
#include <vector>

// The set-up the tests of the relay and of the HTTP-to-SOCKS proxy share: a port set of
// their own, a scripted SOCKS5 peer where the one under test sends on (the proxy client's
// inbound for the relay, the relay for the HTTP proxy), and the one under test started with
// the timings given. stop() stops it and puts the timings and the log writer back.
class LoopbackProxyFixture
{
public:
    // False when the peer could not listen or the relay did not start.
    bool startRelay(const RateLimitingProxy::Timings& timings);
    // As startRelay, for the HTTP proxy; the console is captured for its log lines.
    bool startHttpProxy(const HttpToSocksProxy::Timings& timings);
    void stop();

    // A client of the one under test, connected (or connecting) to its port.
    std::unique_ptr<RecordingSocket> openRelayClient() const;
    std::unique_ptr<RecordingSocket> sendToHttpProxy(const QByteArray& bytes) const;
    // A crowd of clients, each expecting its own answer: waits until every one has ended or
    // received exactly its answer (at most `bound`), and tells how many got theirs and are
    // still open.
    static int servedWhole(const std::vector<std::unique_ptr<RecordingSocket>>& clients,
                           const std::function<QByteArray(int index)>& answerOf, Millis bound);
    // Threads of this process that run a connection worker, by the name the pool gives them.
    static int workerThreadsAlive();
    // Runs `look` on the thread `object` lives on (a worker's, for a connection being served)
    // and waits for it, so that a test reads a connection's state where it changes.
    static void onThreadOf(QObject* object, const std::function<void()>& look);

    LocalPortSet::Ports ports;
    std::unique_ptr<ScriptedSocksPeer> peer;
    std::unique_ptr<ConsoleCapture> console;

private:
    bool listenPeer(bool inRelaysPlace);

    bool _relayStarted = false;
    bool _httpProxyStarted = false;
};
