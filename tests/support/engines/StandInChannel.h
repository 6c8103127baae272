#pragma once

#include "StandInState.h"

#include <QTcpServer>

// A stand-in's side of the link to the simulated host: it publishes the process's state file
// and serves line commands on a loopback control port ("stall-receive", "resume-receive";
// answered "ok" once the state file shows the change, or "error <reason>"). Without
// QUORVIA_STANDIN_STATE_DIR (a stand-in started by hand) it stays closed and every call is a
// no-op.
class StandInChannel : public QObject
{
    Q_OBJECT
public:
    explicit StandInChannel(QObject* parent = nullptr);

    // False only when the folder was given but the port or the file could not be opened.
    bool open();
    bool isOpen() const { return !_path.isEmpty(); }
    QString errorString() const { return _error; }

    void setEntryPort(quint16 port);
    void setTraffic(qint64 uplink, qint64 downlink);

signals:
    void receiveStallRequested(bool stalled);

private:
    void serve(class QTcpSocket* socket);
    QByteArray execute(const QByteArray& command);
    void publish();

    QTcpServer _server;
    StandInState _state;
    QString _path;
    QString _error;
};
