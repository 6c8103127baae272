#pragma once

#include <cstdint>
#include <string>

// Opaque handles of the Wintun library; only the library knows what they point at.
struct WintunAdapter;
struct WintunSession;
using WintunAdapterHandle = WintunAdapter*;
using WintunSessionHandle = WintunSession*;

// The eight calls of the Wintun library that the tunnel's own packet path makes. Standard C++
// only (no Qt), so that the Win32 loader implements it directly and mingw-w64 builds it.
//
// Every call is safe on an unbound library and with a null handle: it then does nothing and
// answers null (with an error code where the call reports one).
class IWintun
{
public:
    virtual ~IWintun() = default;

    // A new adapter with this name and tunnel type (no requested GUID), or null with the
    // system's last-error code in *lastError.
    virtual WintunAdapterHandle createAdapter(const std::u16string& name, const std::u16string& tunnelType,
                                              std::uint32_t* lastError = nullptr) = 0;
    virtual void closeAdapter(WintunAdapterHandle adapter) = 0;

    // A session on the adapter with a ring of ringCapacity bytes, or null with the last-error code.
    virtual WintunSessionHandle startSession(WintunAdapterHandle adapter, std::uint32_t ringCapacity,
                                             std::uint32_t* lastError = nullptr) = 0;
    virtual void endSession(WintunSessionHandle session) = 0;

    // The next packet that Windows sent into the adapter with its size in *packetSize, or null
    // when none is waiting. Each packet received is released exactly once.
    virtual std::uint8_t* receivePacket(WintunSessionHandle session, std::uint32_t* packetSize) = 0;
    virtual void releaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet) = 0;

    // Space for a packet of packetSize bytes towards Windows, or null when the ring is full;
    // sendPacket hands the filled space to the adapter.
    virtual std::uint8_t* allocateSendPacket(WintunSessionHandle session, std::uint32_t packetSize) = 0;
    virtual void sendPacket(WintunSessionHandle session, const std::uint8_t* packet) = 0;
};
