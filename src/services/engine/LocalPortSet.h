#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class LaunchedProcess;

// The loopback ports of one connect, by role, all on 127.0.0.1. One set serves the whole
// process: every listener and every client of a port reads the current value of its role.
class LocalPortSet
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Ports
    {
        int socksPort = 10808;
        int rateLimitPort = 10807;
        int httpPort = 10809;
        int rateLimitHttpPort = 10810;
        int metricsPort = 10811;

        bool operator==(const Ports&) const = default;
    };

    struct Timings
    {
        Millis bindTimeout{300};
        Millis connectAttemptTimeout{500};
        Millis retryPause{200};
        Millis exitProbe{50};
        Millis listenWait{40000};
        // A refused loopback connect answers at once on most systems; Windows tries its SYN
        // again after a reset, about two seconds in all.
        Millis refusalWait{3000};
    };
    // A bind to 127.0.0.1:port, opened and closed again; true when it succeeded.
    using BindCheck = std::function<bool(int port)>;

    static constexpr int candidateStep = 10;
    static constexpr int candidateSpan = 390;

    static LocalPortSet& current();

    const Ports& ports() const { return _ports; }
    int socksPort() const { return _ports.socksPort; }
    int rateLimitPort() const { return _ports.rateLimitPort; }
    int httpPort() const { return _ports.httpPort; }
    int rateLimitHttpPort() const { return _ports.rateLimitHttpPort; }
    int metricsPort() const { return _ports.metricsPort; }

    const Timings& timings() const { return _timings; }
    void setTimings(Timings timings) { _timings = timings; }

    // The product's defaults unless moved: the sandbox and parallel tests give the whole
    // family another base so they never meet the ports of a real client on the machine.
    const Ports& defaults() const { return _defaults; }
    void setDefaults(Ports defaults)
    {
        _defaults = defaults;
        _ports = defaults;
    }
    void resetToDefaults() { _ports = _defaults; }

    // True when every port of the set binds: SOCKS, HTTP, relay, HTTP-to-SOCKS and also the
    // metrics port, so that a foreign program on any of the five moves the set.
    QCoro::Task<bool> areLocalProxyPortsFree() const;

    // Chooses all five roles anew, each the first bindable port from its default upward in
    // steps of candidateStep. False (and the defaults kept) when a role finds none.
    QCoro::Task<bool> relocate(Log log);

    // Binds a listening socket on 127.0.0.1:port and closes it again; nothing stays bound.
    QCoro::Task<bool> isPortBindable(int port) const;
    // The same, at once: a loopback bind never waits.
    bool bindsNow(int port) const;
    // Another way to bind (a test host answers as Windows does); null: the real bind.
    void setBindCheck(BindCheck check) { _bindCheck = std::move(check); }

    // Nothing listens on 127.0.0.1:port: it binds, and a connect to it is refused within
    // refusalWait. Windows lets a bind to 127.0.0.1 succeed beside another program's listener
    // on 0.0.0.0 of the same port, so the bind alone would take that program's live proxy for
    // a dead one; a connect it accepts, or one that gets no answer in time, means a listener.
    QCoro::Task<bool> nothingListensOn(int port) const;

    // Connects to 127.0.0.1:port until it accepts or the time-out passes. Every fifth failed
    // attempt checks whether `watched` has exited; if so the wait ends early with false. A
    // port that accepts while `watched` has exited answers false too: the listener is not
    // the engine's.
    QCoro::Task<bool> waitForTcpPortListening(int port, Millis timeout, std::shared_ptr<LaunchedProcess> watched,
                                              Log log) const;

private:
    Ports _defaults;
    Ports _ports;
    Timings _timings;
    BindCheck _bindCheck;
};
