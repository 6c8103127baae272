#pragma once

#include "base/FileIdentity.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The pieces of state of the simulated Windows machine (see SimulatedWindows). Plain values,
// compared with ==, so that snapshots of them can be compared.

enum class SimAdapterKind
{
    Ethernet, // "Ethernet adapter <name>:" in ipconfig
    Wireless, // "Wireless LAN adapter <name>:"
    Tunnel,   // "Unknown adapter <name>:" (Wintun, WireGuard and other userspace tunnels)
};

struct SimAdapter
{
    QString name;        // the connection name ("Ethernet", "Wi-Fi", "Quorvia-tun")
    QString description; // the driver's description
    int index = 0;       // the interface index
    QString status = QStringLiteral("Up"); // "Up", "Disconnected" or "Disabled"
    SimAdapterKind kind = SimAdapterKind::Ethernet;
    QString ipv4Address; // empty when it has none
    QString ipv4Mask;
    QString gateway;     // the IPv4 default gateway configured on it, empty when none
    int metric = 25;     // the interface metric (route print shows route metric + this)
    QStringList dnsServers;
    bool ipv6Bound = true; // the IPv6 protocol binding (ms_tcpip6)
    QString mac;           // "00-1A-2B-3C-4D-5E"; empty for adapters without one
    QString guid;          // "{...}", the transport name in getmac
    bool dhcp = true;
    int mtu = 1500;        // the IPv4 subinterface MTU
    qint64 receivedBytes = 0; // Get-NetAdapterStatistics
    qint64 sentBytes = 0;

    bool isUp() const { return status == QLatin1String("Up"); }
    friend bool operator==(const SimAdapter&, const SimAdapter&) = default;
};

struct SimRoute
{
    QString destination;
    QString mask;
    QString gateway;        // a dotted quad; "On-link" for routes without a next hop
    int interfaceIndex = 0;
    int metric = 0;         // the route's own metric
    bool persistent = false;

    friend bool operator==(const SimRoute&, const SimRoute&) = default;
};

struct SimNrptRule
{
    QString name;           // "{GUID}"
    QStringList nameSpace;  // ".cn", ".baidu.com"
    QStringList nameServers;
    QString comment;

    friend bool operator==(const SimNrptRule&, const SimNrptRule&) = default;
};

// The machine-wide IPv6 settings that leak protection changes (the adapters' own IPv6
// bindings are SimAdapter::ipv6Bound).
struct SimPrefixPolicy
{
    int precedence = 0;
    int label = 0;
    friend bool operator==(const SimPrefixPolicy&, const SimPrefixPolicy&) = default;
};

struct SimIpv6State
{
    // Active-store default routes "::/0" by interface index (1 is the loopback interface).
    QList<int> defaultRouteInterfaces;
    // By prefix; Windows' defaults for the ones the client touches.
    QMap<QString, SimPrefixPolicy> prefixPolicies{
        {QStringLiteral("::1/128"), {50, 0}},
        {QStringLiteral("::/0"), {40, 1}},
        {QStringLiteral("::ffff:0:0/96"), {35, 4}},
        {QStringLiteral("2002::/16"), {30, 2}},
        {QStringLiteral("2001::/32"), {5, 5}},
    };
    // "default", "disabled", "enabled", ...
    QString teredoState = QStringLiteral("default");
    QString sixToFourState = QStringLiteral("default");
    QString isatapState = QStringLiteral("default");

    friend bool operator==(const SimIpv6State&, const SimIpv6State&) = default;
};

struct SimRegistryValue
{
    QString type; // "REG_SZ", "REG_DWORD", "REG_EXPAND_SZ", ...
    QString data; // REG_DWORD as its decimal number
    friend bool operator==(const SimRegistryValue&, const SimRegistryValue&) = default;
};

struct SimSocket
{
    QString protocol = QStringLiteral("TCP"); // "TCP" or "UDP"
    QString address = QStringLiteral("127.0.0.1");
    int port = 0;
    friend bool operator==(const SimSocket&, const SimSocket&) = default;
};

struct SimProcess
{
    // The signed-in user the client runs as, and the machine's own account.
    static constexpr auto clientUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
    static constexpr auto systemUser = "S-1-5-18";

    QString image; // "xray.exe"
    qint64 pid = 0;
    QString executablePath; // as the client started it; empty for the machine's own processes
    // The file it runs, looked at as it started (a link on the way followed, as Windows' loader
    // follows it): that of executablePath on this machine's own file system, else nothing.
    std::optional<FileIdentity> imageFile;
    QString user = QString::fromLatin1(clientUser); // the SID it runs as
    qint64 startTime = 0;   // its creation time, later for each process the machine starts
    qint64 parentPid = 0;
    QList<SimSocket> listening;
    QString sessionName = QStringLiteral("Console");
    int session = 1; // the client's own is 1
    qint64 memoryKb = 10240;
    // Another program's (another VPN tool's engine of the same file name): nothing of this
    // machine's own behaviour, such as our tunnel adapter, follows its start or exit.
    bool anotherProgram = false;
};
