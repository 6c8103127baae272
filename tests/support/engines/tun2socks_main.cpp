// Stand-in for tun2socks: "-device tun://Quorvia-tun -proxy socks5://127.0.0.1:<port> ...".
// Prints the adapter creation and stack lines and runs until it is killed; the simulated
// host brings the adapter up for as long as it runs.
#include "StandInControl.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const StandInControl control("TUN2SOCKS");
    const QStringList args = app.arguments().mid(1);
    const qsizetype deviceAt = args.indexOf("-device");
    const qsizetype proxyAt = args.indexOf("-proxy");
    if (deviceAt < 0 || deviceAt + 1 >= args.size() || proxyAt < 0 || proxyAt + 1 >= args.size()) {
        StandInControl::printErr("level=fatal msg=\"failed to parse flags: -device and -proxy are required\"");
        return 1;
    }
    const QString device = args[deviceAt + 1];
    const QString proxy = args[proxyAt + 1];
    StandInControl::printErr("level=info msg=\"Creating adapter\"");
    if (control.mode() == StandInControl::Mode::fail) {
        StandInControl::printErr("level=fatal msg=\"failed to create adapter: stand-in told to fail\"");
        return 1;
    }
    control.armEarlyExit();
    if (control.mode() != StandInControl::Mode::stall)
        StandInControl::printOut(QString("time=\"stand-in\" level=info msg=\"[STACK] %1 <-> %2\"").arg(device, proxy));
    return app.exec();
}
