#pragma once

#include "ui/state/QuorviaAppState.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// The first view: waits for the session restore, at least minimumWait and at most authBound
// in all, then leaves once for the main screen (a session exists at that moment) or the
// sign-in screen. The restore itself is never cut short; its later outcome changes no screen.
class SplashController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    struct Timings
    {
        Millis minimumWait{2000};
        Millis authBound{5000};
    };

    // The session restore as the splash sees it; by default the auth state of the tree (its
    // first read starts the restore). Tests replace it to time the restore.
    struct Seams
    {
        std::function<QCoro::Task<>()> waitForRestore;
        std::function<bool()> isAuthenticated;
    };

    explicit SplashController(QObject* parent = nullptr);

    void setTimings(Timings timings) { _timings = timings; }
    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state) { _appState = state; emit appStateChanged(); }
    QString status() const { return _status; }

    // Runs the wait once.
    Q_INVOKABLE void start();
    QCoro::Task<> _checkAuthAndNavigate();

signals:
    void appStateChanged();
    void statusChanged();
    // "MainScreen" or "LoginScreen"; the splash is replaced with no way back.
    void navigateTo(const QString& screen);

private:
    void _updateStatus(const QString& text);

    QPointer<QuorviaAppState> _appState;
    Timings _timings;
    Seams _seams;
    QString _status = QStringLiteral("Initializing...");
    bool _started = false;
};
