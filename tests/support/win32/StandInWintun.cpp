// A stand-in for wintun.dll with the library's eight entry points, for the loader's tests. It
// creates no network adapter: each session is an in-memory packet ring of the requested
// capacity, and a packet sent into the adapter comes back out of it as if Windows had sent it.
// Built twice: complete, and with QUORVIA_STANDIN_LEAVE_OUT_RELEASE defined, without
// WintunReleaseReceivePacket (a library that lacks one function).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

namespace {

struct Adapter
{
    std::wstring name;
    std::wstring tunnelType;
};

using Packet = std::vector<BYTE>;

struct Session
{
    std::size_t capacity = 0;
    std::size_t used = 0; // bytes of the ring taken by allocated, queued and received packets
    std::map<const BYTE*, std::unique_ptr<Packet>> allocated;
    std::deque<std::unique_ptr<Packet>> queued;
    std::map<const BYTE*, std::unique_ptr<Packet>> received;
};

constexpr DWORD minimumRing = 0x20000;
constexpr DWORD maximumRing = 0x4000000;
constexpr DWORD maximumPacket = 0xFFFF;

bool isPowerOfTwo(DWORD value)
{
    return value && !(value & (value - 1));
}

template <typename Result>
Result failWith(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

} // namespace

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

STANDIN_EXPORT void* WINAPI WintunCreateAdapter(const wchar_t* name, const wchar_t* tunnelType, const GUID*)
{
    if (!name || !*name || !tunnelType)
        return failWith<void*>(ERROR_INVALID_PARAMETER);
    return new Adapter{name, tunnelType};
}

STANDIN_EXPORT void WINAPI WintunCloseAdapter(void* adapter)
{
    delete static_cast<Adapter*>(adapter);
}

STANDIN_EXPORT void* WINAPI WintunStartSession(void* adapter, DWORD capacity)
{
    if (!adapter)
        return failWith<void*>(ERROR_INVALID_HANDLE);
    if (!isPowerOfTwo(capacity) || capacity < minimumRing || capacity > maximumRing)
        return failWith<void*>(ERROR_INVALID_PARAMETER);
    auto* session = new Session;
    session->capacity = capacity;
    return session;
}

STANDIN_EXPORT void WINAPI WintunEndSession(void* session)
{
    delete static_cast<Session*>(session);
}

STANDIN_EXPORT BYTE* WINAPI WintunReceivePacket(void* handle, DWORD* packetSize)
{
    auto* session = static_cast<Session*>(handle);
    if (session->queued.empty())
        return failWith<BYTE*>(ERROR_NO_MORE_ITEMS);
    std::unique_ptr<Packet> packet = std::move(session->queued.front());
    session->queued.pop_front();
    BYTE* data = packet->data();
    *packetSize = DWORD(packet->size());
    session->received[data] = std::move(packet);
    return data;
}

#if !defined(QUORVIA_STANDIN_LEAVE_OUT_RELEASE)
STANDIN_EXPORT void WINAPI WintunReleaseReceivePacket(void* handle, const BYTE* packet)
{
    auto* session = static_cast<Session*>(handle);
    const auto found = session->received.find(packet);
    if (found == session->received.end())
        return;
    session->used -= found->second->size();
    session->received.erase(found);
}
#endif

STANDIN_EXPORT BYTE* WINAPI WintunAllocateSendPacket(void* handle, DWORD packetSize)
{
    auto* session = static_cast<Session*>(handle);
    if (packetSize == 0 || packetSize > maximumPacket)
        return failWith<BYTE*>(ERROR_INVALID_PARAMETER);
    if (session->used + packetSize > session->capacity)
        return failWith<BYTE*>(ERROR_BUFFER_OVERFLOW);
    auto packet = std::make_unique<Packet>(packetSize);
    BYTE* data = packet->data();
    session->used += packetSize;
    session->allocated[data] = std::move(packet);
    return data;
}

STANDIN_EXPORT void WINAPI WintunSendPacket(void* handle, const BYTE* packet)
{
    auto* session = static_cast<Session*>(handle);
    const auto found = session->allocated.find(packet);
    if (found == session->allocated.end())
        return;
    session->queued.push_back(std::move(found->second));
    session->allocated.erase(found);
}
