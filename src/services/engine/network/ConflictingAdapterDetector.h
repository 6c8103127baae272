#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CommandRunner;
class NetworkInterfaceList;

// Lists the other VPN and virtual adapters that are up, so that a failed connect can name the
// software that may be in its way. The list of the last detection stays until the next one.
class ConflictingAdapterDetector
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis listingTimeout{6000};
    };

    ConflictingAdapterDetector(std::shared_ptr<CommandRunner> runner, std::shared_ptr<NetworkInterfaceList> interfaces,
                               Log log);

    void setTimings(Timings timings) { _timings = timings; }

    // Get-NetAdapter's Up adapters, else the system's interface list; never throws.
    QCoro::Task<void> detect(); // _detectConflictingAdapters
    const QStringList& conflictingAdapters() const { return _conflictingAdapters; }

    // Not the client's own ("quorvia" in any case), and one of the known words or "tap"
    // standing alone or followed by a digit.
    static bool isConflictingAdapter(const QString& text); // _isConflictingAdapter
    static const QStringList& knownConflictingWords();
    // "Name|Description" as "Name (Description)", or the name alone when the description is
    // empty or the same.
    static QString entryFor(const QString& listingLine);

private:
    QStringList fromInterfaceList() const;
    void logFindings();

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<NetworkInterfaceList> _interfaces;
    Log _log;
    Timings _timings;
    QStringList _conflictingAdapters;
};
