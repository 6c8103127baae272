/*
 * Two stages lead to one address: the platform's system resolver, then the DNS-over-HTTPS
 * endpoints in their listed order. resolveHostname drives the sequence, and _queryDoH does one
 * HTTPS exchange and passes the decoded JSON to _acceptableAnswer, which checks the echoed
 * question before it looks at a record. Both stages end in the same address filter. A refused
 * address or a failed validation is reported through _logPollutionEvent. The timings and the
 * listener are shared by the whole process and read at the moment of use, so a change reaches
 * lookups already under way.
 */
#include "services/engine/DnsResolver.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "platform/HostNameResolver.h"
#include "platform/PlatformContext.h"
#include "platform/windows/Ipv4Text.h"
#include "services/backend/HttpExchange.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QUrl>

namespace {
DnsResolver::Timings& configuredTimings()
{
    // Built on first use, so other static objects may call in during start-up whatever the
    // initialisation order. The reference lets setTimings assign in place.
    static DnsResolver::Timings timings;
    return timings;
}

DnsResolver::PollutionListener& pollutionListener()
{
    // Starts as an empty function, which _logPollutionEvent tests before it calls.
    static DnsResolver::PollutionListener listener;
    return listener;
}

void say(const QString& message)
{
    Console::print(QStringLiteral("DnsResolver: ") + message);
}

QString withoutTrailingPoints(QString name)
{
    // A fully qualified name may end in a dot, so "host.example." and "host.example" must compare
    // equal. A name made only of dots becomes empty.
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

HttpHeaders dohHeaders()
{
    // The Accept header asks for the JSON form of the answer, the one _queryDoH can parse, and not
    // the binary DNS message.
    return {{"Accept", "application/dns-json"}, {"User-Agent", "Quorvia/1.0"}};
}

// The A record's type: the JSON number 1, whether written as an integer or not.
bool isARecord(const Json& entry)
{
    const Json* type = JsonUtil::find(entry, "type");
    return type && type->is_number() && type->get<double>() == 1.0;
}
} // namespace

void DnsResolver::setTimings(Timings timings)
{
    configuredTimings() = timings;
}

DnsResolver::Timings DnsResolver::timings()
{
    return configuredTimings();
}

void DnsResolver::setPollutionListener(PollutionListener listener)
{
    pollutionListener() = std::move(listener);
}

QList<DnsResolver::DohProvider> DnsResolver::_providers()
{
    QList<DohProvider> providers;
    // Read from the platform context on each call; the list order is the order in which
    // resolveHostname tries them.
    for (const DnsOverHttpsEndpoint& endpoint : PlatformContext::current().dnsOverHttpsEndpoints)
        providers << DohProvider{endpoint.name, endpoint.url};
    return providers;
}

QCoro::Task<std::optional<QString>> DnsResolver::resolveHostname(QString host)
{
    // An address literal needs no lookup: a resolver (or a DoH query named after it) has
    // nothing to say about it, and a private one is what the caller asked for.
    if (Ipv4Text::isStrictDottedQuad(host)) {
        say(QStringLiteral("%1 is an IPv4 address; no lookup needed").arg(host));
        co_return host;
    }
    // Text that is no address literal gives a null QHostAddress of unknown protocol, so ordinary
    // names pass on to the lookup.
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol) {
        say(QStringLiteral("%1 is an IPv6 address; the routes take IPv4 only").arg(host));
        co_return std::nullopt;
    }
    say(QStringLiteral("Attempting standard DNS lookup for ") + host);
    // The copied shared_ptr keeps the resolver alive while the coroutine is suspended in lookup,
    // even if the context is changed meanwhile.
    const std::shared_ptr<HostNameResolver> system = PlatformContext::current().hostNameResolver;
    if (!system) {
        say(QStringLiteral("Standard DNS failed for %1: no system resolver").arg(host));
    } else {
        const HostNameResolver::Answer answer = co_await system->lookup(host, configuredTimings().systemLookup);
        if (!answer.addresses.isEmpty()) {
            // Only the first address counts. If it is refused, the rest of the same answer is not
            // tried and DoH takes over.
            const QString first = answer.addresses.first();
            say(QStringLiteral("Standard DNS resolved %1 -> %2").arg(host, first));
            if (_isValidResolvedIP(first))
                co_return first;
            // An IPv6 first answer is refused like a private one: the routes are IPv4 only.
            _logPollutionEvent(host, QStringLiteral("standard"), DnsPollutionEvent::privateRangeReason, first);
        } else if (answer.timedOut || !answer.error.isEmpty()) {
            // An empty answer with neither a timeout nor an error text gets no line here, yet it
            // goes on to DoH like a failure.
            say(QStringLiteral("Standard DNS failed for %1: %2").arg(host, answer.error));
        }
    }

    say(QStringLiteral("Trying DoH fallback for %1 (with DNS pollution protection)").arg(host));
    // One provider at a time, so the waits add up: with the default timings and two endpoints,
    // 3000 + 2 x 5000 = 13000 ms when each step uses its full limit.
    for (const DohProvider& provider : _providers()) {
        const std::optional<QString> address = co_await _queryDoH(host, provider);
        if (address && !address->isEmpty()) {
            say(QStringLiteral("DoH (%1) resolved %2 -> %3").arg(provider.name, host, *address));
            co_return address;
        }
    }
    say(QStringLiteral("All DNS resolution methods failed for ") + host);
    co_return std::nullopt;
}

// Host and provider are taken by value because the coroutine frame must own them across the
// suspension.
QCoro::Task<std::optional<QString>> DnsResolver::_queryDoH(QString host, DohProvider provider)
{
    // A std::exception from the exchange, the decoding or the answer check becomes "no address",
    // so one bad provider does not end the loop in resolveHostname.
    try {
        // setQuery replaces the whole query of the endpoint. A host "a&b" is sent as
        // name=a%26b&type=A.
        QUrl url(provider.url);
        // The name is query data: percent-encoded, so that it can never add a parameter or a
        // fragment of its own.
        url.setQuery(QStringLiteral("name=") + QString::fromLatin1(QUrl::toPercentEncoding(host)) + QStringLiteral("&type=A"),
                     QUrl::StrictMode);
        // Client and headers are locals of the coroutine frame, so they outlive the send that is
        // awaited.
        const std::unique_ptr<QNetworkAccessManager> client = HttpExchange::newClient();
        const HttpHeaders headers = dohHeaders();
        const HttpAnswer answer =
            co_await HttpExchange::send(*client, "GET", url, headers, std::nullopt, configuredTimings().dohQuery);
        if (answer.status != 200) {
            say(QStringLiteral("DoH response status code %1 from %2").arg(answer.status).arg(provider.name));
            co_return std::nullopt;
        }
        const std::optional<Json> decoded = JsonUtil::parse(answer.body, JsonUtil::answerLimits);
        if (!decoded)
            throw std::runtime_error("the answer is not JSON");
        // The method text carries the provider's name, so a pollution event tells which endpoint
        // gave the answer.
        co_return _acceptableAnswer(*decoded, host, QStringLiteral("doh:") + provider.name);
    } catch (const std::exception& error) {
        say(QStringLiteral("DoH query error: ") + QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
}

std::optional<QString> DnsResolver::_acceptableAnswer(const Json& decoded, const QString& host, const QString& method)
{
    // Checked before the records, so an address given for another name is never returned. The
    // event has no suspicious address, as none has been read yet.
    if (!_validateDohResponse(decoded, host)) {
        _logPollutionEvent(host, method, DnsPollutionEvent::failedValidationReason);
        return std::nullopt;
    }
    const Json* records = JsonUtil::find(decoded, "Answer");
    // No Answer array means the name has no address here; that is not pollution, so no event is
    // made.
    if (!records || !records->is_array())
        return std::nullopt;
    for (const Json& entry : *records) {
        // Aliases and other record types are passed over: for records of type 5 then 1, the second
        // supplies the address.
        if (!entry.is_object() || !isARecord(entry) || JsonUtil::isAbsent(entry, "data"))
            continue;
        const Json& data = entry.at("data");
        // Caught in _queryDoH; it ends this provider's turn, later records included.
        if (!data.is_string())
            throw std::runtime_error("an A record's data is not text");
        const QString address = JsonUtil::toQString(data.get<std::string>());
        // Unlike the system lookup, a refused record does not end the search: the next one is
        // tried. Only a well-formed address in a refused range makes an event; malformed text is
        // skipped silently.
        if (_isValidIPv4(address) && _isValidResolvedIP(address))
            return address;
        if (_isValidIPv4(address))
            _logPollutionEvent(host, method, DnsPollutionEvent::privateRangeReason, address);
    }
    return std::nullopt;
}

bool DnsResolver::_validateDohResponse(const Json& answer, const QString& host)
{
    try {
        if (!answer.is_object())
            return false;
        const Json* question = JsonUtil::find(answer, "Question");
        if (!question) {
            say(QStringLiteral("DoH response missing Question field"));
            return false;
        }
        if (!question->is_array() || question->empty() || !question->front().is_object())
            return false;
        // Only the first question is compared, as the query asks just one.
        const JsonUtil::FieldRead<QString> name = JsonUtil::readText(question->front(), "name");
        if (!name.ok())
            return false;
        const QString answered = withoutTrailingPoints(name.value);
        if (answered != withoutTrailingPoints(host)) {
            say(QStringLiteral("DoH response hostname mismatch: asked for %1, got %2").arg(host, answered));
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        say(QStringLiteral("Error validating DoH response: ") + QString::fromUtf8(error.what()));
        return false;
    }
}

bool DnsResolver::_isValidIPv4(const QString& text)
{
    // Empty parts are kept by split, so "1.2.3." has four parts and is refused below for its empty
    // last one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // At most three digits, so toInt sees 999 at the highest and cannot overflow.
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Digits are checked by hand because toInt would also accept a sign, as in "+12".
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool DnsResolver::_isValidResolvedIP(const QString& text)
{
    // This guard is what lets the parts be indexed and converted below without further checks.
    if (!_isValidIPv4(text))
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    const int first = parts.at(0).toInt();
    const int second = parts.at(1).toInt();
    // From 224 upward lie multicast and reserved addresses, which are no single server's.
    if (first == 0 || first == 10 || first == 127 || first >= 224)
        return false;
    if (first == 169 && second == 254)
        return false;
    // Both ends are included: after 172, second parts 16 and 31 are refused while 15 and 32 pass.
    if (first == 172 && second >= 16 && second <= 31)
        return false;
    if (first == 192 && second == 168)
        return false;
    return true;
}

void DnsResolver::_logPollutionEvent(const QString& host, const QString& method, const QString& reason,
                                     const std::optional<QString>& suspiciousIP)
{
    const DnsPollutionEvent event{host, method, suspiciousIP, reason, Clock::current().now()};
    say(QStringLiteral("POLLUTION ALERT - ") + event.toString());
    // The listener runs synchronously, before the lookup goes on.
    if (const PollutionListener& listener = pollutionListener())
        listener(event);
}
