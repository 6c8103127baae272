/*
 * Runs an installed SOCKS5 server as a child process: program() finds the executable, arguments()
 * prepares its command line, and start() launches it and waits for the port to listen. The process
 * object outlives stop(), so output() can still read what the server printed.
 */
#include "support/SocksServerProcess.h"

#include "platform/qt/ProcessStart.h"
#include "services/engine/LocalPortSet.h"

#include <QFile>
#include <QStandardPaths>
#include <unistd.h>

SocksServerProcess::SocksServerProcess(Kind kind) : _kind(kind) {}

// The process member is declared after the folder and so destroyed before it; the configuration
// outlasts the child.
SocksServerProcess::~SocksServerProcess()
{
    // QProcess reaps the killed child as it is destroyed.
    if (_process && _process->state() != QProcess::NotRunning)
        _process->kill();
}

QString SocksServerProcess::program(Kind kind)
{
    // The system folders are often not on an ordinary user's PATH, so they are searched when the
    // PATH lookup finds nothing.
    const QStringList sbin{"/usr/sbin", "/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
    if (kind == Kind::microsocks) {
        const QString found = QStandardPaths::findExecutable("microsocks");
        return found.isEmpty() ? QStandardPaths::findExecutable("microsocks", sbin) : found;
    }
    const QString found = QStandardPaths::findExecutable("danted");
    return found.isEmpty() ? QStandardPaths::findExecutable("danted", sbin) : found;
}

// For danted this also writes the configuration file, so it has to run before the process starts.
QStringList SocksServerProcess::arguments(quint16 port)
{
    if (_kind == Kind::microsocks)
        return {"-i", "127.0.0.1", "-p", QString::number(port)};
    // Loopback on both sides, no authentication; run as whoever starts it. As root Dante
    // wants to be told which identities it may switch between.
    QString config = QStringLiteral("logoutput: stderr\n"
                                    "internal: 127.0.0.1 port = %1\n"
                                    "external: 127.0.0.1\n"
                                    "socksmethod: none\n"
                                    "clientmethod: none\n")
                         .arg(port);
    if (geteuid() == 0)
        config += "user.privileged: root\nuser.unprivileged: nobody\n";
    config += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
              "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
              "  command: connect udpassociate udpreply\n}\n";
    // The configuration and the pid file both live in this object's temporary folder, so instances
    // do not share them.
    const QString path = _folder.filePath("danted.conf");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(config.toUtf8());
    return {"-f", path, "-N", "1", "-p", _folder.filePath("danted.pid")};
}

// Gives false when the program is not installed; otherwise the result of waiting up to 10 seconds
// for the port.
QCoro::Task<bool> SocksServerProcess::start(quint16 port)
{
    const QString path = program(_kind);
    if (path.isEmpty())
        co_return false;
    _port = port;
    _process = std::make_unique<QProcess>();
    // danted logs to stderr, so the channels are merged for output() to see it.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(path, arguments(port));
    co_return co_await LocalPortSet::current().waitForTcpPortListening(port, 10000ms, nullptr, [](const QString&) {});
}

QCoro::Task<void> SocksServerProcess::stop()
{
    if (!_process || _process->state() == QProcess::NotRunning)
        co_return;
    _process->kill();
    co_await processFinished(*_process, 5000ms);
}

QString SocksServerProcess::output() const
{
    // Reading drains the buffer: a second call returns only what was printed since the first.
    return _process ? QString::fromLocal8Bit(_process->readAll()) : QString();
}
