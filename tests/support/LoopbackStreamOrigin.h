#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

// A TCP origin on 127.0.0.1 behind the proxies under test. It either echoes every byte back
// until the peer closes, or serves a payload and closes: at once, or once the bytes received
// end with a trigger (a request head "\r\n\r\n", a chunked body's last chunk). What every
// connection sent is kept.
class LoopbackStreamOrigin : public QObject
{
    Q_OBJECT
public:
    enum class Mode { echo, serve };

    explicit LoopbackStreamOrigin(Mode mode, QByteArray payload = {}, QByteArray trigger = {}, QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return _server.serverPort(); }
    int connectionCount() const { return int(_received.size()); }
    QByteArray received(int connection) const { return _received.value(connection); }

private:
    void accept(QTcpSocket* socket);

    Mode _mode;
    QByteArray _payload;
    QByteArray _trigger;
    QTcpServer _server;
    QList<QByteArray> _received;
};
