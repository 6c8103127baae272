#pragma once

#include "ui/state/AccountActions.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ui/state/QuorviaAppState.h"

struct User;

// The profile tab: its header as the signed-in user gives it, the local save of name and
// address, the password change, the account refresh, the device manager and the sign-out.
// No password reaches a notice or a log line.
class ProfileController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
public:
    static constexpr const char* placeholderEmail = "user@example.com";

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        std::shared_ptr<AccountActions> account;
    };

    explicit ProfileController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);

    // The header: "name", "email", "plan" (the badge's text), "premium", "expiry" (empty
    // without an expiry date).
    static QVariantMap headerOf(const User* user, bool chinese);
    Q_INVOKABLE QVariantMap header(bool chinese);
    // The form's texts as the tab opens: "name" and "email" of the user (empty without one);
    // a membership check starts behind it.
    Q_INVOKABLE QVariantMap loadUserData();

    Q_INVOKABLE void saveProfile(const QString& name, const QString& email);
    Q_INVOKABLE void changePassword(const QString& currentPassword, const QString& newPassword);
    Q_INVOKABLE void refreshAccount();
    Q_INVOKABLE void logout();
    Q_INVOKABLE void showDeviceManager();
    // The dialogs as the tab opens them.
    static DialogRequest deviceManagerRequest();
    static DialogRequest logoutRequest(const ScreenContext& context);

    QCoro::Task<> _verifyMembershipStatus();
    QCoro::Task<> _updateProfile(QString name, QString email);
    QCoro::Task<> _changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<> _refreshAccount();
    QCoro::Task<> _logout();

signals:
    void appStateChanged();
    // The account section leaves its edit mode.
    void profileSaved();
    // The password section leaves its edit mode and empties its fields.
    void passwordChanged();
    // The sign-in screen becomes the only route.
    void signInRequested();

private:
    ScreenContext _context();
    std::shared_ptr<AccountActions> _account();

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
};
