// Stand-in for the Xray core: "run -c <config.json>". Serves the document's SOCKS5 and HTTP
// inbounds and its metrics inbound on loopback and prints Xray's start and error lines.
#include "MetricsEndpoint.h"
#include "ProxyInbound.h"
#include "StandInControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

// Prints the version line in every mode, then checks mode, arguments and configuration before it
// binds anything. A told failure returns 1, while bad arguments, an unreadable or invalid file and
// a failed bind return 23.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const StandInControl control("XRAY");
    const QStringList args = app.arguments().mid(1);
    StandInControl::printOut("Xray 25.1.1 (stand-in) Custom (go1.23 windows/amd64)");
    if (control.mode() == StandInControl::Mode::fail) {
        StandInControl::printErr("Failed to start: main: failed to load config files > stand-in told to fail");
        return 1;
    }
    if (args.size() != 3 || args[0] != QLatin1String("run") || args[1] != QLatin1String("-c")) {
        StandInControl::printErr("Failed to start: main: usage: xray run -c <config.json>");
        return 23;
    }
    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly)) {
        StandInControl::printErr("Failed to start: main: failed to read config file: " + args[2]);
        return 23;
    }
    nlohmann::ordered_json config;
    try {
        // The parser throws on malformed JSON; catching it here turns the fault into an error line
        // and an exit code.
        config = nlohmann::ordered_json::parse(file.readAll().toStdString());
    } catch (const std::exception& error) {
        StandInControl::printErr(QString("Failed to start: main: failed to load config files > ") + error.what());
        return 23;
    }
    StandInControl::printOut(QString("[Info] infra/conf/serial: Reading config: &{Name:%1 Format:json}").arg(args[2]));
    control.armEarlyExit();

    // One set of counters is handed to all listeners, which lets the metrics endpoint and the
    // proxy inbounds work on the same figures. It is declared before the listeners because
    // ProxyInbound keeps a reference and must not outlive it.
    TrafficCounters counters;
    // The common base type lets one vector own both kinds of listener until main() returns.
    std::vector<std::unique_ptr<QObject>> listeners;
    if (control.mode() != StandInControl::Mode::stall) {
        const auto inbounds = config.value("inbounds", nlohmann::ordered_json::array());
        for (const auto& inbound : inbounds) {
            const QString tag = QString::fromStdString(inbound.value("tag", ""));
            const QString protocol = QString::fromStdString(inbound.value("protocol", ""));
            const QHostAddress address(QString::fromStdString(inbound.value("listen", "127.0.0.1")));
            const int port = inbound.value("port", 0);
            // Tested before the protocol, so a non-loopback address stops the start even for an
            // inbound that would be skipped below. A host name such as "localhost" is not parsed
            // as an address and is refused too.
            if (!address.isLoopback()) {
                StandInControl::printErr("Failed to start: stand-in serves loopback inbounds only: " + tag);
                return 23;
            }
            bool bound = false;
            QString error;
            if (protocol == QLatin1String("socks") || protocol == QLatin1String("http")) {
                auto inboundListener = std::make_unique<ProxyInbound>(
                    protocol == QLatin1String("socks") ? ProxyInbound::Kind::socks5 : ProxyInbound::Kind::http, tag,
                    counters);
                bound = inboundListener->listen(address, quint16(port));
                // The error text is read before the move, which leaves inboundListener null.
                error = inboundListener->errorString();
                listeners.push_back(std::move(inboundListener));
            } else if (protocol == QLatin1String("dokodemo-door") && tag == QLatin1String("metrics_in")) {
                auto metrics = std::make_unique<MetricsEndpoint>(counters);
                bound = metrics->listen(address, quint16(port));
                error = metrics->errorString();
                listeners.push_back(std::move(metrics));
            } else {
                // Inbounds of other kinds are passed over. Without the continue, bound would still
                // be false and the check below would end the program.
                continue;
            }
            if (!bound) {
                StandInControl::printErr(QString("Failed to start: app/proxyman/inbound: failed to listen TCP on %1 > %2")
                                             .arg(port)
                                             .arg(error));
                return 23;
            }
        }
        // Reached only when each served inbound is bound, or when there are none, so the line can
        // be taken as readiness. In stall mode it is not printed.
        StandInControl::printOut("[Warning] core: Xray 25.1.1 started");
    }
    return app.exec();
}
