#pragma once

#include "models/CheckinResponse.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

class UserGroupProvider;

// The user dashboard of "/user_dashboard": a load refreshes the user group, then the usage
// statistics; the cards read the current user, rebuilt on each change of the user-group state.
class UserDashboardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(QVariantMap user READ user NOTIFY userChanged)
public:
    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        UserGroupProvider* userGroup = nullptr;
    };

    explicit UserDashboardController(QObject* parent = nullptr);

    void setSeams(Seams seams);
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    // Empty without a current user; else what the cards show.
    QVariantMap user() const;

    Q_INVOKABLE void loadData();
    Q_INVOKABLE void checkin();
    // "What is ZUNO?"
    Q_INVOKABLE void showZunoInfo();
    // The Zuno information dialog as the dashboard opens it.
    static DialogRequest zunoInfoRequest();
    QCoro::Task<> _loadData();
    QCoro::Task<> _checkin();

    static QString checkinNotice(const CheckinResponse& answer, bool chinese);

signals:
    void appStateChanged();
    void loadingChanged();
    void userChanged();

private:
    ScreenContext _context();
    UserGroupProvider* _userGroup() const;
    bool _chinese() const;
    void _watch();

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    QMetaObject::Connection _watching;
    QMetaObject::Connection _watchingLanguage;
    bool _isLoading = true;
};
