/*
 * Sets up one of two process-wide proxies between test clients and a scripted SOCKS peer on
 * freshly reserved ports. A start method reserves the ports, makes them the defaults, opens the
 * peer and only then starts its proxy; the client helpers connect to those same ports. stop()
 * undoes this and puts the shared proxies' settings back for the next user.
 */
#include "support/LoopbackProxyFixture.h"

#include "support/TestCoro.h"
#include "support/TestPorts.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

bool LoopbackProxyFixture::listenPeer(bool inRelaysPlace)
{
    ports = TestPorts::reservePortSet();
    LocalPortSet::current().setDefaults(ports);
    peer = std::make_unique<ScriptedSocksPeer>();
    // For a test of the HTTP proxy the peer takes the rate limiter's port; for a test of the relay
    // it takes the SOCKS port, leaving the other free for the relay to bind.
    return peer->listen(quint16(inRelaysPlace ? ports.rateLimitPort : ports.socksPort));
}

bool LoopbackProxyFixture::startRelay(const RateLimitingProxy::Timings& timings)
{
    // Set before anything can fail, so stop() also cleans up after a failed start.
    _relayStarted = true;
    if (!listenPeer(false))
        return false;
    RateLimitingProxy::instance().setTimings(timings);
    return runTask(RateLimitingProxy::instance().start());
}

bool LoopbackProxyFixture::startHttpProxy(const HttpToSocksProxy::Timings& timings)
{
    _httpProxyStarted = true;
    if (!listenPeer(true))
        return false;
    console = std::make_unique<ConsoleCapture>(false);
    HttpToSocksProxy::instance().setTimings(timings);
    return runTask(HttpToSocksProxy::instance().start());
}

void LoopbackProxyFixture::stop()
{
    // The exchange clears the flag as it reads it, so a second stop() leaves the proxy alone.
    if (std::exchange(_relayStarted, false)) {
        RateLimitingProxy& relay = RateLimitingProxy::instance();
        runTask(relay.stop());
        relay.setThrottling(false, 0);
        relay.setTimings({});
        relay.setWorkerThreads(ConnectionWorkers::defaultCount());
    }
    if (std::exchange(_httpProxyStarted, false)) {
        HttpToSocksProxy& proxy = HttpToSocksProxy::instance();
        runTask(proxy.stop());
        proxy.setTimings({});
        proxy.setLogWriter({});
        proxy.setWorkerThreads(ConnectionWorkers::defaultCount());
    }
    console.reset();
    // The peer goes last, after the proxies that connect to it have stopped.
    peer.reset();
}

std::unique_ptr<RecordingSocket> LoopbackProxyFixture::openRelayClient() const
{
    auto client = std::make_unique<RecordingSocket>();
    client->connectTo(quint16(ports.rateLimitPort));
    return client;
}

std::unique_ptr<RecordingSocket> LoopbackProxyFixture::sendToHttpProxy(const QByteArray& bytes) const
{
    auto client = std::make_unique<RecordingSocket>();
    client->connectTo(quint16(ports.rateLimitHttpPort));
    client->write(bytes);
    return client;
}

int LoopbackProxyFixture::servedWhole(const std::vector<std::unique_ptr<RecordingSocket>>& clients,
                                      const std::function<QByteArray(int index)>& answerOf, Millis bound)
{
    const auto served = [&](int i) {
        // A client whose connection has ended doesn't count, even if its whole answer arrived.
        return !clients[size_t(i)]->hasEnded() && clients[size_t(i)]->received() == answerOf(i);
    };
    // Those still waiting when the bound passes are simply not counted.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            // The wait is over once each client has either ended or been served. With one ended,
            // one served and one still waiting, it runs to the bound and the result is 1.
            for (int i = 0; i < int(clients.size()); ++i) {
                if (!clients[size_t(i)]->hasEnded() && !served(i))
                    return false;
            }
            return true;
        },
        int(bound.count())));
    int count = 0;
    for (int i = 0; i < int(clients.size()); ++i)
        count += served(i) ? 1 : 0;
    return count;
}

int LoopbackProxyFixture::workerThreadsAlive()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        // Linux cuts thread names to 15 characters, so only a 14-character prefix is compared.
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("ConnectionWork"))
            ++count;
    }
    return count;
}

void LoopbackProxyFixture::onThreadOf(QObject* object, const std::function<void()>& look)
{
    // A blocking queued call to the current thread would deadlock, hence the direct call.
    // Otherwise the object's thread must be running an event loop, and this one waits until look
    // has returned, so look may capture locals by reference.
    if (object->thread() == QThread::currentThread())
        look();
    else
        QMetaObject::invokeMethod(object, look, Qt::BlockingQueuedConnection);
}
