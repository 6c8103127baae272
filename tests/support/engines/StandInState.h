#pragma once

#include <QString>
#include <optional>

// What a running stand-in engine tells the simulated host about itself, as one small JSON file
// per process in the folder named by QUORVIA_STANDIN_STATE_DIR (the host sets it for the real
// programs it starts). The file is replaced whole on each change, so a reader sees either the
// old or the new state, never a half-written one.
struct StandInState
{
    quint16 controlPort = 0; // loopback port of the line commands (StandInChannel)
    quint16 entryPort = 0;   // tun2socks: the loopback entry that plays the adapter; 0 elsewhere
    qint64 uplink = 0;       // bytes taken from its clients (the adapter's SentBytes)
    qint64 downlink = 0;     // bytes handed back to them (the adapter's ReceivedBytes)
    bool receiveStalled = false;

    static constexpr const char* directoryVariable = "QUORVIA_STANDIN_STATE_DIR";
    static QString pathFor(const QString& directory, qint64 pid);

    bool write(const QString& path) const;
    // Nothing when the file is missing or unreadable.
    static std::optional<StandInState> read(const QString& path);

    friend bool operator==(const StandInState&, const StandInState&) = default;
};
