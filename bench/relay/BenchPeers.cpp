/*
 * Starts the programs under measurement as child processes and reads their costs from /proc. Each
 * factory builds a peer, writes a configuration if the program needs one, and calls start, which
 * waits until the port accepts connections. A failed start is kept in the object as a problem
 * text, so the factories still return a peer. CPU and run-queue times are running totals, while
 * tick lateness comes from a file that only the bench's own serve processes are told to write.
 */
#include "BenchPeers.h"

#include "BenchNet.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <algorithm>
#include <vector>
#include <QStandardPaths>
#include <unistd.h>

namespace {
// The sbin directories are searched second because an ordinary user's PATH often lacks them. An
// empty result is what start reports as not installed.
QString findProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"}) : found;
}
} // namespace

BenchPeer::BenchPeer(QString name, uint16_t port, bool pinned) : _name(std::move(name)), _port(port), _pinned(pinned)
{
}

// The child must not outlive the peer, whose folder holds its files. The wait after the kill lets
// QProcess collect it, for at most 5 seconds.
BenchPeer::~BenchPeer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool BenchPeer::start(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty()) {
        _problem = _name + " is not installed";
        return false;
    }
    // Peers log every connection; what they print is not part of the figures.
    _process.setStandardOutputFile(QProcess::nullDevice());
    _process.setStandardErrorFile(QProcess::nullDevice());
    if (_pinned) {
        // taskset executes the program in its own process, so the process id stays the peer's.
        const QString taskset = findProgram("taskset");
        if (taskset.isEmpty()) {
            _problem = "taskset is not installed";
            return false;
        }
        _process.start(taskset, QStringList{"-c", pinnedCores, program} + arguments);
    } else {
        _process.start(program, arguments);
    }
    if (!_process.waitForStarted(5000)) {
        _problem = _name + " did not start: " + _process.errorString();
        return false;
    }
    // A started process may not have bound its port yet, so readiness means that a connection
    // succeeded within 10 seconds.
    _ready = BenchNet::waitListening(_port, std::chrono::seconds(10));
    if (!_ready)
        _problem = _name + " did not listen on " + QString::number(_port);
    return _ready;
}

QString BenchPeer::writeConfig(const QString& fileName, const QString& text)
{
    const QString path = _folder.filePath(fileName);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}

// Total since the process started, so the cost of an interval is the difference of two readings.
// Children count only once the process has waited for them. An unreadable or short stat file gives
// 0.
double BenchPeer::cpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 0 here is the state, field 3 of the full line, so utime, field 14, is at index 11 and
    // cstime at 14; that takes at least 15 entries.
    if (fields.size() < 15)
        return 0;
    // utime, stime, cutime, cstime
    const double ticks = fields[11].toDouble() + fields[12].toDouble() + fields[13].toDouble() + fields[14].toDouble();
    // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 s.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The second schedstat field is the time spent runnable but waiting for a CPU, in nanoseconds. It
// tells a peer short of CPU from one that is idle.
double BenchPeer::runQueueSeconds() const
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid()));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
    return fields.size() < 2 ? 0 : fields[1].toDouble() / 1e9;
}

std::unique_ptr<BenchPeer> BenchPeer::microsocks(uint16_t port)
{
    std::unique_ptr<BenchPeer> peer(new BenchPeer("microsocks", port));
    peer->start(findProgram("microsocks"), {"-i", "127.0.0.1", "-p", QString::number(port)});
    return peer;
}

// With fork, socat handles each connection in a child process, so its CPU time reaches cpuSeconds
// through the children's fields. Both legs set nodelay, as the bench's own client sockets do.
std::unique_ptr<BenchPeer> BenchPeer::socatForward(uint16_t port, uint16_t target, bool pinned)
{
    std::unique_ptr<BenchPeer> peer(new BenchPeer("socat", port, pinned));
    peer->start(findProgram("socat"), {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,nodelay").arg(port),
                                       QStringLiteral("TCP:127.0.0.1:%1,nodelay").arg(target)});
    return peer;
}

std::unique_ptr<BenchPeer> BenchPeer::privoxy(uint16_t port, uint16_t socks, bool pinned)
{
    std::unique_ptr<BenchPeer> peer(new BenchPeer("privoxy", port, pinned));
    const QString config = peer->writeConfig("privoxy.conf", QStringLiteral("listen-address 127.0.0.1:%1\n"
                                                                           "forward-socks5 / 127.0.0.1:%2 .\n"
                                                                           "max-client-connections 512\n"
                                                                           "keep-alive-timeout 0\n"
                                                                           "socket-timeout 30\n")
                                                                  .arg(port)
                                                                  .arg(socks));
    // Staying in the foreground keeps the process that QProcess started as the one whose id is
    // measured and killed.
    peer->start(findProgram("privoxy"), {"--no-daemon", config});
    return peer;
}

std::unique_ptr<BenchPeer> BenchPeer::tinyproxy(uint16_t port, uint16_t socks, bool pinned)
{
    std::unique_ptr<BenchPeer> peer(new BenchPeer("tinyproxy", port, pinned));
    QString config = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 512\n"
                                    "LogLevel Critical\nupstream socks5 127.0.0.1:%2\n")
                         .arg(port)
                         .arg(socks);
    // Only root can switch to another user, so these lines are added only then.
    if (geteuid() == 0)
        config += "User nobody\nGroup nogroup\n";
    peer->start(findProgram("tinyproxy"), {"-d", "-c", peer->writeConfig("tinyproxy.conf", config)});
    return peer;
}

std::unique_ptr<BenchPeer> BenchPeer::self(const QStringList& arguments, uint16_t port, bool pinned)
{
    // Cuts the eight characters of "--serve-", so "--serve-relay" is named "relay".
    std::unique_ptr<BenchPeer> peer(new BenchPeer(arguments.value(0).mid(8), port, pinned));
    peer->_lagFile = peer->_folder.filePath(QStringLiteral("ticks.txt"));
    // setProcessEnvironment replaces the whole environment, so the variable is added to a copy of
    // the system's. It has to be set before start, as the child reads it once while starting up.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVIA_BENCH_LAG_FILE"), peer->_lagFile);
    peer->_process.setProcessEnvironment(environment);
    peer->start(QCoreApplication::applicationFilePath(), arguments);
    return peer;
}

// Median, 99th percentile and maximum lateness in milliseconds for ticks within the interval, both
// ends included. The times compare across processes because steady_clock on Linux counts from one
// origin for the whole machine. No lag file or no tick in range gives a default result.
BenchPeer::TickLag BenchPeer::tickLag(std::chrono::steady_clock::time_point from,
                                      std::chrono::steady_clock::time_point to) const
{
    using namespace std::chrono;
    QFile file(_lagFile);
    if (_lagFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 fromUs = duration_cast<microseconds>(from.time_since_epoch()).count();
    const qint64 toUs = duration_cast<microseconds>(to.time_since_epoch()).count();
    std::vector<double> lags;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Drops the empty piece after the last newline and a line that is not yet complete enough
        // to have two fields.
        if (fields.size() != 2)
            continue;
        const qint64 at = fields[0].toLongLong();
        if (at >= fromUs && at <= toUs)
            lags.push_back(fields[1].toDouble() / 1000);
    }
    if (lags.empty())
        return {};
    std::sort(lags.begin(), lags.end());
    // Of 200 sorted values these are indexes 100, 198 and 199; a single value serves as all three.
    return {lags[lags.size() / 2], lags[std::min(lags.size() - 1, lags.size() * 99 / 100)], lags.back()};
}
