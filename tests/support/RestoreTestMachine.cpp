/*
 * Sets up a simulated machine for restore tests and reports how it differs later from a snapshot
 * taken before. differences() wants the network to match and the journal to hold nothing but API
 * routes, while provableLeftovers() reports a narrower set of traces and does not read the
 * journal. Both join the problems they find with line breaks and answer an empty string when there
 * are none. cutJournalShort() damages the journal on disk, and putBack() returns the simulated
 * network to the snapshot.
 */
#include "support/RestoreTestMachine.h"

#include "base/Json.h"
#include "platform/AdministratorState.h"
#include "platform/MachineStore.h"
#include "platform/PlatformContext.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RestoreJournalRunMarks.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/network/SystemProxyOwnership.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/TestPlatform.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QSet>

#include <algorithm>
#include <bit>

void RestoreTestMachine::prepare(TestPlatform& platform, const QStringList& apiAddresses)
{
    PlatformContext::current().serviceDomains = {"https://api1.quorvia.test", "https://api2.quorvia.test",
                                                 "https://api3.quorvia.test"};
    // The addresses go to the service domains in order, the first to api1. apiAddresses must hold
    // at least three, as at() requires a valid index.
    for (int i = 0; i < 3; ++i)
        platform.hostNameResolver().answer(QStringLiteral("api%1.quorvia.test").arg(i + 1), {apiAddresses.at(i)});
    EngineStandIns::install(platform);
    EngineTestAssets::writeFile(platform.paths().assetsDir() + "/data/chnroute.txt",
                                "1.0.1.0/24\n36.96.0.0/12\n123.0.0.0/8\n223.255.252.0/23\n");
}

void RestoreTestMachine::setUsersOwnSettings(SimulatedWindows& host, const QString& proxyEnable, const QString& autoConfigUrlType)
{
    const QString key = SimulatedWindows::internetSettingsKey();
    host.setRegistryValue(key, "ProxyEnable", {"REG_DWORD", proxyEnable});
    host.setRegistryValue(key, "ProxyServer", {"REG_SZ", "corp:8080"});
    // The expandable form carries an unexpanded %USERPROFILE%, the plain one a query with "&",
    // which a Windows command line treats specially when it is not quoted.
    host.setRegistryValue(key, "AutoConfigURL", {autoConfigUrlType, autoConfigUrlType == QLatin1String("REG_EXPAND_SZ")
                                                                        ? QStringLiteral("file://%USERPROFILE%\\proxy.pac")
                                                                        : QStringLiteral("http://pac.corp/proxy.pac?user=a&b=c")});
    host.setRegistryValue(key, "ProxyOverride", {"REG_SZ", "<local>;*.corp"});
    host.ipv6().teredoState = "client";
    host.ipv6().sixToFourState = "enabled";
    host.ipv6().isatapState = "disabled";
    host.ipv6().prefixPolicies["::ffff:0:0/96"] = {45, 4};
}

// The PIDs returned are for differences() and provableLeftovers(), which report each one that is
// no longer running.
QList<qint64> RestoreTestMachine::addAnotherProgramsEngines(SimulatedWindows& host)
{
    const QString anotherProgramsFolder = QStringLiteral("C:\\Program Files\\OtherVpn\\");
    QList<qint64> pids;
    for (const QString& image : QStringList{"xray.exe", "tun2socks.exe", "hysteria.exe", "split_tunnel_divert.exe"})
        pids << host.addAnotherProgramsProcess(image, anotherProgramsFolder + image);
    return pids;
}

void RestoreTestMachine::forgetThisProcess()
{
    SystemProxyOwnership::forgetThisRun();
    RestoreJournal::forgetThisProcess();
}

void RestoreTestMachine::forgetEveryJournal(const TestPlatform& platform)
{
    const QDir applicationSupport(platform.paths().applicationSupportDir());
    // The "*" also takes folders whose names merely begin with the elevated folder's name, and
    // QDir::Hidden is needed for hidden ones to be listed.
    for (const QString& name : applicationSupport.entryList({QString::fromLatin1(RestoreJournal::elevatedFolderName) + "*"},
                                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(applicationSupport.filePath(name)).removeRecursively();
    // The run marks and places are kept in the machine store, so removing the folders does not
    // clear them; an empty value is written over each. With no store installed this step is
    // skipped.
    if (MachineStore* store = MachineStore::installed()) {
        store->write(QString::fromLatin1(RestoreJournalRunMarks::storeName), {});
        store->write(QString::fromLatin1(RestoreJournalRunMarks::placesName), {});
    }
    forgetThisProcess();
}

QString RestoreTestMachine::journalPath(const TestPlatform& platform)
{
    // Asks AdministratorState without the fallback that PlantedRestoreJournal::clientElevated()
    // has, so call this once the process's rights have been judged.
    return RestoreJournal::filePathOfClient(platform.paths().applicationSupportDir(), AdministratorState::hasAdministratorRights());
}

bool RestoreTestMachine::cutJournalShort(const QString& journalPath)
{
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray whole = file.readAll();
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Half of a JSON object, say 50 bytes of 101, lacks the closing brace and so does not parse.
    file.write(whole.left(whole.size() / 2));
    return true;
}

QString RestoreTestMachine::journalLeftovers(const QString& journalPath)
{
    QFile file(journalPath);
    // A journal that is missing or cannot be opened counts as nothing left.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<Json> document = JsonUtil::parse(file.readAll());
    if (!document)
        return QStringLiteral("a journal that is not JSON");
    QStringList left;
    if (const Json* entries = JsonUtil::find(*document, "entries"); entries && entries->is_object())
        for (const auto& [kind, entry] : entries->items())
            if (kind != RouteJournal::apiRoutesKind)
                left << QString::fromStdString(kind) + QLatin1Char(' ') + QString::fromStdString(entry.dump());
    return left.join(QStringLiteral("; "));
}

QString RestoreTestMachine::differences(const SimulatedWindows& host, const SimNetworkSnapshot& now,
                                        const SimNetworkSnapshot& before, const QString& journalPath,
                                        const QList<qint64>& anotherProgramsEngines)
{
    QStringList problems;
    if (now != before)
        problems << now.diff(before);
    QStringList running;
    // The same images run by another program are not the client's to end, so they are left out
    // here and checked by PID below.
    for (const SimProcess& process : host.processes())
        if (EngineStandIns::images.contains(process.image) && !process.anotherProgram)
            running << process.image;
    if (!running.isEmpty())
        problems << QStringLiteral("still running ") + running.join(QStringLiteral(", "));
    for (const qint64 pid : anotherProgramsEngines)
        if (std::none_of(host.processes().begin(), host.processes().end(),
                         [pid](const SimProcess& process) { return process.pid == pid; }))
            problems << QStringLiteral("another program's engine ended: PID %1").arg(pid);
    if (const QString left = journalLeftovers(journalPath); !left.isEmpty())
        problems << QStringLiteral("journal still holds ") + left;
    // Looks in the journal's own folder; when that folder is gone the list is empty, and nothing
    // is reported.
    const QStringList rangesFiles =
        QFileInfo(journalPath).dir().entryList({QString::fromLatin1(ChinaRouteSetJournal::rangesFilePattern)}, QDir::Files);
    if (!rangesFiles.isEmpty())
        problems << QStringLiteral("left beside the journal: ") + rangesFiles.join(QStringLiteral(", "));
    return problems.join(QLatin1Char('\n'));
}

QString RestoreTestMachine::provableLeftovers(const SimulatedWindows& host, const SimNetworkSnapshot& now,
                                              const SimNetworkSnapshot& before, const QStringList& shippedRanges,
                                              const QList<qint64>& anotherProgramsEngines)
{
    // The blocks a China route may cover: the shipped ranges and the coarse ones. A range is found
    // only when it is written just as cidrOf() writes it.
    const QSet<QString> named = QSet<QString>(shippedRanges.cbegin(), shippedRanges.cend())
        | QSet<QString>(ChinaIpRoutes::coarseBlocks().cbegin(), ChinaIpRoutes::coarseBlocks().cend());
    const auto cidrOf = [](const SimRoute& route) {
        int bits = 0;
        for (const QString& octet : route.mask.split(QLatin1Char('.')))
            bits += std::popcount(unsigned(octet.toInt()) & 0xffu);
        return route.destination + QLatin1Char('/') + QString::number(bits);
    };
    QStringList problems;
    if (now.internetSettings != before.internetSettings) {
        // Two snapshots filled with nothing but the proxy settings, so that changes to routes or
        // adapters stay out of the text.
        SimNetworkSnapshot proxyNow;
        SimNetworkSnapshot proxyBefore;
        proxyNow.internetSettings = now.internetSettings;
        proxyBefore.internetSettings = before.internetSettings;
        problems << proxyNow.diff(proxyBefore);
    }
    for (const SimRoute& route : before.routes)
        if (!now.routes.contains(route))
            problems << QStringLiteral("a route from before is gone: %1 mask %2 via %3 metric %4")
                            .arg(route.destination, route.mask, route.gateway)
                            .arg(route.metric);
    // A route is reported only when it is new, has the China routes' metric and covers a named
    // block; a new route that fails one of these could be somebody else's and is let through.
    for (const SimRoute& route : now.routes)
        if (!before.routes.contains(route) && route.metric == ChinaIpRoutes::routeMetric && named.contains(cidrOf(route)))
            problems << QStringLiteral("a China route left: %1 mask %2 via %3").arg(route.destination, route.mask, route.gateway);
    for (const SimNrptRule& rule : now.nrptRules)
        if (!before.nrptRules.contains(rule))
            problems << QStringLiteral("an NRPT rule left: %1").arg(rule.comment);
    // Reports only a binding that was off before and is on now. One that was on and is now off is
    // let through, as is an adapter missing from either snapshot.
    for (const SimAdapter& adapter : before.adapters)
        for (const SimAdapter& adapterNow : now.adapters)
            if (adapter.name == adapterNow.name && !adapter.ipv6Bound && adapterNow.ipv6Bound)
                problems << QStringLiteral("the IPv6 binding the user had off is on: %1").arg(adapter.name);
    for (const SimProcess& process : host.processes())
        if (EngineStandIns::images.contains(process.image) && !process.anotherProgram)
            problems << QStringLiteral("still running ") + process.image;
    for (const qint64 pid : anotherProgramsEngines)
        if (std::none_of(host.processes().begin(), host.processes().end(),
                         [pid](const SimProcess& process) { return process.pid == pid; }))
            problems << QStringLiteral("another program's engine ended: PID %1").arg(pid);
    return problems.join(QLatin1Char('\n'));
}

void RestoreTestMachine::putBack(SimulatedWindows& host, const SimNetworkSnapshot& before, const QStringList& keptHosts)
{
    // Routes to keptHosts stay even when the snapshot lacks them; the other newer ones go, and the
    // loop below puts back those that were lost.
    host.routes().removeIf([&](const SimRoute& route) { return !keptHosts.contains(route.destination) && !before.routes.contains(route); });
    for (const SimRoute& route : before.routes)
        if (!host.routes().contains(route))
            host.routes() << route;
    host.ipv6() = before.ipv6;
    // Only the IPv6 binding is restored, by adapter name; an adapter the host no longer has is
    // skipped.
    for (const SimAdapter& adapter : before.adapters)
        if (SimAdapter* now = host.adapter(adapter.name))
            now->ipv6Bound = adapter.ipv6Bound;
    host.nrptRules() = before.nrptRules;
    const QString key = SimulatedWindows::internetSettingsKey();
    // The present values are removed first, because writing the old ones back would not delete
    // names added since. keys() returns a list of its own, so the removals do not disturb the
    // loop.
    for (const QString& name : host.internetSettings().keys())
        host.removeRegistryValue(key, name);
    for (auto it = before.internetSettings.cbegin(); it != before.internetSettings.cend(); ++it)
        host.setRegistryValue(key, it.key(), it.value());
}
