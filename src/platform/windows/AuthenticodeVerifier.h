#pragma once

#include "platform/SignatureVerifier.h"

// The system's check on Windows: Authenticode through WinVerifyTrust with a check of the
// signer's name. (Elsewhere RefusingSignatureVerifier refuses every file.)
class AuthenticodeVerifier final : public SignatureVerifier
{
public:
    explicit AuthenticodeVerifier(QString expectedPublisher);

    QCoro::Task<SignatureVerdict> verify(QString path) override;

    const QString& expectedPublisher() const { return _expectedPublisher; }

private:
    QString _expectedPublisher;
};
