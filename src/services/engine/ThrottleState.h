#pragma once

#include <QtGlobal>
#include <optional>

// The speed limit the engine was last told, and the one told while no tunnel ran, which the
// next connect applies once it is connected.
class ThrottleState
{
public:
    struct Request
    {
        bool enabled = false;
        int speedKbps = 0;
    };

    // Records the limit in force: `speedKbps` kilobits per second as bytes per second.
    void set(bool enabled, int speedKbps);
    // Keeps the limit for the next connect; a later one replaces it.
    void queue(bool enabled, int speedKbps);
    // The queued limit, once: it is forgotten as it is taken.
    [[nodiscard]] std::optional<Request> takePending();

    std::optional<Request> pending() const { return _pending; }
    bool enabled() const { return _enabled; }
    qint64 bytesPerSecond() const { return _bytesPerSecond; }

private:
    bool _enabled = false;
    qint64 _bytesPerSecond = 0;
    std::optional<Request> _pending;
};
