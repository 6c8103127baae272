/*
 * Asks several address services in parallel and settles on one answer through a shared Run. The
 * first caller creates the Run, starts the cap timer and one request per URL, then waits on the
 * Run's completer; later callers find it in _pending and wait on the same completer. Reply
 * handlers and the timer end in the finish lambda, which stores the address, completes the waiters
 * and closes what is still open. After the wait, the first caller alone clears _pending and
 * decides whether the address becomes the pre-connect reference.
 */
#include "services/tunnel/PublicIpLookup.h"

#include "services/backend/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

// One lookup's requests; it ends them all when the first usable answer or the cap arrives.
struct PublicIpLookup::Run
{
    Async::Completer<> result;
    QString address = QString::fromLatin1(PublicIpLookup::unknown);
    std::vector<std::unique_ptr<QNetworkAccessManager>> clients;
    QList<QNetworkReply*> replies;
    QTimer overallTimer;
    int failures = 0;
    int services = 0;

    // May run inside the finished handler of one of these replies, so nothing is deleted on the
    // spot: replies and clients go through deleteLater.
    void closeAll()
    {
        overallTimer.stop();
        // abort() emits finished itself, so the list is emptied and each reply disconnected first;
        // otherwise the handlers would run again in the middle of this loop.
        const QList<QNetworkReply*> open = replies;
        replies.clear();
        for (QNetworkReply* reply : open) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        for (auto& client : clients)
            client.release()->deleteLater();
        clients.clear();
    }
};

namespace {
std::optional<QString> usableAddress(QNetworkReply& reply)
{
    if (reply.error() != QNetworkReply::NoError)
        return std::nullopt;
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return std::nullopt;
    const QString body = QString::fromUtf8(reply.readAll()).trimmed();
    if (body.isEmpty() || (!body.contains(QLatin1Char('.')) && !body.contains(QLatin1Char(':'))))
        return std::nullopt;
    return body;
}
} // namespace

PublicIpLookup::PublicIpLookup(QStringList serviceUrls, TunnelDown tunnelDown, Log log)
    : _serviceUrls(std::move(serviceUrls)), _tunnelDown(std::move(tunnelDown)), _log(std::move(log))
{
}

QStringList PublicIpLookup::defaultServiceUrls()
{
    return {QStringLiteral("https://api.ipify.org"), QStringLiteral("https://icanhazip.com"),
            QStringLiteral("https://ipinfo.io/ip"), QStringLiteral("https://ifconfig.me/ip")};
}

QCoro::Task<QString> PublicIpLookup::lookup()
{
    // A joiner holds the Run and its completer in locals and touches no member after the wait, so
    // it can finish even if the lookup object is gone by then.
    if (const std::shared_ptr<Run> shared = _pending) {
        const Async::Completer<> done = shared->result;
        co_await done.wait();
        const QString address = shared->address;
        co_return address;
    }
    const std::weak_ptr<bool> alive = _alive;
    const bool startedDown = _tunnelDown();
    auto run = std::make_shared<Run>();
    _pending = run;
    run->services = int(_serviceUrls.size());

    // The handlers hold the Run weakly: it owns the timer and the clients they are connected to,
    // so a strong pointer would keep it alive through itself.
    const std::weak_ptr<Run> weakRun = run;
    const Log log = _log;
    auto finish = [weakRun](const QString& address) {
        if (const std::shared_ptr<Run> current = weakRun.lock()) {
            if (current->result.isCompleted())
                return;
            // The address is set before completing, because waiters read it as soon as they
            // resume.
            current->address = address;
            current->result.complete();
            current->closeAll();
        }
    };
    auto failOne = [weakRun, log, finish] {
        const std::shared_ptr<Run> current = weakRun.lock();
        if (!current || current->result.isCompleted())
            return;
        // With four services the first three failures only count; the fourth ends the lookup with
        // "Unknown" without waiting for the cap.
        if (++current->failures >= current->services) {
            log(QStringLiteral("All IP check services failed"));
            finish(QString::fromLatin1(unknown));
        }
    };

    run->overallTimer.setSingleShot(true);
    QObject::connect(&run->overallTimer, &QTimer::timeout, [log, finish] {
        log(QStringLiteral("IP check timed out after 6s"));
        finish(QString::fromLatin1(unknown));
    });
    run->overallTimer.start(_timings.overall);

    for (const QString& url : _serviceUrls) {
        std::unique_ptr<QNetworkAccessManager> client = HttpExchange::newClient();
        QNetworkRequest request = HttpExchange::request(QUrl(url));
        request.setTransferTimeout(int(_timings.perService.count()));
        QNetworkReply* reply = client->get(request);
        run->replies.append(reply);
        run->clients.push_back(std::move(client));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, url, log, finish, failOne, weakRun] {
            const std::shared_ptr<Run> current = weakRun.lock();
            if (!current || current->result.isCompleted())
                return;
            // Taken off the list first, so closeAll() does not abort a finished reply; deleteLater
            // is deferred, so its body can still be read below.
            current->replies.removeOne(reply);
            reply->deleteLater();
            if (const std::optional<QString> address = usableAddress(*reply)) {
                log(QStringLiteral("Got public IP from %1: %2").arg(url, *address));
                finish(*address);
            } else {
                failOne();
            }
        });
    }
    // Without requests no handler would ever fire, and callers would wait for the cap.
    if (_serviceUrls.isEmpty())
        finish(QString::fromLatin1(unknown));

    const Async::Completer<> mine = run->result;
    co_await mine.wait();
    const QString address = run->address;
    // The object may have been destroyed during the wait; from here on members are used.
    if (alive.expired())
        co_return address;
    if (_pending == run)
        _pending.reset();
    // Routes that were coming up while it ran may have carried some requests and not others.
    if (address != QLatin1String(unknown) && startedDown && _tunnelDown())
        _preConnectPublicIp = address;
    co_return address;
}
