#pragma once

#include "models/UserDevice.h"
#include "ui/state/AccountActions.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The device manager: the account's devices as the auth state answers them, and the removal
// of one device at a time after a confirmation. An error shows (with Retry) only when the
// list call throws: a failed request already answers an empty list. A removal that succeeded
// drops every entry with that id; the list is not read again.
class DeviceManagerController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString removingId READ removingId NOTIFY changed)
    // Each row: "id", "name", "subtitle", "icon", "isCurrent" (as the rows are drawn) and
    // "removable" (false for any row whose id the current device holds).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        std::shared_ptr<AccountActions> account;
    };

    explicit DeviceManagerController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    QString error() const { return _error.value_or(QString()); }
    QString removingId() const { return _removingId.value_or(QString()); }
    const QList<UserDevice>& devices() const { return _devices; }
    QVariantList rows();

    Q_INVOKABLE void load();
    Q_INVOKABLE void remove(const QString& deviceId);
    QCoro::Task<> _load();
    QCoro::Task<> _confirmAndRemove(UserDevice device);

    // "smartphone", "phone_iphone" or "laptop_windows" by the words the type holds, any case.
    static QString iconFor(const QString& deviceType);
    static QString subtitleOf(const UserDevice& device, bool chinese);
    static QString confirmationText(const QString& name, bool chinese);
    // The removal's confirmation as the dialog opens it.
    static DialogRequest removalRequest(const UserDevice& device, const ScreenContext& context);
    // True when a row marked current holds the id: removing it would unregister this computer,
    // whichever row of that id was tapped.
    bool isCurrentId(const QString& deviceId) const;

signals:
    void appStateChanged();
    void changed();

private:
    ScreenContext _context();
    std::shared_ptr<AccountActions> _account();

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    bool _isLoading = true;
    std::optional<QString> _error;
    QList<UserDevice> _devices;
    std::optional<QString> _removingId;
};
