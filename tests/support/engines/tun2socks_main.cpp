// Stand-in for tun2socks: "-device tun://Quorvia-tun -proxy socks5://127.0.0.1:<port> ...".
// Prints the adapter creation and stack lines and runs until it is killed; the simulated
// host brings the adapter up for as long as it runs. With QUORVIA_STANDIN_TUN2SOCKS_DESTINATION
// ("127.0.0.1:<port>") it also carries bytes: its loopback entry (announced in its state file)
// forwards each connection to that destination through the SOCKS5 upstream, and the bytes it
// moves are the adapter's counters.
#include "StandInChannel.h"
#include "StandInControl.h"
#include "TunForwarder.h"

#include <QCoreApplication>
#include <QUrl>
#include <memory>
#include <optional>

namespace {
struct Endpoint
{
    QHostAddress address;
    quint16 port = 0;
};

// Accepts literal addresses only: QHostAddress does no name lookup, so "localhost" gives a null
// address and is refused. IPv6 is refused too, as TunForwarder packs the destination into four
// bytes. The port range is checked before the cast, which would otherwise turn 65616 into 80.
std::optional<Endpoint> loopbackEndpoint(const QString& host, int port)
{
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol || port <= 0
        || port > 65535)
        return std::nullopt;
    return Endpoint{address, quint16(port)};
}

std::optional<Endpoint> socksUpstream(const QString& proxy)
{
    const QUrl url(proxy);
    if (url.scheme() != QLatin1String("socks5"))
        return std::nullopt;
    // A URL without a port gives -1 here, which the range check refuses; no default port is
    // assumed.
    return loopbackEndpoint(url.host(), url.port());
}

std::optional<Endpoint> destination(const QString& text)
{
    const qsizetype colon = text.lastIndexOf(':');
    if (colon < 0)
        return std::nullopt;
    return loopbackEndpoint(text.left(colon), text.mid(colon + 1).toInt());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const StandInControl control("TUN2SOCKS");
    const QStringList args = app.arguments().mid(1);
    const qsizetype deviceAt = args.indexOf("-device");
    const qsizetype proxyAt = args.indexOf("-proxy");
    // The two flags may stand in either order and other arguments are ignored. The size tests
    // refuse a flag that comes last without a value, before the value is read.
    if (deviceAt < 0 || deviceAt + 1 >= args.size() || proxyAt < 0 || proxyAt + 1 >= args.size()) {
        StandInControl::printErr("level=fatal msg=\"failed to parse flags: -device and -proxy are required\"");
        return 1;
    }
    const QString device = args[deviceAt + 1];
    const QString proxy = args[proxyAt + 1];
    const std::optional<Endpoint> upstream = socksUpstream(proxy);
    if (!upstream) {
        StandInControl::printErr("level=fatal msg=\"stand-in forwards to a loopback socks5:// proxy only: " + proxy + "\"");
        return 1;
    }
    const QString destinationText = qEnvironmentVariable("QUORVIA_STANDIN_TUN2SOCKS_DESTINATION");
    const std::optional<Endpoint> target = destination(destinationText);
    // An unset variable is allowed and means that no entry is opened; only text that does not give
    // a usable endpoint is fatal.
    if (!destinationText.isEmpty() && !target) {
        StandInControl::printErr("level=fatal msg=\"stand-in destination must be a loopback IPv4 address and port: "
                                 + destinationText + "\"");
        return 1;
    }
    StandInChannel channel;
    if (!channel.open()) {
        StandInControl::printErr("level=fatal msg=\"stand-in control: " + channel.errorString() + "\"");
        return 1;
    }
    StandInControl::printErr("level=info msg=\"Creating adapter\"");
    // Handled after the arguments and the channel, so their errors are reported first, and the
    // adapter line still comes before the told failure.
    if (control.mode() == StandInControl::Mode::fail) {
        StandInControl::printErr("level=fatal msg=\"failed to create adapter: stand-in told to fail\"");
        return 1;
    }
    control.armEarlyExit();
    // Declared after the channel, so it is destroyed before the channel that its signal updates.
    std::unique_ptr<TunForwarder> entry;
    if (control.mode() != StandInControl::Mode::stall) {
        if (target) {
            entry = std::make_unique<TunForwarder>(upstream->address, upstream->port, target->address, target->port);
            if (!entry->listen()) {
                StandInControl::printErr("level=fatal msg=\"stand-in entry: " + entry->errorString() + "\"");
                return 1;
            }
            // Passes running totals, not increments, so each signal replaces the figures in the
            // state file. The captured references stay valid because main() does not leave its
            // scope until app.exec() returns.
            QObject::connect(entry.get(), &TunForwarder::trafficCounted, &channel, [&channel, &entry] {
                channel.setTraffic(entry->traffic().uplink, entry->traffic().downlink);
            });
            // The system picks the port, so it is known only once listen() has succeeded; until
            // then the state file shows 0.
            channel.setEntryPort(entry->port());
        }
        // Comes after the entry is bound and announced, so a reader that waits for this line finds
        // the port in the state file. It is printed without a destination as well.
        StandInControl::printOut(QString("time=\"stand-in\" level=info msg=\"[STACK] %1 <-> %2\"").arg(device, proxy));
    }
    return app.exec();
}
