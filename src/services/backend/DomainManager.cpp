/*
 * Picks the service domain to use and remembers it in the preferences. getInstance creates one
 * shared manager and awaits _init, which supplies the preference store, so a manager built with a
 * null store must not be used before that. getCurrentDomain answers from memory while the last
 * check is recent; otherwise detectGFWBlocking probes the domains through testDomainConnectivity,
 * and setCurrentDomain records the first that passes along with the time.
 */
#include "services/backend/DomainManager.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/ReplyWait.h"
#include "storage/PreferenceStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <stdexcept>

namespace {

const QString tag = QStringLiteral("DomainManager");

// ready empty means no attempt has begun or the last one failed; ready set with a null instance
// means one is running; both set means the manager can be used.
struct SharedState
{
    DomainManager* instance = nullptr; // lives until exit
    std::optional<Async::Completer<>> ready;
    DomainManager::Timings timings;
};

SharedState& shared()
{
    static SharedState state;
    return state;
}

QStringList serviceDomains()
{
    return PlatformContext::current().effectiveServiceDomains();
}

std::shared_ptr<HttpClientFactory> clientFactory()
{
    const auto& factory = PlatformContext::current().httpClientFactory;
    return factory ? factory : std::make_shared<HttpClientFactory>();
}

} // namespace

QCoro::Task<DomainManager*> DomainManager::getInstance()
{
    SharedState& state = shared();
    if (!state.ready) {
        // Set before the first suspension, so a call arriving while _init runs waits for it
        // instead of building a second manager.
        state.ready.emplace();
        auto* manager = new DomainManager(nullptr, state.timings);
        // A copy of its own is needed because the catch block empties state.ready before it
        // notifies the waiters.
        Async::Completer<> ready = *state.ready;
        try {
            co_await manager->_init();
        } catch (...) {
            // A later call tries again.
            delete manager;
            // Emptied before the waiters are told, so one that calls getInstance again at once
            // starts a new attempt.
            state.ready.reset();
            ready.fail(std::current_exception());
            throw;
        }
        state.instance = manager;
        ready.complete();
        co_return manager;
    }
    Async::Completer<> ready = *state.ready;
    co_await ready.wait();
    // The creating call sets instance before it completes ready, so a successful wait finds it
    // filled.
    co_return shared().instance;
}

// Read only when getInstance creates the manager; an existing one keeps the timings it was built
// with.
void DomainManager::setSharedTimings(Timings timings)
{
    shared().timings = timings;
}

DomainManager::DomainManager(PreferenceStore* prefs) : DomainManager(prefs, Timings{}) {}

DomainManager::DomainManager(PreferenceStore* prefs, Timings timings)
    : _prefs(prefs), _timings(timings), _currentDomain(serviceDomains().value(0))
{
}

QCoro::Task<void> DomainManager::_init()
{
    if (!_prefs)
        _prefs = &PreferenceStore::instance();
    const QStringList domains = serviceDomains();
    _currentDomain = domains.value(0);
    // A stored domain counts only while it is still in the list. Otherwise the first entry stands,
    // or an empty string if the list is empty.
    if (const std::optional<QString> stored = _prefs->getString(currentDomainKey)) {
        if (domains.contains(*stored))
            _currentDomain = *stored;
        else
            Console::log(tag, "Stored domain is not a service domain, ignoring it: " + *stored);
    }
    Console::log(tag, "Initialized with domain: " + _currentDomain);
    co_return;
}

QCoro::Task<QString> DomainManager::getCurrentDomain()
{
    // With no recorded check, last is 0 and elapsed is the clock's whole reading, which leads to a
    // detection once it exceeds the period.
    const qint64 last = _prefs->getInt(lastCheckKey).value_or(0);
    const qint64 elapsed = Clock::current().nowMilliseconds() - last;
    if (elapsed <= recheckPeriodMs) {
        Console::log(tag, "Using cached domain: " + _currentDomain);
    } else {
        Console::log(tag, QStringLiteral("Cache expired, running detection"));
        co_await detectGFWBlocking();
    }
    const QString domain = _currentDomain; // a copy: returning the member itself would move from it
    co_return domain;
}

QCoro::Task<QString> DomainManager::detectGFWBlocking()
{
    Console::log(tag, QStringLiteral("Starting GFW detection..."));
    // Probes run one at a time, so list order is the order of preference, and three silent domains
    // can cost three probe time-outs.
    for (const QString& domain : serviceDomains()) {
        if (co_await testDomainConnectivity(domain)) {
            Console::log(tag, "Domain working: " + domain);
            co_await setCurrentDomain(domain);
            co_return domain;
        }
    }
    Console::log(tag, QStringLiteral("No domain working, using cached or primary"));
    // No check time is stored on this path, so the next getCurrentDomain with an expired period
    // probes again.
    const QString domain = _currentDomain;
    co_return domain;
}

QCoro::Task<void> DomainManager::setCurrentDomain(QString domain)
{
    // Memory changes before the writes, so the new domain is in use even when the exception below
    // is thrown. That exception also passes through detectGFWBlocking and getCurrentDomain.
    _currentDomain = domain;
    const bool domainStored = _prefs->setString(currentDomainKey, domain);
    const bool timeStored = _prefs->setInt(lastCheckKey, Clock::current().nowMilliseconds());
    Console::log(tag, "Domain set to: " + domain);
    if (!domainStored || !timeStored)
        throw std::runtime_error("the preference file could not be written");
    co_return;
}

QCoro::Task<bool> DomainManager::testDomainConnectivity(QString domain)
{
    Console::log(tag, "Testing domain: " + domain);
    const std::shared_ptr<HttpClientFactory> factory = clientFactory();
    std::unique_ptr<QNetworkAccessManager> client = factory->createClient();
    const QUrl url(domain + healthPath, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        Console::log(tag, "Domain " + domain + " test failed: invalid URL");
        co_return false;
    }
    QPointer<QNetworkReply> reply = client->head(factory->request(url));
    const bool finished = co_await ReplyWait::finished(reply.data(), _timings.probeTimeout);
    if (!reply) {
        Console::log(tag, "Domain " + domain + " test failed: the request was closed");
        co_return false;
    }
    // The deletion is only scheduled, so abort() and the reads below still have a live reply.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        Console::log(tag, "Domain " + domain + " test failed: timed out");
        co_return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        Console::log(tag, "Domain " + domain + " test failed: " + reply->errorString());
        co_return false;
    }
    const int code = status.toInt();
    // 401 and 404 still prove that a server answered under this domain, so they pass like 200.
    // Other codes, such as 403 or 500, make detection move on to the next domain.
    const bool reachable = code == 200 || code == 401 || code == 404;
    Console::log(tag, "Domain " + domain + " test: " +
                          (reachable ? QStringLiteral("OK") : QStringLiteral("FAILED (%1)").arg(code)));
    co_return reachable;
}
