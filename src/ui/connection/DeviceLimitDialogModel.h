#pragma once

#include "models/DeviceLimitResponse.h"

#include <QObject>
#include <QVariantMap>

// What the device-limit dialog shows of the answer, in the UI language: the counts, the free
// slots exactly as computed (negative when over the limit), the devices tied to this one and
// the ways out. The dialog binds `view`.
class DeviceLimitDialogModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap response READ response WRITE setResponse NOTIFY changed)
    Q_PROPERTY(bool chinese READ chinese WRITE setChinese NOTIFY changed)
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
public:
    explicit DeviceLimitDialogModel(QObject* parent = nullptr);

    // The texts and rows of the dialog for one answer.
    static QVariantMap present(const DeviceLimitResponse& response, bool chinese);
    // The answer as the connect gate hands it to the dialog; the defaults for an unreadable one.
    static DeviceLimitResponse readResponse(const QVariantMap& value);

    QVariantMap response() const { return _response; }
    void setResponse(const QVariantMap& response);
    bool chinese() const { return _chinese; }
    void setChinese(bool chinese);
    QVariantMap view() const;

signals:
    void changed();

private:
    QVariantMap _response;
    bool _chinese = false;
};
