/*
 * Turns the two public addresses into the report's verdict on routing. Without a connection there
 * is nothing to judge. Otherwise the foreign address is first compared with the server's host to
 * see whether traffic leaves through the node at all, and only then does the routing mode decide
 * whether the two views should differ or agree.
 */
#include "services/diagnostics/EgressVerdict.h"

namespace {
QStringList smartModeLines(const EgressVerdict::Inputs& in)
{
    if (in.foreignAddress != in.chinaAddress)
        return {"Smart Mode bypass: OK (China traffic bypasses VPN, foreign traffic uses VPN)"};
    // Equal addresses are not yet a failure while the China routes are still being installed.
    if (in.chinaRoutesInstalling)
        return {"Smart Mode bypass: STILL WARMING UP (China route installation is in progress — only the coarse /8 "
                "blocks are active so far, so China traffic outside them is still using the VPN node "
                + in.foreignAddress + ". Re-run this report once installation completes.)"};
    return {"Smart Mode bypass: NOT WORKING (China traffic is going through the VPN node " + in.foreignAddress
            + " instead of the local connection)"};
}

// The reverse of smart mode: here equal addresses mean success.
QStringList globalModeLines(const EgressVerdict::Inputs& in)
{
    if (in.foreignAddress == in.chinaAddress)
        return {"Global Mode routing: OK (all traffic goes through VPN, both views show VPN node IP)"};
    return {"Global Mode routing: NOT WORKING (China traffic is bypassing VPN — should go through VPN node)"};
}
} // namespace

QStringList EgressVerdict::lines(const Inputs& in)
{
    if (!in.connected)
        return {"Smart Mode bypass: N/A (VPN not connected — connect first to test bypass)"};
    // Textual on purpose: a server known by name cannot be matched to an address here.
    if (!in.host || in.foreignAddress == *in.host)
        return in.routingMode == "smart" ? smartModeLines(in) : globalModeLines(in);
    QStringList out{"Tunnel egress: BROKEN (foreign traffic exits as " + in.foreignAddress + ", not via the connected node "
                    + *in.host + " — traffic is bypassing the VPN entirely)"};
    // Equal views would otherwise read as a smart mode fault, though the tunnel itself is being
    // bypassed. Differing views add no second line.
    if (in.foreignAddress == in.chinaAddress)
        out << "Smart Mode bypass: cannot be evaluated while the tunnel is bypassed";
    return out;
}
