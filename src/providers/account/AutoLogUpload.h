#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// What the VPN controller needs of the automatic diagnostic upload (`AutoLogUploadService`):
// its (re)start with the account, and the two moments that arm an upload.
class AutoLogUpload
{
public:
    virtual ~AutoLogUpload() = default;

    virtual QCoro::Task<void> initialize(QString email, std::optional<QString> token) = 0;
    virtual void onAppStartup() = 0;
    virtual void onConnectButtonClicked() = 0;
    virtual void dispose() = 0;
};
