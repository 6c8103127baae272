#pragma once

#include <QList>
#include <QString>

// Every public service the diagnostic report asks, in one table, so that a deployment (or a
// test on loopback) can point them elsewhere.
struct DiagnosticEndpoints
{
    // A China-side address check: the URL and a pattern whose first group captures the
    // IPv4 address in the answer.
    struct ChinaIpProbe
    {
        QString url;
        QString pattern;
    };

    QStringList foreignIpEchoUrls;      // tried in order; the body is the address
    QList<ChinaIpProbe> chinaIpProbes;  // tried in order
    QStringList foreignSites;           // the service's own site is added at run time
    QStringList chineseSites;
    QString speedTestUrl;               // answers the requested number of bytes

    // The public hosts used in the field.
    static DiagnosticEndpoints defaults();

    // The probe patterns, shared by the default table and test tables.
    static QString jsonMemberPattern(const QString& key);
    static QString dottedQuadPattern();
};
