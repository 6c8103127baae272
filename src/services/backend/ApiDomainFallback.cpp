/*
 * Decides which service domain a backend request goes to and moves on to the next when one cannot
 * be reached. The constructor starts a background lookup of the stored domain; firstAnswer waits
 * for it up to a limit, then tries the domains one after another. Each transport failure is judged
 * to either let the next domain be tried or end the request. The base URL and the lookup's
 * completion sit in a state shared by the instance and the lookup task. A later domain that
 * answers replaces the base URL and is handed to DomainManager.
 */
#include "services/backend/ApiDomainFallback.h"

#include "base/Async.h"
#include "base/Console.h"
#include "platform/PlatformContext.h"
#include "services/backend/ApiException.h"
#include "services/backend/ApiTransportFailure.h"
#include "services/backend/DomainManager.h"
#include "logging/StartupLog.h"

namespace {

const QString tag = QStringLiteral("ApiService");

void startupLog(const QString& line)
{
    StartupLog::write(line);
}

// The error a failed exchange leaves for the caller; the line it writes, when it lets the
// next domain be tried.
struct FailureVerdict
{
    ApiException error;
    QString line;      // empty when the failure is raised at once
    bool tryNext = true;
};

// Connection, TLS, timeout and unclassified failures leave tryNext true and carry a line for
// firstAnswer to write. HTTP and format failures set it false with an empty line, so their text is
// printed here, before the error is raised.
FailureVerdict judge(const ApiTransportFailure& failure, const QString& domain)
{
    using K = ApiTransportFailure::Kind;
    using E = ApiException::Kind;
    switch (failure.kind) {
    case K::connection:
        return {ApiException(E::connection, "No internet connection: " + failure.error),
                "[ApiService] " + domain + " unreachable (SocketException): " + failure.error};
    case K::tls:
        return {ApiException(E::request, "Connection blocked: " + failure.error),
                "[ApiService] " + domain + " TLS handshake failed (possible GFW interference): " + failure.error};
    case K::timeout:
        return {ApiException(E::timeout, QStringLiteral("Connection timeout: Server is unreachable")),
                "[ApiService] " + domain + " timed out"};
    case K::http:
        Console::print("HTTP exception: " + failure.error);
        return {ApiException(E::http, "HTTP error occurred: " + failure.error), {}, false};
    case K::format:
        Console::print("Format exception: " + failure.error);
        return {ApiException(E::format, "Invalid response format: " + failure.error), {}, false};
    case K::other:
        break;
    }
    return {ApiException(E::request, "Request failed: " + failure.error),
            "[ApiService] " + domain + " request error: " + failure.error};
}

} // namespace

struct ApiDomainFallback::Shared
{
    QString baseUrl;
    Async::Completer<> initCompleter;
};

ApiDomainFallback::ApiDomainFallback(Millis initWait) : _initWait(initWait), _shared(std::make_shared<Shared>())
{
    // The default goes in before the lookup starts: set afterwards, it could overwrite a stored
    // domain that the lookup had already written.
    _shared->baseUrl = serviceDomains().value(0) + adminPath;
    Async::fireAndForget(_initializeBaseUrl(_shared));
}

QStringList ApiDomainFallback::serviceDomains()
{
    // A list of any other length is dropped whole, not padded: two configured domains give way to
    // the full configured set.
    const QStringList& configured = PlatformContext::current().serviceDomains;
    // A context assembled by hand (a tool, a test of another layer) may leave them out.
    return configured.size() == 3 ? configured : PlatformContext::configuredServiceDomains();
}

QString ApiDomainFallback::baseUrl() const
{
    return _shared->baseUrl;
}

// ---- initialisation ----

// Runs on a shared state of its own: the instance may be gone before the domain manager answers.
QCoro::Task<void> ApiDomainFallback::_initializeBaseUrl(std::shared_ptr<Shared> shared)
{
    try {
        DomainManager* manager = co_await DomainManager::getInstance();
        const QString domain = co_await manager->getCurrentDomain();
        shared->baseUrl = domain + adminPath;
        Console::log(tag, "Initialized with base URL: " + shared->baseUrl);
    } catch (const std::exception& error) {
        Console::log(tag, "Error initializing base URL: " + QString::fromUtf8(error.what()));
        shared->baseUrl = serviceDomains().value(0) + adminPath;
    }
    // Reached after success and after a caught error alike, so callers waiting in
    // ensureInitialized are released in both cases, with baseUrl already written.
    shared->initCompleter.complete();
}

QCoro::Task<void> ApiDomainFallback::ensureInitialized()
{
    if (_shared->initCompleter.isCompleted())
        co_return;
    // The local copy keeps the completer alive during the wait even if the instance is destroyed
    // meanwhile. Running out of time is not an error: the caller goes on with the base URL as it
    // stands.
    std::shared_ptr<Shared> shared = _shared;
    const std::optional<Async::Done> done = co_await shared->initCompleter.wait(_initWait);
    if (!done)
        Console::log(tag, "Init timeout, using default baseUrl");
}

// ---- domains ----

QString ApiDomainFallback::extractDomain(const QString& url)
{
    const QStringList domains = serviceDomains();
    for (const QString& domain : domains)
        if (url == domain || url.startsWith(domain + '/'))
            return domain;
    return domains.value(0);
}

QStringList ApiDomainFallback::domainsToTry() const
{
    const QString inUse = extractDomain(_shared->baseUrl);
    // The domain in use comes first and the others keep their configured order: with A, B, C
    // configured and B in use, the result is B, A, C. The list therefore has at least one entry.
    QStringList order{inUse};
    for (const QString& domain : serviceDomains())
        if (domain != inUse)
            order << domain;
    return order;
}

QCoro::Task<void> ApiDomainFallback::updateBaseUrl(QString domain)
{
    const QString next = domain + adminPath;
    if (next != _shared->baseUrl) {
        _shared->baseUrl = next;
        Console::log(tag, "Updated base URL to: " + next);
    }
    co_return;
}

QCoro::Task<void> ApiDomainFallback::adoptWorkingDomain(QString domain)
{
    // The switch in memory comes first, so this instance stays on the working domain even when
    // saving it fails. That failure is only logged, and firstAnswer can still return the answer it
    // holds.
    co_await updateBaseUrl(domain);
    try {
        DomainManager* manager = co_await DomainManager::getInstance();
        co_await manager->setCurrentDomain(domain);
    } catch (const std::exception& error) {
        Console::log(tag, "Error saving domain to DomainManager: " + QString::fromUtf8(error.what()));
    }
}

// ---- request with fallback ----

QCoro::Task<ApiTransport::RawAnswer> ApiDomainFallback::firstAnswer(QString method, QString path, Send send)
{
    // Must precede domainsToTry, which takes its first entry from the base URL the lookup may
    // still change.
    co_await ensureInitialized();
    const QStringList domains = domainsToTry();
    if (domains.size() > 1)
        startupLog("[ApiService] " + method + ' ' + path + " — will try " + domains.join(" -> ") + " in order");

    ApiException lastError(ApiException::Kind::request, QStringLiteral("Request failed: no domain reachable"));
    for (int i = 0; i < domains.size(); ++i) {
        const QString& domain = domains[i];
        ApiTransport::RawAnswer answer;
        try {
            // The status is not examined here: an error status that send returns ends the loop
            // just as a 200 does. Only a thrown ApiTransportFailure leads to the next domain;
            // other exceptions leave this method.
            answer = co_await send(domain + adminPath);
        } catch (const ApiTransportFailure& failure) {
            FailureVerdict verdict = judge(failure, domain);
            if (!verdict.tryNext)
                throw verdict.error;
            Console::print(verdict.line);
            startupLog(verdict.line);
            lastError = std::move(verdict.error);
            continue;
        }
        // Index 0 is the domain already in use, so only a later one needs adopting.
        if (i > 0) {
            Console::log(tag, domain + " reachable, adopting as active domain");
            startupLog("[ApiService] GFW FALLBACK: " + domain + " answered " + path + " — adopting as active domain");
            co_await adoptWorkingDomain(domain);
        }
        co_return answer;
    }
    startupLog("[ApiService] All domains unreachable for " + path + " (tried " + domains.join(", ") +
               "): " + lastError.message);
    // The caller sees the last domain's failure only: a timeout on A, a TLS failure on B and a
    // refused connection on C surface as Kind::connection.
    throw lastError;
}
