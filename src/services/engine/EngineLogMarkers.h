#pragma once

#include <QString>

// The text markers the engine reads in the outside engines' output.
class EngineLogMarkers
{
public:
    // Proxy client standard output: lines worth logging.
    static bool isNotableProxyClientLine(const QString& line);

    // tun2socks: its network stack runs ("level=info" with "STACK" on standard output).
    static bool isTun2socksStackReady(const QString& chunk);
    // tun2socks standard error: it cannot go on.
    static bool isTun2socksFatal(const QString& chunk);
    // tun2socks standard error: it has begun to create the Wintun adapter.
    static bool isTun2socksCreatingAdapter(const QString& chunk);
    // Once connected, only these tun2socks chunks are still logged.
    static bool isTun2socksStdoutNotableWhenConnected(const QString& chunk);
    static bool isTun2socksStderrNotableWhenConnected(const QString& chunk);

    // A start that the system refused for lack of rights (security software, as a rule).
    static bool isAccessDenied(const QString& errorText);
};
