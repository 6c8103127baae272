/*
 * Answers HTTP requests with a JSON snapshot of the traffic counters, one response per connection.
 * The counters are held by reference and read when a request is complete, so the object must
 * outlive this endpoint and each reply shows the values of that moment.
 */
#include "MetricsEndpoint.h"

#include <QTcpSocket>
#include <nlohmann/json.hpp>

MetricsEndpoint::MetricsEndpoint(const TrafficCounters& counters, QObject* parent)
    : QObject(parent), _counters(counters)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            serve(socket);
    });
}

bool MetricsEndpoint::listen(const QHostAddress& address, quint16 port)
{
    return _server.listen(address, port);
}

void MetricsEndpoint::serve(QTcpSocket* socket)
{
    // The handler's closure shares the buffer, so it outlives this call and goes away with the
    // socket.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // A request may arrive in several pieces; nothing is parsed before the blank line that
        // ends its headers.
        if (!buffer->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        QByteArray status = "404 Not Found";
        QByteArray body = "not found\n";
        // The match is exact, so the same path with a query string gets the 404.
        if (requestLine.size() >= 2 && requestLine[0] == "GET" && requestLine[1] == "/debug/vars") {
            nlohmann::ordered_json inbound = nlohmann::ordered_json::object();
            for (auto it = _counters.byInbound.cbegin(); it != _counters.byInbound.cend(); ++it)
                inbound[it.key().toStdString()] = {{"downlink", it.value().downlink}, {"uplink", it.value().uplink}};
            // Both tags are present even with no counter of their own, so a reader finds zeros
            // there and not a missing key.
            for (const char* tag : {"socks", "http"})
                if (!inbound.contains(tag))
                    inbound[tag] = {{"downlink", 0}, {"uplink", 0}};
            nlohmann::ordered_json document = {{"stats", {{"inbound", inbound}}}};
            status = "200 OK";
            body = QByteArray::fromStdString(document.dump());
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Qt sends the pending bytes before it closes, so the response is not cut short.
        socket->disconnectFromHost();
    });
}
