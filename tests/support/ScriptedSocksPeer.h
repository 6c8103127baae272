#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <memory>

class QTcpSocket;

// A SOCKS5 server on 127.0.0.1 that plays a script instead of connecting anywhere: it takes
// the greeting and the request as they are framed (whatever their values), answers each with
// the scripted bytes, and afterwards echoes or only records what arrives. Every connection's
// bytes are kept, read by read, so a test can tell what came in which order.
class ScriptedSocksPeer : public QObject
{
    Q_OBJECT
public:
    struct Script
    {
        QByteArray methodReply = QByteArray("\x05\x00", 2);
        QByteArray commandReply; // empty: a success reply naming 127.0.0.1:0
        QByteArray afterReply;   // sent in the same write as the command reply
        bool echo = false;       // echo what follows the request
        bool closeAfterReply = false;
    };

    struct Session
    {
        QByteArray greeting;
        QByteArray request;
        QByteArray afterRequest;           // everything that followed the request
        QList<QByteArray> reads;           // every read, as it came
        QByteArray extraWithRequest;       // bytes that arrived in the same read as the request's end
        bool ended = false;
        QTcpSocket* socket = nullptr;
    };

    explicit ScriptedSocksPeer(QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    void setScript(Script script) { _script = std::move(script); }

    int sessionCount() const { return int(_sessions.size()); }
    const Session& session(int index) const { return *_sessions.at(index); }
    // Sends bytes on a session's connection (after its reply).
    void send(int index, const QByteArray& bytes);
    void closeSession(int index);

private:
    void accept(QTcpSocket* socket);
    void advance(Session& session, QByteArray& buffer, int& stage);

    std::vector<std::unique_ptr<Session>> _sessions;
    Script _script;
    QTcpServer _server; // destroyed first: its sockets' handlers use the sessions
};
