#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real SOCKS5 server from the distribution, run as a child process on 127.0.0.1 for the
// length of a test: microsocks (TCP CONNECT) or Dante's danted (also UDP ASSOCIATE), the
// latter with a configuration written into a temporary folder. Stopped when destroyed.
class SocksServerProcess
{
public:
    enum class Kind { microsocks, dante };

    explicit SocksServerProcess(Kind kind);
    ~SocksServerProcess();

    // The program's path, or empty when the package is not installed.
    static QString program(Kind kind);

    // Starts the server on the port and waits until it accepts connections.
    QCoro::Task<bool> start(quint16 port);
    // Ends the server and waits until it has gone.
    QCoro::Task<void> stop();
    quint16 port() const { return _port; }
    QString output() const;

private:
    QStringList arguments(quint16 port);

    Kind _kind;
    quint16 _port = 0;
    QTemporaryDir _folder;
    std::unique_ptr<QProcess> _process;
};
