#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Blocking loopback sockets for the bench's load: clients and origins run on threads of
// their own, so the programs under measurement are never slowed by the load generator's loop.
namespace BenchNet {

using Clock = std::chrono::steady_clock;

uint16_t freePort();
int connectLoopback(uint16_t port);
bool waitListening(uint16_t port, std::chrono::milliseconds timeout);
bool sendAll(int fd, const void* data, size_t size);
bool recvExact(int fd, void* data, size_t size);
// Reads until the peer closes; the byte count, adding each read to `counter` as it comes.
uint64_t drain(int fd, std::atomic<uint64_t>* counter = nullptr);
// Greeting, CONNECT 127.0.0.1:targetPort, a success reply.
bool socks5Connect(int fd, uint16_t targetPort);
// Reads an HTTP head (up to the blank line); false when the stream ends first.
bool readHead(int fd, std::string& head);
// Reads until the peer closes; true when exactly the first `size` bytes an origin sends came.
bool receivesPayload(int fd, uint64_t size);
void closeSocket(int fd);

// An origin on 127.0.0.1. Raw: the client sends an 8-byte big-endian count and gets that
// many bytes (all ones: until it closes). HTTP: "GET /bytes/N" gets a 200 with N bytes and
// "Connection: close". Each connection has its own thread.
class Origin
{
public:
    enum class Mode { raw, http };

    explicit Origin(Mode mode);
    ~Origin();
    uint16_t port() const { return _port; }

private:
    void acceptLoop();
    void serve(int fd);

    Mode _mode;
    int _listener = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptor;
};

} // namespace BenchNet
