#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class EngineProcesses;
class LaunchedProcess;
struct Server;

// Reads the outside engines' output into the engine log: the proxy client's notable lines and
// its standard-error tail (kept for a failed start), and tun2socks' lines with the three
// markers the adapter wait watches. The server's credentials never reach the log, also when
// an engine echoes them.
class EngineOutputReaders
{
public:
    // What tun2socks has said in this attempt.
    struct Tun2socksWatch
    {
        bool stackSeen = false;
        bool fatalSeen = false;
        bool creatingAdapterSeen = false;
    };

    using Log = std::function<void(const QString&)>;

    // The proxy client's notable lines go to `log` with the server's secrets masked; its
    // standard error also into the tail that `processes` keeps.
    static void attachProxyClient(const std::shared_ptr<LaunchedProcess>& process, EngineProcesses& processes,
                                  const QStringList& secrets, Log log);
    // tun2socks' lines mark `watch`; once `connected` says so, only its notable lines are logged.
    static void attachTun2socks(const std::shared_ptr<LaunchedProcess>& process, std::shared_ptr<Tun2socksWatch> watch,
                                std::function<bool()> connected, Log log);

    // The line with the server's credentials masked, then any secret key=value pair.
    static QString scrub(const QString& line, const QStringList& secrets);
    static QStringList secretsOf(const Server& server);
};
