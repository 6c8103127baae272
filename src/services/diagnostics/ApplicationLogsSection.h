#pragma once

#include <QStringList>

class Paths;

// The tails of the start-up log, the VPN log and the tunnel service's debug log.
class ApplicationLogsSection
{
public:
    static QStringList lines(const Paths& paths);

private:
    static void startupLog(const Paths& paths, QStringList& out);
    static void vpnLog(const Paths& paths, QStringList& out);
    static void debugLog(const Paths& paths, QStringList& out);
};
