/*
 * Holds the speed limit in force and, apart from it, one waiting for a connection.
 */
#include "services/engine/ThrottleState.h"

#include <utility>

void ThrottleState::set(bool enabled, int speedKbps)
{
    _enabled = enabled;
    // 8000 Kbps become 1000000 bytes per second; widening first keeps the product from overflowing
    // int.
    _bytesPerSecond = qint64(speedKbps) * 1000 / 8;
}

void ThrottleState::queue(bool enabled, int speedKbps)
{
    _pending = Request{enabled, speedKbps};
}

std::optional<ThrottleState::Request> ThrottleState::takePending()
{
    return std::exchange(_pending, std::nullopt);
}
