/*
 * Requests a list of sites one after another and writes status, response time and grade for each
 * as report lines. lines() covers the foreign sites with the service's own domain added, then the
 * Chinese sites, and ends with the throughput probe. The tunnel state and routing mode are read
 * once at the start and only choose the explanatory texts; they do not change which sites are
 * requested.
 */
#include "services/diagnostics/ConnectivitySection.h"

#include "platform/PlatformContext.h"
#include "services/diagnostics/DiagnosticHttp.h"
#include "services/diagnostics/ProbeFigures.h"
#include "services/diagnostics/ThroughputProbe.h"

#include <QElapsedTimer>
#include <stdexcept>

namespace {
// The service's own site: the root of its first domain.
QString ownSite()
{
    const QStringList domains = PlatformContext::current().effectiveServiceDomains();
    return domains.isEmpty() ? QString() : domains.first();
}
} // namespace

// The parameters are taken by value, so they live in the coroutine's frame and stay valid while it
// is suspended.
QCoro::Task<QStringList> ConnectivitySection::siteLines(QString url, DiagnosticSources::Timings timings, bool connected)
{
    QStringList out{url + ":"};
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        // Only the length is kept: the page itself is of no interest.
        const DiagnosticHttp::Answer answer = co_await DiagnosticHttp::get(url, timings.siteRequest, 0);
        const qint64 ms = stopwatch.elapsed();
        // Only 200 counts as OK; a 204, for example, is shown with its number and FAILED.
        out << "  Status: " + QString::number(answer.status) + " (" + (answer.status == 200 ? "OK" : "FAILED") + ")";
        out << "  Response Time: " + QString::number(ms) + " ms (" + ProbeFigures::responseGrade(ms) + ")";
    } catch (const std::exception& error) {
        // The failure becomes part of the site's lines, so the remaining sites are still tested.
        out << "  Status: TIMEOUT or ERROR";
        if (!connected)
            out << "  Note: This is expected without VPN in restricted networks";
        out << "  Error: " + QString::fromUtf8(error.what());
    }
    co_return out;
}

QCoro::Task<QStringList> ConnectivitySection::batchLines(QStringList urls, DiagnosticSources::Timings timings, bool connected)
{
    QStringList out;
    for (const QString& url : urls) {
        // Each site is awaited before the next starts, so the requests do not compete with each
        // other and skew the measured times; the waiting times add up instead.
        const QStringList site = co_await siteLines(url, timings, connected);
        out << site;
    }
    co_return out;
}

// The sources are held by reference across every wait below, so the caller must keep them alive
// until the task has finished.
QCoro::Task<QStringList> ConnectivitySection::lines(const DiagnosticSources& sources)
{
    const bool connected = sources.tunnelConnected();
    // Without a routing mode callback the report assumes smart mode.
    const QString mode = sources.routingMode ? sources.routingMode() : QStringLiteral("smart");
    QStringList out{"--- Connectivity Test ---"};
    if (!connected) {
        out << "Note: VPN is not connected. Connectivity tests may fail in restricted networks."
            << "If you are in China or a restricted region, please connect to VPN first." << "";
    }
    // A copy, so adding the service's own domain leaves the configured list unchanged.
    QStringList foreign = sources.endpoints.foreignSites;
    if (const QString site = ownSite(); !site.isEmpty())
        foreign << site;
    out << "Foreign sites (expected: route via VPN in both Smart and Global mode):";
    const QStringList foreignLines = co_await batchLines(foreign, sources.timings, connected);
    out << foreignLines << "";
    // Any mode other than "smart" gets the Global Mode heading.
    out << (mode == "smart" ? "Chinese sites (Smart Mode: should bypass VPN, show local IP):"
                            : "Chinese sites (Global Mode: should route via VPN, show VPN node IP):");
    const QStringList chineseLines = co_await batchLines(sources.endpoints.chineseSites, sources.timings, connected);
    out << chineseLines << "";
    const QStringList probe = co_await ThroughputProbe::run(sources);
    out << probe << "";
    co_return out;
}
