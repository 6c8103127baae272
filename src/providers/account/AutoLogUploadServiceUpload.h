#pragma once

#include "providers/account/AutoLogUpload.h"

class AutoLogUploadService;

// The automatic diagnostic upload as the VPN controller sees it.
class AutoLogUploadServiceUpload final : public AutoLogUpload
{
public:
    explicit AutoLogUploadServiceUpload(AutoLogUploadService& service) : _service(service) {}

    QCoro::Task<void> initialize(QString email, std::optional<QString> token) override;
    void onAppStartup() override;
    void onConnectButtonClicked() override;
    void dispose() override;

private:
    AutoLogUploadService& _service;
};
