#pragma once

class AccountSession;
class AutoLogUpload;
class TrafficMeter;
class TunnelFacade;
class UsageWatcher;

// The process-wide services the VPN controller drives, taken once at its construction.
// None is owned by the controller.
struct VpnProviderServices
{
    TunnelFacade* facade = nullptr;
    AccountSession* account = nullptr;
    UsageWatcher* usageWatcher = nullptr;
    TrafficMeter* trafficMeter = nullptr;
    AutoLogUpload* logUpload = nullptr;

    // The process-wide instances.
    static VpnProviderServices standard();
};
