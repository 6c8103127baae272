#pragma once

#include "base/Timings.h"
#include "models/Server.h"
#include "ui/connection/ConnectionFlowServices.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <memory>

// The gate every connect a signed-in user starts passes before the VPN controller: the
// disconnect cooldown, administrator rights, a refresh of the user group (at most 5 s), the
// premium-server and daily check-in rules, the tunnel service's permission check and a last
// plan and time check. A call ends with a notice, a dialog, a sign-out, an elevated restart, a
// switch to the server list, nothing (cancelled, or the view went away during a wait), or the
// hand-over to the controller. It keeps no state between calls.
class ConnectionFlow
{
public:
    struct Timings
    {
        Millis groupRefreshBound{5000};
        Millis rerunPause{500};
        Millis restartNoticeDuration{4000};
        Millis timeLimitNoticeDuration{3000};
    };

    // What one call works with: the view's context and the state objects behind it.
    struct Context
    {
        ScreenContext screen;
        std::shared_ptr<ConnectionFlowServices> services;
        Timings timings;
    };

    static constexpr const char* tag = "[ConnectionFlow] ";
    static constexpr int serverListTab = 1;
    static constexpr int plansTab = 2;

    // Completes when the flow has ended (after the hand-over's connect has returned, when it
    // got that far).
    static QCoro::Task<> connect(Context context, Server server);

private:
    enum class Next { stop, goOn };

    static QCoro::Task<> _administratorRights(Context context);
    static QCoro::Task<bool> _refreshGroup(Context context);
    static QCoro::Task<Next> _premiumServerRule(Context context, Server server, bool chinese);
    static QCoro::Task<Next> _dailyCheckinRule(Context context, Server server, bool chinese);
    static QCoro::Task<Next> _permissionCheck(Context context, Server server);
    static QCoro::Task<> _actOnPermission(Context context, Server server, QString code);
    static QCoro::Task<> _planAndTimeCheck(Context context, Server server);
    static QCoro::Task<> _handOver(Context context, Server server);
    // A check-in of the premium-server or daily rule: notice, pause and re-run on success.
    static QCoro::Task<> _checkInAndRerun(Context context, Server server, bool chinese, bool tellAlreadyCheckedIn);
    static QCoro::Task<> _pauseAndRerun(Context context, Server server);
    static QCoro::Task<> _showTimeLimitDialog(Context context, Server server, bool canCheckIn);
    static QCoro::Task<> _timeLimitCheckin(Context context, Server server);
    // Not awaited by the flow: its choice acts when the user makes it.
    static QCoro::Task<> _upgradePlanDialog(Context context);
};
