#pragma once

#include "ui/seams/DialogHost.h"

#include <QString>

struct DeviceLimitResponse;

// The texts and dialogs of the connect gate in the UI language, as pure functions.
namespace ConnectionFlowTexts {

// The gate's own alert dialogs; each closes with the "result" of the button pressed.
enum class Alert { fullVpnMode, premiumCheckin, premiumTimeUsedUp, checkinRequired, signedOut };

DialogRequest alert(Alert alert, bool chinese);
// The gate's other dialogs, each with its own view.
DialogRequest checkinDialog();
DialogRequest deviceLimitDialog(const DeviceLimitResponse& response);
DialogRequest timeLimitDialog(bool canCheckIn);
DialogRequest upgradePlanDialog();

QString cooldownNotice(bool chinese);
QString restartFailedNotice(bool chinese);
QString checkinSucceededNotice(bool chinese, qint64 minutes);
QString checkinFailedNotice(bool chinese);
QString alreadyCheckedInNotice(bool chinese);
QString timeLimitExceededNotice(bool chinese);
QString deviceLimitNotice(bool chinese);
// The time-limit dialog's own check-in, in Chinese only.
QString timeLimitCheckinNotice(qint64 minutes);
// The plan chosen in the upgrade-plan dialog, in Chinese only.
QString upgradingNotice(const QString& planName);

} // namespace ConnectionFlowTexts
