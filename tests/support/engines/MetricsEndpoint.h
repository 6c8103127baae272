#pragma once

#include "TrafficCounters.h"

#include <QTcpServer>

// Xray's metrics listener: "GET /debug/vars" answers the inbound byte counters as JSON.
class MetricsEndpoint : public QObject
{
    Q_OBJECT
public:
    MetricsEndpoint(const TrafficCounters& counters, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return _server.errorString(); }

private:
    void serve(QTcpSocket* socket);

    const TrafficCounters& _counters;
    QTcpServer _server;
};
