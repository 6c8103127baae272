#include "services/engine/relay/SocketConnectWait.h"

#include <QTcpSocket>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace SocketConnectWait {

namespace {
struct Outcome
{
    std::optional<bool> connected;
    std::coroutine_handle<> waiting;

    // The first outcome counts; it resumes the wait if one is under way.
    void settle(bool value)
    {
        if (connected)
            return;
        connected = value;
        if (const std::coroutine_handle<> handle = std::exchange(waiting, nullptr))
            handle.resume();
    }
};

struct Settled
{
    Outcome& outcome;
    bool await_ready() const noexcept { return outcome.connected.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome.waiting = handle; }
    bool await_resume() const noexcept { return *outcome.connected; }
};
} // namespace

QCoro::Task<bool> connectTo(QTcpSocket* socket, QHostAddress address, quint16 port, QIODevice::OpenMode mode)
{
    auto outcome = std::make_shared<Outcome>();
    // The lock keeps the outcome alive while the resumed wait runs, whatever that wait ends.
    const auto settle = [weak = std::weak_ptr<Outcome>(outcome)](bool value) {
        if (const std::shared_ptr<Outcome> held = weak.lock())
            held->settle(value);
    };
    const QList<QMetaObject::Connection> waits{
        QObject::connect(socket, &QTcpSocket::connected, socket, [settle] { settle(true); }),
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [settle] { settle(false); }),
        // Not resumed inside the socket's destruction: from the loop, once it is gone.
        QObject::connect(socket, &QObject::destroyed, [settle] { QTimer::singleShot(0, [settle] { settle(false); }); })};
    // A connect that fails at once has its outcome before the wait begins.
    socket->connectToHost(address, port, mode);
    const bool connected = co_await Settled{*outcome};
    for (const QMetaObject::Connection& wait : waits)
        QObject::disconnect(wait);
    co_return connected;
}

} // namespace SocketConnectWait
