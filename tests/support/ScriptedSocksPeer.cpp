/*
 * Plays scripted SOCKS5 answers: each accepted connection gets a Session record, and its read
 * handler keeps a buffer and a stage number. Every read is recorded whole, then advance() cuts the
 * greeting and the request off the buffer and treats the rest as payload. The script is read when
 * an answer is due, so setScript() also affects connections already open.
 */
#include "support/ScriptedSocksPeer.h"

#include "support/Socks5Messages.h"

#include <QTcpSocket>
#include <optional>

namespace {
// Gives the full length of the request at the buffer's start, or nothing while bytes are missing
// or the address type is unknown.
std::optional<qsizetype> requestLength(const QByteArray& buffer)
{
    if (buffer.size() < 5)
        return std::nullopt;
    qsizetype address = 0;
    switch (quint8(buffer[3])) {
    case 1:
        address = 4;
        break;
    case 4:
        address = 16;
        break;
    case 3:
        // The domain's own length byte counts too: an 11-byte name takes 12, which makes the
        // request 18 bytes long.
        address = quint8(buffer[4]) + 1;
        break;
    default:
        return std::nullopt;
    }
    if (buffer.size() < address + 6)
        return std::nullopt;
    return address + 6;
}
} // namespace

ScriptedSocksPeer::ScriptedSocksPeer(QObject* parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            accept(socket);
    });
}

bool ScriptedSocksPeer::listen(quint16 port)
{
    // Room for a burst of connections, as the relay's own listener has.
    _server.setListenBacklogSize(1024);
    return _server.listen(QHostAddress::LocalHost, port);
}

void ScriptedSocksPeer::accept(QTcpSocket* socket)
{
    // Held by pointer, so the address the handlers capture stays valid when the vector grows.
    _sessions.push_back(std::make_unique<Session>());
    Session* session = _sessions.back().get();
    session->socket = socket;
    auto buffer = std::make_shared<QByteArray>();
    auto stage = std::make_shared<int>(0);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, session, buffer, stage] {
        const QByteArray chunk = socket->readAll();
        session->reads.append(chunk);
        *buffer += chunk;
        advance(*session, *buffer, *stage);
    });
    connect(socket, &QTcpSocket::disconnected, this, [session] { session->ended = true; });
}

// The stages fall through, so a greeting, request and payload arriving in one read are all handled
// in one call.
void ScriptedSocksPeer::advance(Session& session, QByteArray& buffer, int& stage)
{
    if (stage == 0) {
        if (buffer.size() < 2 || buffer.size() < 2 + quint8(buffer[1]))
            return;
        const qsizetype length = 2 + quint8(buffer[1]);
        session.greeting = buffer.first(length);
        buffer.remove(0, length);
        session.socket->write(_script.methodReply);
        stage = 1;
    }
    if (stage == 1) {
        const std::optional<qsizetype> length = requestLength(buffer);
        if (!length)
            return;
        session.request = buffer.first(*length);
        buffer.remove(0, *length);
        // The same bytes stay in the buffer, so stage 2 records them in afterRequest as well,
        // unless the script closes here.
        session.extraWithRequest = buffer;
        const QByteArray reply =
            _script.commandReply.isEmpty() ? Socks5Messages::reply(0, QHostAddress::LocalHost, 0) : _script.commandReply;
        session.socket->write(reply + _script.afterReply);
        stage = 2;
        if (_script.closeAfterReply) {
            session.socket->disconnectFromHost();
            return;
        }
    }
    if (stage == 2 && !buffer.isEmpty()) {
        session.afterRequest += buffer;
        if (_script.echo)
            session.socket->write(buffer);
        buffer.clear();
    }
}

void ScriptedSocksPeer::send(int index, const QByteArray& bytes)
{
    _sessions.at(index)->socket->write(bytes);
}

void ScriptedSocksPeer::closeSession(int index)
{
    _sessions.at(index)->socket->disconnectFromHost();
}
