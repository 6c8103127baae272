// Stand-in for the Hysteria 2 client: "client -c <hysteria_client.yaml>". Reads the YAML's
// server line and SOCKS5 listen address and serves that SOCKS5 listener on loopback. Its
// control channel can stall the receive side: the listener still accepts and reads, but no
// byte goes back to a client until the stall is lifted.
#include "ProxyInbound.h"
#include "StandInChannel.h"
#include "StandInControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

// Checks mode, arguments and configuration in that order, and each failure returns 1 before the
// event loop starts. The readiness lines come only after the SOCKS5 port is bound, so a reader
// that sees them can connect.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const StandInControl control("HYSTERIA");
    const QStringList args = app.arguments().mid(1);
    if (control.mode() == StandInControl::Mode::fail) {
        StandInControl::printErr("FATAL\tfailed to initialize client\t{\"error\": \"stand-in told to fail\"}");
        return 1;
    }
    if (args.size() != 3 || args[0] != QLatin1String("client") || args[1] != QLatin1String("-c")) {
        StandInControl::printErr("FATAL\tusage: hysteria client -c <config.yaml>");
        return 1;
    }
    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        StandInControl::printErr("FATAL\tfailed to read client config\t{\"file\": \"" + args[2] + "\"}");
        return 1;
    }
    QString server;
    QString listen;
    bool inSocks = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith("server: "))
            server = line.mid(8);
        // Each unindented line opens or ends a section, so a "listen: " line counts only while
        // indented below "socks5:". A blank line is unindented too and ends the section.
        if (!line.startsWith(' '))
            inSocks = line == QLatin1String("socks5:");
        else if (inSocks && line.trimmed().startsWith("listen: "))
            listen = line.trimmed().mid(8);
    }
    const qsizetype colon = listen.lastIndexOf(':');
    const QHostAddress address(listen.left(colon));
    const int port = listen.mid(colon + 1).toInt();
    if (server.isEmpty() || colon < 0 || !address.isLoopback() || port <= 0) {
        StandInControl::printErr("FATAL\tinvalid client config\t{\"error\": \"server or socks5.listen missing\"}");
        return 1;
    }
    StandInControl::printErr("INFO\tclient mode");
    control.armEarlyExit();
    // Declared before the inbound, which keeps a reference to it, so that it is destroyed after
    // the inbound.
    TrafficCounters counters;
    ProxyInbound socks(ProxyInbound::Kind::socks5, "socks", counters);
    StandInChannel channel;
    // This connection is what makes the channel accept stall commands, since execute() refuses
    // them while the signal has no receiver.
    QObject::connect(&channel, &StandInChannel::receiveStallRequested, &socks, &ProxyInbound::setReceiveStalled);
    if (!channel.open()) {
        StandInControl::printErr("FATAL\tstand-in control\t{\"error\": \"" + channel.errorString() + "\"}");
        return 1;
    }
    // In stall mode the process keeps running and its control channel can still be open, but the
    // SOCKS5 port is not bound and the two readiness lines are not printed.
    if (control.mode() != StandInControl::Mode::stall) {
        if (!socks.listen(address, quint16(port))) {
            StandInControl::printErr("FATAL\tfailed to initialize SOCKS5 server\t{\"error\": \"" + socks.errorString() + "\"}");
            return 1;
        }
        StandInControl::printErr("INFO\tconnected to server\t{\"udpEnabled\": true}");
        StandInControl::printErr("INFO\tSOCKS5 server listening\t{\"addr\": \"" + listen + "\"}");
    }
    return app.exec();
}
