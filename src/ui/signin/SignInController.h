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

// The sign-in screen's actions once its form has passed: the sign-in with the trimmed address
// and the password as typed, its success road (the screen's tunnel banner keeps the tunnel and
// the route is replaced by the main screen) and the password-reset request of its dialog.
// The password never reaches a notice or a log line.
class SignInController : public QObject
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

    explicit SignInController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    PreLoginTunnelController* tunnel() const { return _tunnel; }
    void setTunnel(PreLoginTunnelController* tunnel);

    Q_INVOKABLE void signIn(const QString& email, const QString& password);
    Q_INVOKABLE void requestPasswordReset(const QString& email);
    // The reset dialog's openings and closings: a request's answer closes only the dialog it
    // was sent from, and shows its notice unless another dialog has been opened since.
    Q_INVOKABLE void passwordResetDialogOpened();
    Q_INVOKABLE void passwordResetDialogClosed();
    QCoro::Task<> _handleLogin(QString email, QString password);
    QCoro::Task<> _sendPasswordReset(QString email);

signals:
    void appStateChanged();
    // The screen replaces its route with the main screen.
    void mainScreenRequested();
    // The reset dialog closes: its request has been answered while the screen and that dialog were shown.
    void passwordResetFinished();

private:
    ScreenContext _context();
    std::shared_ptr<AccountActions> _account();
    void _showFailure(const ScreenContext& context, const std::shared_ptr<AccountActions>& account,
                      const QString& english, const QString& chinese);

    QPointer<QuorviaAppState> _appState;
    QPointer<PreLoginTunnelController> _tunnel;
    Seams _seams;
    // The reset dialog's opening count, and whether that opening is still shown.
    int _resetDialog = 0;
    bool _resetDialogOpen = false;
};
