/*
 * Finds the public address as seen by foreign and by China-side services and reports what the pair
 * says about routing. Each view asks its services in turn and stops at the first acceptable
 * answer, so one that is down or slow only costs time. When both views succeed, lines() adds the
 * connection state, routing mode and server host and hands them to EgressVerdict. The tunnel's own
 * verdict follows independently of the lookups.
 */
#include "services/diagnostics/PublicIpSection.h"

#include "services/diagnostics/DiagnosticHttp.h"
#include "services/diagnostics/EgressVerdict.h"
#include "services/engine/ConnectionEngine.h"
#include "services/tunnel/TunnelService.h"

#include <QRegularExpression>
#include <stdexcept>

namespace {
// Caps only what is kept for parsing; DiagnosticHttp still reads the body to its end.
constexpr qsizetype lookupBodyLimit = 64 * 1024;

void describeSighting(const std::optional<PublicIpSection::Sighting>& sighting, QStringList& out)
{
    if (!sighting) {
        out << "  Unable to retrieve";
        return;
    }
    out << "  Public IP: " + sighting->address << "  Source: " + sighting->url;
}
} // namespace

bool PublicIpSection::isUsableAddress(const QString& address)
{
    return address != "127.0.0.1" && !address.startsWith("127.") && !address.startsWith("169.254.")
           && !address.startsWith("0.");
}

QCoro::Task<std::optional<PublicIpSection::Sighting>> PublicIpSection::foreignView(const DiagnosticSources& sources)
{
    // Asked one after another, so the waits add up: three services at the default 5 s bound can
    // take about 15 s before the view is given up.
    for (const QString& url : sources.endpoints.foreignIpEchoUrls) {
        try {
            const DiagnosticHttp::Answer answer = co_await DiagnosticHttp::get(url, sources.timings.addressLookup, lookupBodyLimit);
            // A trailing newline would break the later comparisons, which match this text exactly
            // against the China-side address and the server's host.
            const QString address = QString::fromUtf8(answer.body).trimmed();
            if (answer.status == 200 && !address.isEmpty())
                co_return Sighting{address, url};
        } catch (const std::exception&) {
            // The next service may answer.
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PublicIpSection::Sighting>> PublicIpSection::chinaView(const DiagnosticSources& sources)
{
    for (const DiagnosticEndpoints::ChinaIpProbe& probe : sources.endpoints.chinaIpProbes) {
        try {
            const DiagnosticHttp::Answer answer = co_await DiagnosticHttp::get(probe.url, sources.timings.addressLookup, lookupBodyLimit);
            if (answer.status != 200)
                continue;
            // The pattern must have a first group. A page without a match, or with an unusable
            // address, leads on to the next probe just as an error status does.
            const QRegularExpressionMatch match = QRegularExpression(probe.pattern).match(QString::fromUtf8(answer.body));
            if (match.hasMatch() && isUsableAddress(match.captured(1)))
                co_return Sighting{match.captured(1), probe.url};
        } catch (const std::exception&) {
            // The next check may answer.
        }
    }
    co_return std::nullopt;
}

// The sources are held by reference across the awaits, so the caller must keep them alive until
// the task ends.
QCoro::Task<QStringList> PublicIpSection::lines(const DiagnosticSources& sources)
{
    QStringList out{"--- Public IP Address ---"};
    const std::optional<Sighting> foreign = co_await foreignView(sources);
    const std::optional<Sighting> china = co_await chinaView(sources);
    out << "Foreign view (expected: VPN node IP):";
    describeSighting(foreign, out);
    out << "China view (expected: local home IP in Smart Mode, VPN node IP in Global Mode):";
    describeSighting(china, out);

    // A verdict needs both addresses; with one missing, the lines above already say which view
    // failed.
    if (foreign && china) {
        // Leaves the section by exception, so LogCollector's guard prints its error line instead
        // of the lines gathered so far.
        if (!sources.engine)
            throw std::runtime_error("no engine");
        EgressVerdict::Inputs inputs;
        inputs.connected = sources.tunnelConnected();
        inputs.routingMode = sources.routingMode ? sources.routingMode() : QStringLiteral("smart");
        inputs.foreignAddress = foreign->address;
        inputs.chinaAddress = china->address;
        // Without a current server the host stays empty, and EgressVerdict skips the test against
        // the node.
        if (const std::optional<Server> server = sources.engine->currentServer())
            inputs.host = server->host;
        inputs.chinaRoutesInstalling = sources.engine->chinaRoutesInstalling();
        out << EgressVerdict::lines(inputs);
    }
    // Outside the block above, so the tunnel's verdict is reported even when both lookups failed.
    if (sources.tunnel) {
        if (const std::optional<QString> verdict = sources.tunnel->egressVerdict())
            out << "App egress check: " + *verdict;
    }
    out << "";
    co_return out;
}
