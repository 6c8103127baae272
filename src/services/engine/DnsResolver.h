#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "services/engine/DnsPollutionEvent.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Turns a host name into one public IPv4 address for the engine's host routes. It asks the
// system's resolver first; when that fails or answers with an address no public server has
// (a poisoned answer), it asks the platform's DNS-over-HTTPS resolvers one after the other
// and takes the first acceptable A record. No cache, no state between calls; every line goes
// to the console as "DnsResolver: ...".
class DnsResolver
{
public:
    struct Timings
    {
        Millis systemLookup{3000};
        Millis dohQuery{5000};
    };

    struct DohProvider
    {
        QString name;
        QString url; // the endpoint without its query
    };

    using PollutionListener = std::function<void(const DnsPollutionEvent& event)>;

    static void setTimings(Timings timings);
    static Timings timings();
    // Sees every pollution event as it is made (the diagnostic code and the tests).
    static void setPollutionListener(PollutionListener listener);

    // The address, or nothing when every way failed; never throws. A dotted IPv4 literal is
    // its own answer (private ones too) and an IPv6 literal has none, both without a lookup. Callers bound the whole
    // call themselves: what is still running then goes on to its own end and is dropped.
    static QCoro::Task<std::optional<QString>> resolveHostname(QString host);

    static QCoro::Task<std::optional<QString>> _queryDoH(QString host, DohProvider provider);
    static bool _validateDohResponse(const Json& answer, const QString& host);
    // Four dot-separated parts, each a number from 0 to 255.
    static bool _isValidIPv4(const QString& text);
    // A valid IPv4 outside 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16 and 224 upward.
    static bool _isValidResolvedIP(const QString& text);
    static void _logPollutionEvent(const QString& host, const QString& method, const QString& reason,
                                   const std::optional<QString>& suspiciousIP = std::nullopt);

private:
    static QList<DohProvider> _providers();
    static std::optional<QString> _acceptableAnswer(const Json& answer, const QString& host, const QString& method);
};
