#pragma once

#include "platform/IWintun.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class SimulatedWindows;

// The Wintun library of a test: adapters and sessions as counted handles, packets that
// Windows "sends into" the adapter injected by the test, packets the client delivers into it
// captured. Every call is logged ("createAdapter Quorvia Owl", "startSession 4194304",
// "endSession", "closeAdapter"; the per-packet calls are only counted).
//
// Given a SimulatedWindows, the adapter appears there as Windows shows it: created
// "Disconnected" with the description "<tunnel type> Tunnel", Up while a session runs, gone
// (with its routes) when closed.
class FakeWintun final : public IWintun
{
public:
    explicit FakeWintun(SimulatedWindows* host = nullptr) : _host(host) {}
    ~FakeWintun() override;

    WintunAdapterHandle createAdapter(const std::u16string& name, const std::u16string& tunnelType,
                                      std::uint32_t* lastError = nullptr) override;
    void closeAdapter(WintunAdapterHandle adapter) override;
    WintunSessionHandle startSession(WintunAdapterHandle adapter, std::uint32_t ringCapacity,
                                     std::uint32_t* lastError = nullptr) override;
    void endSession(WintunSessionHandle session) override;
    std::uint8_t* receivePacket(WintunSessionHandle session, std::uint32_t* packetSize) override;
    void releaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet) override;
    std::uint8_t* allocateSendPacket(WintunSessionHandle session, std::uint32_t packetSize) override;
    void sendPacket(WintunSessionHandle session, const std::uint8_t* packet) override;

    // --- script ----------------------------------------------------------------------------
    // The next create or start fails with this last-error code.
    void failCreateAdapter(std::uint32_t code) { _createError = code; }
    void failStartSession(std::uint32_t code) { _sessionError = code; }
    // A packet Windows routed into the adapter, for the client to receive.
    void injectOutbound(const QByteArray& packet) { _outbound.push_back(packet); }
    // While set, allocateSendPacket answers null, as a full send ring does.
    void setRingFull(bool full) { _ringFull = full; }

    // --- what happened ---------------------------------------------------------------------
    const QStringList& calls() const { return _calls; }
    const QList<QByteArray>& delivered() const { return _delivered; }
    int receiveCalls() const { return _receiveCalls; }
    int allocateCalls() const { return _allocateCalls; }
    int pendingOutbound() const { return int(_outbound.size()); }
    int openAdapters() const { return int(_adapters.size()); }
    int openSessions() const { return int(_sessions.size()); }
    // Received and not yet released; released twice, or never received (each release that
    // does not match one receive counts).
    int unreleasedPackets() const { return int(_received.size()); }
    int badReleases() const { return _badReleases; }
    // Allocated and never sent.
    int unsentAllocations() const { return int(_allocated.size()); }
    std::optional<std::uint32_t> lastRingCapacity() const { return _ringCapacity; }
    // Nothing left open and every packet accounted for.
    bool isClean() const
    {
        return _adapters.empty() && _sessions.empty() && _received.empty() && _badReleases == 0 && _allocated.empty();
    }

private:
    struct Adapter
    {
        QString name;
    };
    struct Session
    {
        WintunAdapter* adapter = nullptr;
    };

    void setHostStatus(const QString& name, const QString& status);

    SimulatedWindows* _host = nullptr;
    std::optional<std::uint32_t> _createError;
    std::optional<std::uint32_t> _sessionError;
    std::optional<std::uint32_t> _ringCapacity;
    bool _ringFull = false;
    std::deque<QByteArray> _outbound;
    QMap<WintunAdapter*, Adapter> _adapters;
    QMap<WintunSession*, Session> _sessions;
    QMap<const std::uint8_t*, std::shared_ptr<QByteArray>> _received;
    QMap<const std::uint8_t*, std::shared_ptr<QByteArray>> _allocated;
    QList<QByteArray> _delivered;
    QStringList _calls;
    int _receiveCalls = 0;
    int _allocateCalls = 0;
    int _badReleases = 0;
    std::uintptr_t _nextHandle = 0x1000;
};
