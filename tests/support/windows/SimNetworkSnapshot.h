#pragma once

#include "support/windows/SimulatedWindowsState.h"

#include <QList>
#include <QMap>
#include <QString>

// The network state of a SimulatedWindows at one moment: adapters (with their DNS servers and
// IPv6 bindings), the IPv4 route table, the machine's IPv6 settings, NRPT rules and the per-user Internet Settings values.
// Compare two with ==; diff() names what changed, for a test's failure message:
//
//     const SimNetworkSnapshot before = host.snapshot();
//     ... connect, disconnect ...
//     QVERIFY2(host.snapshot() == before, qPrintable(host.snapshot().diff(before)));
struct SimNetworkSnapshot
{
    QList<SimAdapter> adapters;   // in index order
    QList<SimRoute> routes;       // in table order; compared as a set
    QList<SimNrptRule> nrptRules;
    QMap<QString, SimRegistryValue> internetSettings;
    SimIpv6State ipv6;

    friend bool operator==(const SimNetworkSnapshot& a, const SimNetworkSnapshot& b);
    friend bool operator!=(const SimNetworkSnapshot& a, const SimNetworkSnapshot& b) { return !(a == b); }

    // The same without the host routes to these addresses: the service's API routes, which a
    // disconnect keeps by design.
    SimNetworkSnapshot withoutHostRoutesTo(const QStringList& addresses) const;

    // One line per item ("adapter ...", "route ...", "nrpt ...", "proxy ...", "ipv6 ...").
    QStringList lines() const;
    // "- line" for what `expected` had and this lacks, "+ line" for what this has in addition;
    // empty when both are equal.
    QString diff(const SimNetworkSnapshot& expected) const;
};

// Lets QCOMPARE print a snapshot.
char* toString(const SimNetworkSnapshot& snapshot);
