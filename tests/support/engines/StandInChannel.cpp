/*
 * Keeps the state in memory and rewrites the whole state file after each change, while a loopback
 * server turns each received line into one execute() call and one reply line. open() has to
 * succeed before publish() writes anything, because publish() depends on the path stored there. A
 * setter called earlier still changes the memory copy, which the first write in open() then
 * includes.
 */
#include "StandInChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QMetaMethod>
#include <QTcpSocket>

StandInChannel::StandInChannel(QObject* parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            serve(socket);
    });
}

bool StandInChannel::open()
{
    const QString directory = qEnvironmentVariable(StandInState::directoryVariable);
    if (directory.isEmpty())
        return true;
    if (!_server.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        _error = _server.errorString();
        return false;
    }
    // The server is already listening when its port enters the state, so a reader that finds the
    // file can connect at once.
    _state.controlPort = _server.serverPort();
    const QString path = StandInState::pathFor(directory, QCoreApplication::applicationPid());
    if (!_state.write(path)) {
        _error = QStringLiteral("cannot write ") + path;
        _server.close();
        return false;
    }
    // Stored only after the first write worked: isOpen() tests this path, so a failed open()
    // leaves the channel closed.
    _path = path;
    return true;
}

void StandInChannel::setEntryPort(quint16 port)
{
    _state.entryPort = port;
    publish();
}

void StandInChannel::setTraffic(qint64 uplink, qint64 downlink)
{
    _state.uplink = uplink;
    _state.downlink = downlink;
    publish();
}

void StandInChannel::publish()
{
    if (isOpen())
        _state.write(_path);
}

void StandInChannel::serve(QTcpSocket* socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // A partial command stays in the socket's buffer until its newline arrives; several lines
        // in one packet are answered in order.
        while (socket->canReadLine())
            socket->write(execute(socket->readLine().trimmed()) + '\n');
    });
}

QByteArray StandInChannel::execute(const QByteArray& command)
{
    if (command == "stall-receive" || command == "resume-receive") {
        // With no slot connected a stall would change nothing, so the command is refused instead
        // of being answered with ok.
        if (!isSignalConnected(QMetaMethod::fromSignal(&StandInChannel::receiveStallRequested)))
            return "error this stand-in cannot stall";
        const bool stalled = command == "stall-receive";
        emit receiveStallRequested(stalled);
        _state.receiveStalled = stalled;
        publish();
        return "ok";
    }
    return "error unknown command: " + command.left(64);
}
