#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

// A test's TCP client that keeps every byte it receives and notes the end of the stream.
// Wait on it with QTRY_* (received().size(), hasEnded()); it never blocks the event loop.
class RecordingSocket : public QObject
{
    Q_OBJECT
public:
    explicit RecordingSocket(QObject* parent = nullptr);
    // Adopts an accepted or already connected socket.
    explicit RecordingSocket(QTcpSocket* socket, QObject* parent = nullptr);

    void connectTo(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
    bool isConnected() const { return _socket->state() == QAbstractSocket::ConnectedState; }
    void write(const QByteArray& bytes);
    void close() { _socket->disconnectFromHost(); }

    const QByteArray& received() const { return _received; }
    // Drops the first n received bytes (a reply already checked), keeping the rest.
    QByteArray take(qsizetype n);
    bool hasEnded() const { return _ended; }
    int readCount() const { return _reads; }
    QTcpSocket& socket() { return *_socket; }

signals:
    void bytesReceived();

private:
    void attach();

    QTcpSocket* _socket;
    QByteArray _received;
    bool _ended = false;
    int _reads = 0;
};
