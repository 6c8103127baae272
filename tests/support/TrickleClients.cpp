/*
 * Opens all connections at once and lets one shared timer feed them, with a single position in the
 * bytes for all clients.
 */
#include "support/TrickleClients.h"

TrickleClients::TrickleClients(int count, quint16 port, QByteArray bytes, Millis period) : _bytes(std::move(bytes))
{
    for (int i = 0; i < count; ++i) {
        _clients.push_back(std::make_unique<RecordingSocket>());
        _clients.back()->connectTo(port);
    }
    connect(&_timer, &QTimer::timeout, this, &TrickleClients::sendNextByte);
    _timer.start(period);
}

int TrickleClients::connectedCount() const
{
    int connected = 0;
    for (const auto& client : _clients)
        connected += client->isConnected() ? 1 : 0;
    return connected;
}

int TrickleClients::endedCount() const
{
    int ended = 0;
    for (const auto& client : _clients)
        ended += client->hasEnded() ? 1 : 0;
    return ended;
}

void TrickleClients::sendNextByte()
{
    // Checked before sliced(), which needs a position in range; the connections stay open after
    // the last byte.
    if (_sent >= _bytes.size()) {
        _timer.stop();
        return;
    }
    for (const auto& client : _clients) {
        if (client->isConnected() && !client->hasEnded())
            client->write(_bytes.sliced(_sent, 1));
    }
    // Moves on for all clients, so one not yet connected misses this byte.
    ++_sent;
}
