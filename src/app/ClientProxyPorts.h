#pragma once

#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// Whether the system proxy's "ProxyServer" is this client's own, for the start-up and the exit:
// it names 127.0.0.1 with a port this run pointed the system proxy at or the restore journal (in
// the application-support folder) recorded (where the client keeps it for its rights). The wide set of every place the engine's ports may
// move to counts only while the journal cannot be read or holds a system-proxy entry whose ports
// cannot be read, and then only a port nothing listens on (a connect there is refused): another
// program's live loopback proxy (127.0.0.1:10809 of another tool) is never ours.
class ClientProxyPorts
{
public:
    static QCoro::Task<bool> isClientProxy(QString proxyServer);
    // The client's restore journal (in its place for the process's rights) and its file; none
    // without the platform's paths.
    static QString journalPath();
    static std::optional<RestoreJournal> journal(RestoreJournal::Log log);
};
