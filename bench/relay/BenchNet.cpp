/*
 * Provides the bench's load over blocking loopback sockets: client helpers that connect, speak
 * SOCKS5 or HTTP and read, and an origin that serves them. Sender and checker share one fixed byte
 * pattern, so receivesPayload can verify a transfer without keeping a copy of it. The origin
 * accepts on one thread and hands each connection to a detached thread, which reads the wanted
 * size, sends the payload, half-closes and waits for the client to close. Helpers report failure
 * by false or -1, and the caller owns the descriptors it gets.
 */
#include "BenchNet.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BenchNet {

namespace {
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One chunk of the payload every origin sends, the same bytes each time.
const std::vector<char>& payloadChunk()
{
    // Built once, on first use; C++ makes that initialization thread-safe, and afterwards the
    // serving threads only read it. The bytes start 7, 138, 13, as the product is cut to eight
    // bits.
    static const std::vector<char> chunk = [] {
        std::vector<char> bytes(256 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 + 7);
        return bytes;
    }();
    return chunk;
}

// Every chunk starts again at the first byte of the pattern: 600 KiB goes out as 256, 256 and 88
// KiB. receivesPayload depends on this.
bool sendPayload(int fd, uint64_t size)
{
    const std::vector<char>& chunk = payloadChunk();
    while (size > 0) {
        const size_t part = size < chunk.size() ? size_t(size) : chunk.size();
        if (!sendAll(fd, chunk.data(), part))
            return false;
        size -= part;
    }
    return true;
}
} // namespace

// Binding to port 0 lets the kernel choose. The socket is closed before returning, so the number
// is a suggestion and not a reservation.
uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes until earlier data is
    // acknowledged, and that delay would show up in the timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Probes with a real connection, so the server sees one short client that sends nothing. Refused
// attempts are repeated every 20 ms until the deadline.
bool waitListening(uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool sendAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the process by default.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

// False when the stream ends or fails early; the bytes that did arrive are then already in the
// buffer.
bool recvExact(int fd, void* data, size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

uint64_t drain(int fd, std::atomic<uint64_t>* counter)
{
    std::vector<char> buffer(256 * 1024);
    uint64_t total = 0;
    while (true) {
        // Close and error end the count alike, so the total is whatever came before.
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return total;
        total += uint64_t(got);
        if (counter)
            counter->fetch_add(uint64_t(got), std::memory_order_relaxed);
    }
}

bool socks5Connect(int fd, uint16_t targetPort)
{
    // Version 5, one method offered, number 0 for no authentication. Any other choice by the
    // server counts as failure.
    const unsigned char greeting[] = {5, 1, 0};
    unsigned char method[2];
    if (!sendAll(fd, greeting, sizeof greeting) || !recvExact(fd, method, 2) || method[1] != 0)
        return false;
    // The port goes in network order: 8080 becomes 31 and 144. The reply is read as exactly 10
    // bytes, the length of the form with an IPv4 address.
    const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, uint8_t(targetPort >> 8), uint8_t(targetPort & 0xff)};
    unsigned char reply[10];
    return sendAll(fd, request, sizeof request) && recvExact(fd, reply, sizeof reply) && reply[1] == 0;
}

bool readHead(int fd, std::string& head)
{
    head.clear();
    char c = 0;
    while (head.size() < 65536) {
        // One byte per read, so nothing of the body is taken from the socket along with the head.
        if (::recv(fd, &c, 1, 0) != 1)
            return false;
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return true;
    }
    return false;
}

bool receivesPayload(int fd, uint64_t size)
{
    const std::vector<char>& chunk = payloadChunk();
    std::vector<char> buffer(64 * 1024);
    uint64_t offset = 0;
    while (true) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return false;
        if (got == 0)
            return offset == size;
        // The offset runs across reads, so it does not matter how TCP splits the stream. Byte
        // 262145 is compared with chunk byte 1, since a chunk holds 262144. A byte beyond the
        // expected size fails at once.
        for (ssize_t i = 0; i < got; ++i, ++offset) {
            if (offset >= size || buffer[size_t(i)] != chunk[size_t(offset % chunk.size())])
                return false;
        }
    }
}

void closeSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// The socket is bound and listening, and the port known, before the acceptor starts, so clients
// can connect as soon as the constructor returns.
Origin::Origin(Mode mode) : _mode(mode)
{
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(0);
    ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(_listener, 1024);
    socklen_t length = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _acceptor = std::thread([this] { acceptLoop(); });
}

Origin::~Origin()
{
    _stopping = true;
    ::shutdown(_listener, SHUT_RDWR);
    ::close(_listener);
    _acceptor.join();
}

void Origin::acceptLoop()
{
    while (!_stopping) {
        pollfd waiting{_listener, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop flag even when no client connects.
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int fd = ::accept(_listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::thread([this, fd] { serve(fd); }).detach();
    }
}

void Origin::serve(int fd)
{
    if (_mode == Mode::raw) {
        unsigned char count[8];
        if (recvExact(fd, count, 8)) {
            uint64_t size = 0;
            // The first byte is the most significant: 0 0 0 0 0 1 0 0 gives 65536.
            for (unsigned char byte : count)
                size = (size << 8) | byte;
            sendPayload(fd, size);
        }
    } else {
        std::string head;
        if (readHead(fd, head)) {
            const size_t path = head.find("/bytes/");
            // Skips the seven characters of "/bytes/"; stoull stops at the blank after the digits,
            // so "GET /bytes/1000 HTTP/1.1" gives 1000. Any other path gets an empty body.
            const uint64_t size = path == std::string::npos ? 0 : std::stoull(head.substr(path + 7));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                       std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            if (sendAll(fd, answer.data(), answer.size()))
                sendPayload(fd, size);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The client's remaining input is read away before closing. Closing with unread data makes TCP
    // send a reset, which can cost the client the end of the payload.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
}

} // namespace BenchNet
