#pragma once

#include "ui/home/ConnectionButtonRules.h"
#include "ui/connection/ConnectionFlowRunner.h"
#include "ui/state/QuorviaAppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>


// The home tab's round button: its row of the appearance table, followed live from the VPN
// controller, and the tap's decision. The view draws it and runs the ripple and the pulse.
class ConnectionButtonController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString color READ color NOTIFY changed)
    Q_PROPERTY(double colorOpacity READ colorOpacity NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool pulseRuns READ pulseRuns NOTIFY changed)
    Q_PROPERTY(bool pulseScales READ pulseScales NOTIFY changed)
public:
    explicit ConnectionButtonController(QObject* parent = nullptr);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    // Tests give the VPN values directly.
    void setStateSource(std::function<VpnViewState()> source);

    QString color() const { return _appearance.color; }
    double colorOpacity() const { return _appearance.opacity; }
    QString icon() const { return _appearance.icon; }
    bool spinner() const { return _appearance.spinner; }
    QString title() const { return _appearance.title; }
    QString subtitle() const { return _appearance.subtitle; }
    bool pulseRuns() const { return ConnectionButtonRules::pulseRuns(_state.status); }
    bool pulseScales() const { return ConnectionButtonRules::pulseScales(_state.status); }

    // Decides on the controller's values at this moment; returns the decision (the view
    // starts the ripple for every decision but ignore and the cooldown notice).
    Q_INVOKABLE int tap(QObject* view);
    Q_INVOKABLE bool acceptsTap() const;

signals:
    void appStateChanged();
    void changed();

private:
    void _refresh();
    VpnViewState _readState() const;

    QPointer<QuorviaAppState> _appState;
    std::function<VpnViewState()> _stateSource;
    QMetaObject::Connection _vpnSubscription;
    QMetaObject::Connection _frameSubscription;
    VpnViewState _state;
    ConnectionButtonRules::Appearance _appearance;
    ConnectionFlowRunner _runner;
};
