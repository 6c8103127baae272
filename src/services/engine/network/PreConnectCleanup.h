#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// What the engine does before every connect: stops its loopback services, frees its ports from
// its own leftovers (never from another program, whose hold moves the whole port set instead),
// and after a failed attempt or with anything left over ends its own engine processes and
// tunnel routes.
//
// Own components are "xray.exe" and "tun2socks.exe" running from the engine folder, and
// "quorvia.exe". An xray.exe or tun2socks.exe elsewhere on the machine belongs to another
// program (another VPN client ships the same engines) and is never ended.
class PreConnectCleanup
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis netstatTimeout{2000};
        Millis tasklistTimeout{2000};
        Millis killTimeout{2000};
        Millis leftoverKillTimeout{1000};
        Millis processListTimeout{5000};
        Millis serviceStopBound{500};
        Millis portSettlePause{150};
        Millis cleanupSettlePause{200};
    };

    // A loopback service of the engine (the relay, the HTTP-to-SOCKS proxy) stopped first.
    struct LocalService
    {
        QString stoppingLine;
        QString timedOutLine;
        std::function<bool()> isRunning;
        std::function<QCoro::Task<void>()> stop;
    };

    // What the clean-up reads of the engine and the steps it asks of it.
    struct Engine
    {
        QString engineFolder;
        // The last connect or disconnect failed, a process is still recorded or routing is set.
        std::function<bool()> hasLeftovers;
        QList<LocalService> services;
        std::function<QCoro::Task<void>()> cleanupLeftoverRoutes;
        // Forgets the recorded processes without ending them and clears the connection flags.
        std::function<void()> forgetProcessesAndFlags;
    };

    static const QStringList ownComponentImages; // lower case
    static const QStringList engineImages;       // those that must run from the engine folder

    PreConnectCleanup(std::shared_ptr<CommandRunner> runner, Log log, qint64 ownPid);

    void setTimings(Timings timings) { _timings = timings; }

    QCoro::Task<bool> ensureLocalProxyPorts(Engine engine);        // _ensureLocalProxyPorts
    QCoro::Task<void> forceCleanupBeforeConnect(Engine engine);    // never throws
    QCoro::Task<bool> tryFreeLocalProxyPorts(QString engineFolder);
    QCoro::Task<QSet<qint64>> getListeningPidsOnPort(int port);
    QCoro::Task<std::optional<QString>> getImageNameForPid(qint64 pid);
    QCoro::Task<bool> tryKillPidIfOwnedByVpnComponents(qint64 pid, QString engineFolder);
    // Ends every xray.exe and tun2socks.exe that runs from the engine folder, by id.
    QCoro::Task<void> endEngineProcessesInFolder(QString engineFolder);

    // The path names a file inside the folder (separators and case as Windows compares them).
    static bool liesIn(const QString& path, const QString& folder);

private:
    QCoro::Task<std::optional<QString>> executablePathOf(qint64 pid, QString image);
    QCoro::Task<void> stopServices(QList<LocalService> services);

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    qint64 _ownPid;
    Timings _timings;
};
