#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class LaunchedProcess;
class V2RayService;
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

    static void attachProxyClient(V2RayService& engine, const std::shared_ptr<LaunchedProcess>& process);
    static void attachTun2socks(V2RayService& engine, const std::shared_ptr<LaunchedProcess>& process,
                                std::shared_ptr<Tun2socksWatch> watch);

    // The line with the server's credentials masked, then any secret key=value pair.
    static QString scrub(const QString& line, const QStringList& secrets);
    static QStringList secretsOf(const Server& server);

    static constexpr int stderrTailSize = 15;
};
