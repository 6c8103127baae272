/*
 * Builds the dialog requests and notice strings of the connect gate, choosing English or Chinese
 * by a flag. Alerts share one QML view and differ only in the property map that
 * connectionFlowAlert fills, while the other dialogs name a view of their own. A button's "result"
 * string is what ties a dialog to its caller, so those strings must match what the caller compares
 * against. Nothing here keeps state.
 */
#include "ui/connection/ConnectionFlowTexts.h"

#include "models/DeviceLimitResponse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

namespace {

// Both literals are decoded as UTF-8, which the Chinese ones need because they hold multi-byte
// characters.
QString connectionFlowPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

QVariantMap connectionFlowButton(const QString& text, const QString& result, bool raised)
{
    // "raised" does double duty: it travels to the view with the button, and connectionFlowAlert
    // reads it back to find the default result.
    return {{"text", text}, {"result", result}, {"raised", raised}};
}

// Enter presses the raised button, and Esc closes the alert without a choice, which the flow
// takes as its Cancel.
DialogRequest connectionFlowAlert(const QString& name, const QString& title, const QString& message,
                                  const QVariantList& buttons, bool dismissible)
{
    // Takes the result of the raised button, the last one if several are raised, and stays empty
    // if none is. For cancel (not raised) and restart (raised) it becomes "restart".
    QString defaultResult;
    for (const QVariant& button : buttons) {
        if (button.toMap().value(QStringLiteral("raised")).toBool())
            defaultResult = button.toMap().value(QStringLiteral("result")).toString();
    }
    // closesOnEscape is set for every alert, whatever dismissible says: the two are separate
    // settings, so an alert with dismissible false still asks to close on Esc.
    return DialogRequest{QStringLiteral("ConnectionFlowDialog"),
                         {{"name", name},
                          {"title", title},
                          {"message", message},
                          {"buttons", buttons},
                          {"defaultResult", defaultResult},
                          {"closesOnEscape", true}},
                         dismissible};
}

QVariantMap connectionFlowDeviceLimitValue(const DeviceLimitResponse& response)
{
    // Goes through JSON text because the model writes its own Json type while the dialog property
    // needs a QVariantMap. DeviceLimitDialogModel::readResponse makes the reverse trip, so both
    // sides depend on the keys of toJson and fromJson.
    const QByteArray encoded = QByteArray::fromStdString(response.toJson().dump());
    return QJsonDocument::fromJson(encoded).object().toVariantMap();
}

} // namespace

namespace ConnectionFlowTexts {

DialogRequest checkinDialog()
{
    return DialogRequest{QStringLiteral("CheckinDialog"), {}, false};
}

DialogRequest deviceLimitDialog(const DeviceLimitResponse& response)
{
    // The whole answer sits under the single "response" key, matching the property of that name on
    // DeviceLimitDialogModel.
    return DialogRequest{QStringLiteral("DeviceLimitDialog"), {{"response", connectionFlowDeviceLimitValue(response)}}, true};
}

DialogRequest timeLimitDialog(bool canCheckIn)
{
    // canCheckIn is passed on as given; the caller decides whether a check-in can still be
    // offered.
    return DialogRequest{QStringLiteral("TimeLimitReachedDialog"), {{"canCheckIn", canCheckIn}}, false};
}

DialogRequest upgradePlanDialog()
{
    return DialogRequest{QStringLiteral("UpgradePlanDialog"), {}, false};
}

DialogRequest alert(Alert alert, bool zh)
{
    // Callers give the English text first and the Chinese second, the same order
    // connectionFlowPick expects after the flag.
    const auto t = [zh](const char* english, const char* chinese) { return connectionFlowPick(zh, english, chinese); };
    const QString cancel = t("Cancel", "取消");
    // Each alert below has exactly one raised button, placed last, so Enter has one clear meaning.
    // Keep that when adding a case, since the default result is derived from it.
    switch (alert) {
    case Alert::fullVpnMode:
        return connectionFlowAlert(
            "fullVpnMode", t("Full VPN Mode Required", "需要全量 VPN 模式"),
            t("Connecting requires Full VPN Mode (TUN). Enabling it requires Administrator privileges. Please restart the app as Administrator.",
              "连接需要全量 VPN 模式（TUN）。启用该模式需要管理员权限，请以管理员身份重新启动应用。"),
            {connectionFlowButton(cancel, "cancel", false),
             connectionFlowButton(t("Enable Full VPN (Restart as Admin)", "启用全量 VPN（管理员重启）"), "restart", true)},
            false);
    // This alert has no "cancel" button: the choices are a free server or the check-in, and only
    // Esc leaves without either.
    case Alert::premiumCheckin:
        return connectionFlowAlert(
            "premiumCheckin", t("Check-in for Premium Server", "签到获取付费服务器时间"),
            t("You selected a premium server. Please check in first to get your daily 60-minute premium server access, or select a free server.",
              "您选择了付费服务器。请先签到获取每日60分钟的付费服务器使用时间，或选择免费服务器。"),
            {connectionFlowButton(t("Select Free Server", "选择免费服务器"), "free_server", false),
             connectionFlowButton(t("Check In", "签到"), "checkin", true)},
            false);
    // No check-in is offered here, as today's time is already spent. The default result is
    // therefore "upgrade", and the alert is dismissible, unlike the other alerts about check-in.
    case Alert::premiumTimeUsedUp:
        return connectionFlowAlert(
            "premiumTimeUsedUp", t("Premium Server Time Expired", "付费服务器时间已用完"),
            t("Your daily 60-minute premium server access has been used up. Please check in tomorrow for more time, or select a free server to continue.",
              "您今天的60分钟付费服务器使用时间已用完。请明天再来签到获取更多时间，或选择免费服务器继续使用。"),
            {connectionFlowButton(cancel, "cancel", false),
             connectionFlowButton(t("Select Free Server", "选择免费服务器"), "free_server", false),
             connectionFlowButton(t("Upgrade", "升级会员"), "upgrade", true)},
            true);
    case Alert::checkinRequired:
        return connectionFlowAlert(
            "checkinRequired", t("Check-in Required", "需要签到"),
            t("Free users need to check in daily to use VPN. Please check in first to get 60 minutes of free time.",
              "免费用户每天需要签到才能使用VPN。请先签到以获取60分钟的免费使用时间。"),
            {connectionFlowButton(cancel, "cancel", false), connectionFlowButton(t("Check In", "签到"), "checkin", true)},
            false);
    // A single "ok" button, because there is nothing to choose; the alert only informs.
    case Alert::signedOut:
        return connectionFlowAlert("signedOut", t("Signed out", "登录已过期"),
                                   t("Your session has expired. Please sign in again before connecting.",
                                     "您的登录状态已过期，请重新登录后再连接。"),
                                   {connectionFlowButton(t("OK", "确定"), "ok", true)}, true);
    }
    // Every enumerator returns above, so this is reached only by a value outside the enum and
    // yields a default request with no view name.
    return {};
}

QString cooldownNotice(bool zh)
{
    return connectionFlowPick(zh, "Just disconnected. Please wait 5 seconds before reconnecting.",
                              "刚刚断开了连接，请稍候 5 秒后再重新连接。");
}

QString restartFailedNotice(bool zh)
{
    return connectionFlowPick(zh, "Failed to restart as Administrator to enable Full VPN", "无法以管理员身份重启以启用全量 VPN");
}

QString checkinSucceededNotice(bool zh, qint64 minutes)
{
    // With 60 minutes the English text reads "Check-in successful! +60 min".
    return zh ? QStringLiteral("签到成功！获得 %1 分钟").arg(minutes) : QStringLiteral("Check-in successful! +%1 min").arg(minutes);
}

QString checkinFailedNotice(bool zh)
{
    return connectionFlowPick(zh, "Check-in failed", "签到失败");
}

QString alreadyCheckedInNotice(bool zh)
{
    return connectionFlowPick(zh, "Already checked in today", "今天已签到");
}

QString timeLimitExceededNotice(bool zh)
{
    return connectionFlowPick(zh, "Daily time limit exceeded. Please check in or upgrade your plan.",
                              "每日使用时间已用完，请签到或升级套餐。");
}

QString deviceLimitNotice(bool zh)
{
    return connectionFlowPick(zh, "Device limit exceeded. Please disconnect another device or upgrade.",
                              "设备数量已达上限，请断开另一台设备或升级套餐。");
}

QString timeLimitCheckinNotice(qint64 minutes)
{
    return QStringLiteral("签到成功！您获得了%1分钟的免费时间。").arg(minutes);
}

QString upgradingNotice(const QString& planName)
{
    // The plan name is inserted exactly as received, without translation.
    return QStringLiteral("正在升级到 ") + planName + QStringLiteral("...");
}

} // namespace ConnectionFlowTexts
