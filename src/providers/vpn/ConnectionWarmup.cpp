/*
 * Checks that a new tunnel carries traffic by requesting a few sites in rounds until one answers.
 * start() launches the rounds as a detached coroutine and arms the cap timer beside them. The two
 * run independently: a successful round leaves the timer running until cancelCap(), and a passed
 * cap does not end the rounds. They share the generation counter, which start() and stop() raise
 * to retire older rounds.
 */
#include "providers/vpn/ConnectionWarmup.h"

#include "base/Async.h"
#include "base/Console.h"
#include "logging/StartupLog.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

void say(const QString& message)
{
    Console::print(QStringLiteral("[WARMUP] ") + message);
}

} // namespace

QList<QUrl> ConnectionWarmup::defaultSites()
{
    return {QUrl(QStringLiteral("https://www.google.com/")), QUrl(QStringLiteral("https://www.youtube.com/")),
            QUrl(QStringLiteral("https://www.wikipedia.org/"))};
}

ConnectionWarmup::ConnectionWarmup(Timings timings, QList<QUrl> sites, std::function<bool()> isConnected,
                                   QObject* parent)
    : QObject(parent), _timings(timings), _sites(std::move(sites)), _isConnected(std::move(isConnected)),
      _capTimer(new QTimer(this))
{
    _capTimer->setSingleShot(true);
    // The timer needs no generation check, because start() and stop() both halt it: a timeout
    // belongs to the current generation.
    connect(_capTimer, &QTimer::timeout, this, [this] {
        if (_isConnected())
            emit capReached(_generation);
    });
}

int ConnectionWarmup::start()
{
    _capTimer->stop();
    // Retires rounds still suspended in a wait. If start() gave 1 and stop() raised the counter to
    // 2, the next start() gives 3, and rounds holding 1 end at their next check.
    const int generation = ++_generation;
    Async::fireAndForget(_runRounds(QPointer<ConnectionWarmup>(this), generation));
    // The cap counts from here, first delay included. With the defaults and rounds that all time
    // out, rounds begin at about 3, 11, 19 and 27 seconds, so four start before the cap at 30.
    _capTimer->start(_timings.cap);
    return generation;
}

void ConnectionWarmup::stop()
{
    ++_generation;
    _capTimer->stop();
}

void ConnectionWarmup::cancelCap()
{
    _capTimer->stop();
}

// Static and holding a QPointer, because this object may be deleted during a wait. After each
// co_await, self is tested before it is used again.
QCoro::Task<> ConnectionWarmup::_runRounds(QPointer<ConnectionWarmup> self, int generation)
{
    if (!self)
        co_return;
    const Millis firstDelay = self->_timings.firstRoundDelay;
    co_await Async::sleep(firstDelay);
    int round = 0;
    while (self && self->_isCurrent(generation)) {
        ++round;
        const int hits = co_await self->_probeRound(round);
        // The probe round can last seconds, and a hit from a retired generation or a dropped
        // tunnel must not be announced.
        if (!self || !self->_isCurrent(generation))
            co_return;
        const int total = self->siteCount();
        if (hits > 0) {
            const QString line = QStringLiteral("[WARMUP] Pre-warm reachable on attempt %1: %2/%3 targets — tunnel ready")
                                     .arg(round)
                                     .arg(hits)
                                     .arg(total);
            StartupLog::write(line);
            Console::print(line);
            emit self->reached(generation);
            co_return;
        }
        StartupLog::write(QStringLiteral("[WARMUP] Pre-warm attempt %1: 0/%2 reachable — retrying in 2s").arg(round).arg(total));
        const Millis pause = self->_timings.roundPause;
        co_await Async::sleep(pause);
    }
}

// Probes the sites side by side, so a round lasts as long as its slowest probe and not the sum of
// them.
QCoro::Task<int> ConnectionWarmup::_probeRound(int round)
{
    // Shared ownership keeps the counter alive for each probe that still holds it.
    auto hits = std::make_shared<int>(0);
    std::vector<QCoro::Task<void>> probes;
    for (const QUrl& site : _sites) {
        // The lambda takes everything as parameters and captures nothing: parameters are kept in
        // the coroutine frame, while captures would vanish with the temporary lambda at the first
        // suspension.
        probes.push_back([](QPointer<ConnectionWarmup> self, QUrl url, int n, std::shared_ptr<int> count) -> QCoro::Task<void> {
            if (!self)
                co_return;
            const bool hit = co_await self->_probe(url, n);
            if (hit)
                ++*count;
        }(QPointer<ConnectionWarmup>(this), site, round, hits));
    }
    const bool allEnded = co_await Async::whenAll(std::move(probes));
    Q_UNUSED(allEnded);
    co_return *hits;
}

// A hit as soon as the answer's status line is in, whatever the status: the page itself is
// not waited for. The bound is on the whole probe, so neither a page that trickles in nor a
// head that never completes holds the round past it.
QCoro::Task<bool> ConnectionWarmup::_probe(QUrl site, int round)
{
    const std::shared_ptr<HttpClientFactory> factory = PlatformContext::current().httpClientFactory;
    if (!factory)
        co_return false;
    // Has to stay alive until the probe ends, since the reply is served by this client.
    std::unique_ptr<QNetworkAccessManager> client = factory->createClient();
    QNetworkRequest request = factory->request(site);
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    const Millis bound = _timings.requestTimeout; // read now: this object may be gone after the wait
    QNetworkReply* reply = client->get(request);
    Async::Completer<> answered;
    // Headers may be announced before a status is known, so the attribute is tested first; a
    // request that fails without a status wakes the wait through finished.
    const auto answerIfStatusIn = [reply, answered]() mutable {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            answered.complete();
    };
    const QList<QMetaObject::Connection> watches{
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, answerIfStatusIn),
        QObject::connect(reply, &QNetworkReply::finished, reply, [answered]() mutable { answered.complete(); })};
    const bool ended = (co_await answered.wait(bound)).has_value();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool hit = status.isValid();
    if (hit)
        say(QStringLiteral("Pre-warm OK: %1 → %2").arg(site.toString()).arg(status.toInt()));
    else
        say(QStringLiteral("Pre-warm failed (attempt %1): %2 — %3")
                .arg(round)
                .arg(site.toString(),
                     ended ? reply->errorString()
                           : QStringLiteral("no answer within %1 ms").arg(bound.count())));
    // Cut before abort(), which itself emits finished.
    for (const QMetaObject::Connection& watch : watches)
        QObject::disconnect(watch);
    reply->abort(); // the rest of the page is not wanted
    co_return hit;
}
