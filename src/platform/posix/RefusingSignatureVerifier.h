#pragma once

#include "platform/SignatureVerifier.h"

// The signature check where there is no Authenticode: every file is refused, so that an
// installer is never started unverified.
class RefusingSignatureVerifier final : public SignatureVerifier
{
public:
    QCoro::Task<SignatureVerdict> verify(QString path) override;
};
