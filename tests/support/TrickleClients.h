#pragma once

#include "base/Timings.h"
#include "support/RecordingSocket.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

// Many slow clients of one loopback listener: each connects and then sends the same bytes,
// one byte per period, as a client that holds a connection open on purpose would.
class TrickleClients : public QObject
{
public:
    TrickleClients(int count, quint16 port, QByteArray bytes, Millis period);

    int count() const { return int(_clients.size()); }
    int connectedCount() const;
    int endedCount() const;
    // Bytes sent so far to each client still open.
    int bytesSent() const { return _sent; }

private:
    void sendNextByte();

    std::vector<std::unique_ptr<RecordingSocket>> _clients;
    QByteArray _bytes;
    int _sent = 0;
    QTimer _timer;
};
