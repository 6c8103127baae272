#include "support/TestPorts.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr int blockCount = (TestPorts::lastPort + 1 - TestPorts::firstPort) / TestPorts::blockSize;

// The lock lasts as long as the descriptor, which stays open for the life of the process.
// Close-on-exec, so that a child which outlives the test does not keep the block. -1: taken.
int claim(int first)
{
    const QByteArray path = QByteArrayLiteral("/tmp/quorvia-test-ports-") + QByteArray::number(first) + ".lock";
    const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A program outside the tests may hold a port of a free block.
bool wholeBlockBindable(int first)
{
    for (int port = first; port < first + TestPorts::blockSize; ++port) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, quint16(port)))
            return false;
    }
    return true;
}
} // namespace

int TestPorts::reserveBlock()
{
    // Start where other processes are unlikely to, so that a search seldom meets held locks.
    const int start = int(QCoreApplication::applicationPid() % blockCount);
    for (int i = 0; i < blockCount; ++i) {
        const int first = firstPort + ((start + i) % blockCount) * blockSize;
        const int lock = claim(first);
        if (lock < 0)
            continue;
        if (wholeBlockBindable(first))
            return first;
        ::close(lock);
    }
    qFatal("TestPorts: no free block of %d loopback ports left between %d and %d", blockSize, firstPort, lastPort);
}

int TestPorts::reservePort()
{
    static int next = 0;
    static int end = 0;
    if (next == end) {
        next = reserveBlock();
        end = next + blockSize;
    }
    return next++;
}

LocalPortSet::Ports TestPorts::reservePortSet()
{
    LocalPortSet::Ports ports;
    ports.socksPort = reservePort();
    ports.rateLimitPort = reservePort();
    ports.httpPort = reservePort();
    ports.rateLimitHttpPort = reservePort();
    ports.metricsPort = reservePort();
    return ports;
}
