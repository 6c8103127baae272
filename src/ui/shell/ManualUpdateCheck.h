#pragma once

#include "base/Timings.h"
#include "services/update/UpdateInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The drawer's "Check for Updates": the update service's check raced against a bound, the
// checking dialog around it, then a notice, or the found update after a short pause.
class ManualUpdateCheck : public QObject
{
    Q_OBJECT
public:
    using Check = std::function<QCoro::Task<std::optional<UpdateInfo>>()>;
    // The English or the Chinese text, by the UI language at the time of the notice.
    using Pick = std::function<QString(const QString& english, const QString& chinese)>;

    ManualUpdateCheck(Check check, Pick pick, QObject* parent = nullptr);

    void setCheck(Check check) { _check = std::move(check); }
    void setTimings(Millis race, Millis dialogDelay);

    // Neither side of the race is cancelled: a check that loses it runs on in the update service.
    QCoro::Task<> run();

signals:
    void checkingDialogOpened();
    void checkingDialogClosed();
    // colour: "orange" or "green".
    void snackBarRequested(const QString& text, const QString& color);
    void updateFound(const UpdateInfo& info);

private:
    QCoro::Task<std::optional<UpdateInfo>> _raceCheck(Millis race);

    Check _check;
    Pick _pick;
    Millis _race{10'000};
    Millis _dialogDelay{100};
};
