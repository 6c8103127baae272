/*
 * Hands each interface call unchanged to the AutoLogUploadService it holds by reference; it keeps
 * no state of its own, and the service has to outlive it.
 */
#include "providers/account/AutoLogUploadServiceUpload.h"

#include "services/diagnostics/AutoLogUploadService.h"

QCoro::Task<void> AutoLogUploadServiceUpload::initialize(QString email, std::optional<QString> token)
{
    return _service.initialize(std::move(email), std::move(token));
}

void AutoLogUploadServiceUpload::onAppStartup()
{
    _service.onAppStartup();
}

void AutoLogUploadServiceUpload::onConnectButtonClicked()
{
    _service.onConnectButtonClicked();
}

void AutoLogUploadServiceUpload::dispose()
{
    _service.dispose();
}
