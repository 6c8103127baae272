#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;
class FileLookup;
class Paths;

// Turns the application names of the split-tunnel settings into executable paths. One
// process-wide object; it prints to the console only. It runs no script: the client adds no
// firewall rule that a script would have to remove, and a script in the user's folder run
// elevated would be anybody's.
class SplitTunnelManager
{
public:
    struct Timings
    {
        Millis whereTimeout{5000};
    };

    static SplitTunnelManager& instance();

    SplitTunnelManager(const SplitTunnelManager&) = delete;
    SplitTunnelManager& operator=(const SplitTunnelManager&) = delete;

    void setTimings(Timings timings) { _timings = timings; }

    // Records the script's path under the application-support folder; never throws.
    QCoro::Task<void> initialize();
    // The full path of an existing executable for the name, or nothing; never throws.
    QCoro::Task<std::optional<QString>> findAppPath(QString appName);

    std::optional<QString> scriptPath() const { return _scriptPath; }

    // The path-table key a mobile package name stands for ("com.google.chrome" -> "chrome").
    static std::optional<QString> packageKey(const QString& name);
    // The candidate paths of a key, with the folder variables still in them.
    static QStringList candidatePaths(const QString& key);

private:
    SplitTunnelManager(); // _internal

    std::optional<QString> resolveWildcard(const QString& path) const;
    bool exists(const QString& path) const;
    QCoro::Task<std::optional<QString>> findWithWhere(QString searched);

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<Paths> _paths;
    std::shared_ptr<FileLookup> _files;
    Timings _timings;
    std::optional<QString> _scriptPath;
};
