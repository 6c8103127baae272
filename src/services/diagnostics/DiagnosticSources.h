#pragma once

#include "base/Timings.h"
#include "services/diagnostics/DiagnosticEndpoints.h"

#include <QString>
#include <functional>
#include <memory>

class ConnectionEngine;
class NetworkInterfaceList;
class TunnelService;

// What the diagnostic report reads, injected so that it can be built against fakes.
struct DiagnosticSources
{
    struct Timings
    {
        Millis addressLookup{5000};   // one IP echo service or China-side check
        Millis siteRequest{30000};    // one probe site, body included
        Millis probeStep{20000};      // connecting to and the head of the speed test; and a pause between chunks
        Millis probeReading{20000};   // reading the speed test's body
    };

    TunnelService* tunnel = nullptr;
    ConnectionEngine* engine = nullptr;
    std::shared_ptr<NetworkInterfaceList> interfaces;
    DiagnosticEndpoints endpoints;
    // The stored "routing_mode"; "smart" when absent.
    std::function<QString()> routingMode;
    Timings timings;

    bool tunnelConnected() const;
};
