/*
 * Checks some time after a connect whether traffic really leaves through the tunnel, by comparing
 * the public IP from before connecting with the one seen now. Scheduling clears the old verdict
 * and notes the connection attempt; when the timer fires, the check runs only if that attempt is
 * still current and connected. An unchanged address is reported as an unusable tunnel, while a
 * doubtful result or an error only sets the verdict to inconclusive.
 */
#include "services/tunnel/EgressCheck.h"

#include "base/Async.h"

EgressCheck::EgressCheck(Sources sources, Log log) : _sources(std::move(sources)), _log(std::move(log))
{
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        if (_server)
            Async::fireAndForget(runScheduled(*_server, _attempt));
    });
}

EgressCheck::~EgressCheck()
{
    *_alive = false;
}

void EgressCheck::schedule(const Server& server)
{
    // A new schedule replaces a pending one, so only the latest connection gets checked.
    _timer.stop();
    _verdict.reset();
    _server = server;
    _attempt = _sources.currentAttempt();
    _timer.start(_timings.delay);
}

QCoro::Task<void> EgressCheck::runScheduled(Server server, int attempt)
{
    // Comparing attempts also catches a reconnect to the same server: scheduled in attempt 4 and
    // fired in attempt 5, the check is skipped and the verdict stays empty.
    if (_sources.currentAttempt() != attempt || !_sources.isConnected()) {
        _log(QStringLiteral("Egress check: skipped — connection changed before it ran"));
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    try {
        co_await verify(server);
    } catch (const std::exception& error) {
        // The lookup may throw after this object has gone; then neither verdict nor log may be
        // touched.
        if (alive.expired())
            co_return;
        _verdict = QStringLiteral("inconclusive");
        _log(QStringLiteral("Egress check threw (leaving connection up): %1").arg(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<void> EgressCheck::verify(Server server)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<QString> reference = _sources.preConnectPublicIp();
    if (!reference) {
        _verdict = QStringLiteral("inconclusive");
        _log(QStringLiteral("Egress check: skipped — no pre-connect public IP on record"));
        co_return;
    }
    // Falls back to the configured host when no server IP is known. The host is compared as well,
    // since it may itself be an address.
    const QString serverAddress = _sources.serverIp().value_or(server.host);
    if (*reference == serverAddress || *reference == server.host) {
        _verdict = QStringLiteral("inconclusive");
        _log(QStringLiteral("Egress check: inconclusive — pre-connect IP (%1) already matches the server address (%2, "
                            "%3); the IP-change test cannot distinguish success from failure here")
                 .arg(*reference, server.name, serverAddress));
        co_return;
    }
    const QString now = co_await _sources.lookupPublicIp();
    if (alive.expired())
        co_return;
    // The lookup signals failure with this word; without this test it would differ from the
    // reference and pass as verified.
    if (now == QLatin1String("Unknown")) {
        _verdict = QStringLiteral("inconclusive");
        _log(QStringLiteral("Egress check: inconclusive — no IP service reachable through the tunnel (leaving "
                            "connection up; reference was %1)")
                 .arg(*reference));
        co_return;
    }
    if (now == *reference) {
        _verdict = QStringLiteral("leaking");
        const QString detail = QStringLiteral("public IP is still %1 with the tunnel up, so traffic is NOT going "
                                              "through %2 (%3)")
                                   .arg(*reference, server.name, server.host);
        const QString code = QStringLiteral("tunnel_bypassed");
        co_await _sources.reportTunnelUnusable(code, detail);
        co_return;
    }
    _verdict = QStringLiteral("verified");
    _log(QStringLiteral("Egress check: VERIFIED — traffic exits as %1 (was %2 before connecting), server %3")
             .arg(now, *reference, server.name));
}
