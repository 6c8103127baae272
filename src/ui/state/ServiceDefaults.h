#pragma once

class AutoLogUploadService;
class StripeService;
class UpdateService;
class UserService;
class VpnService;

// The product's own services that the screens use when nothing else is injected. This is the
// one place the ui names the process-wide instances, so what a screen reaches by default is
// read here rather than searched for across the controllers.
class ServiceDefaults
{
public:
    static UserService& account();
    static VpnService& tunnel();
    static UpdateService& updates();
    static StripeService& stripe();
    static AutoLogUploadService& logUpload();
};
