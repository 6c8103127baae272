#pragma once

#include "base/Json.h"

#include <QList>
#include <QString>
#include <optional>

// The device-limit answer that the permission check passes on and the device-limit dialog
// reads. Reader convention: see models/JsonRecordReader.h.
struct DeviceLimitResponse
{
    // One connected device of the answer; nested because it is not the device fingerprint.
    struct DeviceInfo
    {
        static inline const QString placeholderEmail = QStringLiteral("unknown@example.com");

        QString deviceId;
        QString deviceName = QStringLiteral("Unknown Device");
        QString email = placeholderEmail;
        std::optional<QString> lastUsedAt;

        static std::optional<DeviceInfo> fromJson(const Json& map, QString* error = nullptr);
        Json toJson() const; // "last_used_at" only when present
    };

    bool success = false;
    QString message;
    qint64 currentDevices = 0;
    qint64 maxDevices = 1;
    bool canConnect = false;
    std::optional<QString> deviceId;
    QList<DeviceInfo> connectedDevices;

    static std::optional<DeviceLimitResponse> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const;
    // The backend may nest its figures under "data": the answer's own fields, each taken at
    // the top level, else from its "data" object. Read a whole answer through this.
    static Json fieldsOf(const Json& answer);
};
