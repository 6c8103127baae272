#pragma once

#include "platform/DataProtector.h"

// The Windows data-protection interface for the current user (CryptProtectData /
// CryptUnprotectData): only the same Windows account can unprotect.
class DpapiDataProtector final : public DataProtector
{
public:
    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) override;
};
