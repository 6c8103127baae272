/*
 * Each accessor forwards to the service class's own instance() and keeps no state here, so callers
 * get a reference they don't own, and the header needs only forward declarations of the services.
 */
#include "ui/state/ServiceDefaults.h"

#include "services/account/UserService.h"
#include "services/diagnostics/AutoLogUploadService.h"
#include "services/payment/StripeService.h"
#include "services/tunnel/VpnService.h"
#include "services/update/UpdateService.h"

UserService& ServiceDefaults::account()
{
    return UserService::instance();
}

VpnService& ServiceDefaults::tunnel()
{
    return VpnService::instance();
}

UpdateService& ServiceDefaults::updates()
{
    return UpdateService::instance();
}

StripeService& ServiceDefaults::stripe()
{
    return StripeService::instance();
}

AutoLogUploadService& ServiceDefaults::logUpload()
{
    return AutoLogUploadService::instance();
}
