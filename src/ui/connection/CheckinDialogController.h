#pragma once

#include "base/Timings.h"
#include "models/CheckinResponse.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The daily check-in dialog of the connect gate: it runs the check-in itself, closes with
// true after a success (then a green notice for 3 s) and otherwise stays open with the reason
// in its red box. Both buttons are inactive while the check-in runs.
class CheckinDialogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    static constexpr Millis successNoticeDuration{3000};

    struct Seams
    {
        // The auth state's token handed to the user-group state, then its check-in.
        std::function<QCoro::Task<std::optional<CheckinResponse>>()> checkin;
        // The dialog's context (liveness, notices).
        std::function<ScreenContext(QObject* dialog)> context;
    };

    explicit CheckinDialogController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    // Empty while there is nothing to show.
    QString errorMessage() const { return _errorMessage; }

    // "Check In Now".
    Q_INVOKABLE void performCheckin();
    QCoro::Task<> _performCheckin();

signals:
    void changed();
    // The dialog closes with the value.
    void closeRequested(bool result);

private:
    QCoro::Task<std::optional<CheckinResponse>> _checkin();
    ScreenContext _context();

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    bool _isLoading = false;
    QString _errorMessage;
};
