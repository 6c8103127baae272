#pragma once

#include "services/diagnostics/DiagnosticSources.h"

#include <QCoroTask>
#include <QStringList>
#include <optional>

// The public address as seen from outside and from inside mainland China, and what the two
// say about the routing.
class PublicIpSection
{
public:
    static QCoro::Task<QStringList> lines(const DiagnosticSources& sources);

    struct Sighting
    {
        QString address;
        QString url;
    };

    // The first echo service that answers 200 with a non-empty body.
    static QCoro::Task<std::optional<Sighting>> foreignView(const DiagnosticSources& sources);
    // The first China-side check whose answer holds a usable address.
    static QCoro::Task<std::optional<Sighting>> chinaView(const DiagnosticSources& sources);

    // Loopback, link-local and "this network" addresses say nothing about the route.
    static bool isUsableAddress(const QString& address);
};
