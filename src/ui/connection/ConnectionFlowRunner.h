#pragma once

#include "ui/connection/ConnectionFlow.h"

#include <QObject>
#include <QPointer>
#include <functional>

#include "ui/state/QuorviaAppState.h"

// Starts the connect gate from a view: the view's context (its liveness, the window's dialogs
// and snack bar) and the state tree's services. Tests replace how the context is made.
class ConnectionFlowRunner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    using ContextFactory = std::function<ConnectionFlow::Context(QObject* view)>;

    explicit ConnectionFlowRunner(QObject* parent = nullptr);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool running() const { return _running > 0; }
    void setContextFactory(ContextFactory factory) { _contextFactory = std::move(factory); }

    // The selected server through the gate, in the context of the view.
    Q_INVOKABLE void connectSelected(QObject* view);
    QCoro::Task<> _connectSelected(QObject* view);

signals:
    void appStateChanged();
    void runningChanged();

private:
    ConnectionFlow::Context _context(QObject* view) const;

    QPointer<QuorviaAppState> _appState;
    ContextFactory _contextFactory;
    int _running = 0;
};
