/*
 * Turns a device-limit answer into the texts and rows that the dialog binds. The answer arrives as
 * a QVariantMap, is stored unchanged and is parsed back into a DeviceLimitResponse each time view
 * is read. Both setters emit the one changed signal, so a new answer or a language switch makes
 * the bindings read view again.
 */
#include "ui/connection/DeviceLimitDialogModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

DeviceLimitDialogModel::DeviceLimitDialogModel(QObject* parent) : QObject(parent) {}

QVariantMap DeviceLimitDialogModel::present(const DeviceLimitResponse& response, bool zh)
{
    const auto t = [zh](const char* english, const char* chinese) {
        return zh ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
    };
    QVariantList devices;
    for (const DeviceLimitResponse::DeviceInfo& device : response.connectedDevices) {
        // A device without a last-use time gets an empty string, not a missing key, so every row
        // has the same three keys.
        devices.append(QVariantMap{{"name", device.deviceName},
                                   {"email", device.email},
                                   {"lastUsed", device.lastUsedAt ? t("Last used: ", "最后使用：") + *device.lastUsedAt : QString()}});
    }
    return {{"title", t("Device Limit Reached", "设备数量已达上限")},
            {"currentLabel", t("Current devices:", "当前设备数：")},
            {"counts", QStringLiteral("%1 / %2").arg(response.currentDevices).arg(response.maxDevices)},
            {"slots", t("Available slots: ", "可用名额：") + QString::number(response.maxDevices - response.currentDevices)},
            {"devicesHeading", t("Accounts tied to this device:", "此设备关联的账号：")},
            {"devices", devices},
            {"waysHeading", t("To connect from this device:", "要从此设备连接：")},
            {"ways", QStringList{t("• Disconnect another device, or", "• 从另一台设备断开连接，或"),
                                 t("• Upgrade your plan for more devices", "• 升级您的套餐以获得更多设备")}},
            {"close", t("Close", "关闭")},
            {"purchase", t("Purchase Plan", "购买套餐")}};
}

DeviceLimitResponse DeviceLimitDialogModel::readResponse(const QVariantMap& value)
{
    // Undoes the conversion made when the request was built: map to JSON text, then the model's
    // own parser.
    const QByteArray encoded = QJsonDocument(QJsonObject::fromVariantMap(value)).toJson(QJsonDocument::Compact);
    const std::optional<Json> json = JsonUtil::parse(encoded);
    const std::optional<DeviceLimitResponse> response = json ? DeviceLimitResponse::fromJson(*json) : std::nullopt;
    // Text that does not parse and JSON that is not a valid answer both end here as a
    // default-constructed response, so present always has something to show.
    return response.value_or(DeviceLimitResponse{});
}

void DeviceLimitDialogModel::setResponse(const QVariantMap& response)
{
    // Stored without comparing, so setting an equal map still emits changed.
    _response = response;
    emit changed();
}

void DeviceLimitDialogModel::setChinese(bool chinese)
{
    if (_chinese == chinese)
        return;
    _chinese = chinese;
    emit changed();
}

QVariantMap DeviceLimitDialogModel::view() const
{
    return present(readResponse(_response), _chinese);
}
