/*
 * Plays a Wintun driver in memory. Adapters and sessions live in maps keyed by invented handles,
 * and packets in maps keyed by the address of their bytes, so a later release, send or close is
 * matched by looking its pointer up. A session needs an open adapter, and packets move only while
 * their session is in the map. With a host given, creating, starting, ending and closing are
 * mirrored there by adapter name.
 */
#include "support/FakeWintun.h"

#include "support/windows/SimulatedWindows.h"

FakeWintun::~FakeWintun() = default;

WintunAdapterHandle FakeWintun::createAdapter(const std::u16string& name, const std::u16string& tunnelType,
                                              std::uint32_t* lastError)
{
    const QString adapterName = QString::fromStdU16String(name);
    const QString type = QString::fromStdU16String(tunnelType);
    _calls << QStringLiteral("createAdapter %1 %2").arg(adapterName, type);
    if (_createError) {
        if (lastError)
            *lastError = *_createError;
        // An armed error is spent by one call, so a retry straight after it succeeds.
        _createError.reset();
        return nullptr;
    }
    // Handles are bare numbers, never dereferenced here. Adapters and sessions draw on the same
    // counter, which goes from 0x1000 to 0x1010, then 0x1020, so no value is null or shared by the
    // two kinds.
    auto* handle = reinterpret_cast<WintunAdapter*>(_nextHandle += 0x10);
    _adapters.insert(handle, Adapter{adapterName});
    // An adapter already on the host under this name keeps its own settings.
    if (_host && !_host->adapter(adapterName)) {
        SimAdapter adapter;
        adapter.name = adapterName;
        adapter.description = type + QStringLiteral(" Tunnel");
        adapter.kind = SimAdapterKind::Tunnel;
        adapter.status = QStringLiteral("Disconnected");
        adapter.metric = 5;
        adapter.dhcp = false;
        _host->addAdapter(adapter);
    }
    return handle;
}

void FakeWintun::closeAdapter(WintunAdapterHandle adapter)
{
    if (!adapter)
        return;
    _calls << QStringLiteral("closeAdapter");
    const auto found = _adapters.find(adapter);
    if (found == _adapters.end())
        return;
    // The host goes first because the name is read from the entry erased below.
    if (_host)
        _host->removeAdapter(found->name);
    _adapters.erase(found);
}

WintunSessionHandle FakeWintun::startSession(WintunAdapterHandle adapter, std::uint32_t ringCapacity,
                                             std::uint32_t* lastError)
{
    if (!adapter)
        return nullptr;
    _calls << QStringLiteral("startSession %1").arg(ringCapacity);
    _ringCapacity = ringCapacity;
    // An armed error wins over an unknown handle; with none armed, the unknown handle yields code
    // 6.
    if (_sessionError || !_adapters.contains(adapter)) {
        if (lastError)
            *lastError = _sessionError.value_or(6); // ERROR_INVALID_HANDLE
        _sessionError.reset();
        return nullptr;
    }
    auto* handle = reinterpret_cast<WintunSession*>(_nextHandle += 0x10);
    _sessions.insert(handle, Session{adapter});
    setHostStatus(_adapters.value(adapter).name, QStringLiteral("Up"));
    return handle;
}

void FakeWintun::endSession(WintunSessionHandle session)
{
    if (!session)
        return;
    _calls << QStringLiteral("endSession");
    const auto found = _sessions.find(session);
    if (found == _sessions.end())
        return;
    setHostStatus(_adapters.value(found->adapter).name, QStringLiteral("Disconnected"));
    _sessions.erase(found);
}

std::uint8_t* FakeWintun::receivePacket(WintunSessionHandle session, std::uint32_t* packetSize)
{
    ++_receiveCalls;
    if (!session || !_sessions.contains(session) || _outbound.empty())
        return nullptr;
    auto packet = std::make_shared<QByteArray>(_outbound.front());
    _outbound.pop_front();
    // The map's shared pointer keeps these bytes at a fixed address until the release. Non-const
    // data() also detaches them from any copy the test still holds, so writing through the pointer
    // can't change that copy.
    auto* data = reinterpret_cast<std::uint8_t*>(packet->data());
    _received.insert(data, packet);
    if (packetSize)
        *packetSize = std::uint32_t(packet->size());
    return data;
}

void FakeWintun::releaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet)
{
    if (!session || !packet)
        return;
    if (_received.remove(packet) == 0)
        ++_badReleases;
}

std::uint8_t* FakeWintun::allocateSendPacket(WintunSessionHandle session, std::uint32_t packetSize)
{
    ++_allocateCalls;
    if (!session || !_sessions.contains(session) || _ringFull)
        return nullptr;
    auto space = std::make_shared<QByteArray>(qsizetype(packetSize), '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(space->data());
    _allocated.insert(data, space);
    return data;
}

void FakeWintun::sendPacket(WintunSessionHandle session, const std::uint8_t* packet)
{
    if (!session || !packet)
        return;
    // Taking the entry out makes a second send of the same pointer find null and deliver nothing.
    const std::shared_ptr<QByteArray> space = _allocated.take(packet);
    if (space)
        _delivered << *space;
}

void FakeWintun::setHostStatus(const QString& name, const QString& status)
{
    if (!_host)
        return;
    if (SimAdapter* adapter = _host->adapter(name))
        adapter->status = status;
}
