#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The configuration file of the split-tunnel helper, "split_tunnel_divert.conf": one
// KEY=value per line, each ended by a single line feed, in a fixed order.
class SplitTunnelHelperConfig
{
public:
    static constexpr auto fileName = "split_tunnel_divert.conf";
    static constexpr auto tunIp = "10.8.0.2";

    struct Values
    {
        int tunIndex = 0;
        int physicalIndex = 0;
        QString physicalIp;
        QString serverHost;      // as stored in the server record; no line when empty
        QStringList executables; // one EXE line each, in order
    };

    // The file's text. Nothing (and why) when a value holds a control character: a line feed
    // inside a host or a path would add lines the helper reads as settings of their own.
    static std::optional<QString> build(const Values& values, QString* problem = nullptr);
};
