#pragma once

#include "ui/state/AccountActions.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "ui/signin/PreLoginTunnelController.h"
#include "ui/state/QuorviaAppState.h"

// The registration screen's action once its form has passed: the consent is required, then
// the name and address are sent trimmed and the password as typed; a registration signs the
// new user in and takes the success road of a sign-in (the route becomes the main screen).
class RegisterController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(PreLoginTunnelController* tunnel READ tunnel WRITE setTunnel NOTIFY appStateChanged)
public:
    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        std::shared_ptr<AccountActions> account;
    };

    explicit RegisterController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    PreLoginTunnelController* tunnel() const { return _tunnel; }
    void setTunnel(PreLoginTunnelController* tunnel);

    Q_INVOKABLE void createAccount(const QString& name, const QString& email, const QString& password, bool agreedToTerms);
    QCoro::Task<> _handleRegister(QString name, QString email, QString password, bool agreedToTerms);

signals:
    void appStateChanged();
    void mainScreenRequested();

private:
    ScreenContext _context();
    std::shared_ptr<AccountActions> _account();

    QPointer<QuorviaAppState> _appState;
    QPointer<PreLoginTunnelController> _tunnel;
    Seams _seams;
};
