/*
 * Launches the connect gate for a view and counts the runs in flight. connectSelected starts a
 * coroutine without waiting for it; the coroutine builds a context, reads the selected server
 * through its services and awaits the gate only when there is one.
 */
#include "ui/connection/ConnectionFlowRunner.h"

#include "base/Async.h"
#include "base/Console.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/connection/StateConnectionFlowServices.h"

ConnectionFlowRunner::ConnectionFlowRunner(QObject* parent) : QObject(parent) {}

void ConnectionFlowRunner::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ConnectionFlow::Context ConnectionFlowRunner::_context(QObject* view) const
{
    if (_contextFactory)
        return _contextFactory(view);
    return ConnectionFlow::Context{ScreenContext::forView(view, _appState),
                                   std::make_shared<StateConnectionFlowServices>(_appState), {}};
}

void ConnectionFlowRunner::connectSelected(QObject* view)
{
    Async::fireAndForget(_connectSelected(view));
}

QCoro::Task<> ConnectionFlowRunner::_connectSelected(QObject* view)
{
    ConnectionFlow::Context context = _context(view);
    const std::optional<Server> server = context.services->selectedServer();
    if (!server) {
        Console::print(QString::fromLatin1(ConnectionFlow::tag) + QStringLiteral("no server selected"));
        co_return;
    }
    QPointer<ConnectionFlowRunner> self = this;
    // A count rather than a flag: with two overlapping runs it reaches 2, and running stays true
    // until both have ended.
    ++_running;
    emit runningChanged();
    co_await ConnectionFlow::connect(std::move(context), *server);
    // The runner may be destroyed while the gate is suspended, so members are touched again only
    // through the guard.
    if (self) {
        --_running;
        emit runningChanged();
    }
}
