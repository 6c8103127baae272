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

    explicit ManualUpdateCheck(Pick pick, QObject* parent = nullptr);

    // Neither side of the race is cancelled: a check that loses it runs on in the update service.
    QCoro::Task<> run(Check check, Millis race, Millis dialogDelay);

signals:
    void checkingDialogOpened();
    void checkingDialogClosed();
    // colour: "orange" or "green".
    void snackBarRequested(const QString& text, const QString& color);
    void updateFound(const UpdateInfo& info);

private:
    static QCoro::Task<std::optional<UpdateInfo>> _raceCheck(Check check, Millis race);

    Pick _pick;
};
