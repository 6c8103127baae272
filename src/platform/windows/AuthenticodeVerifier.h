#pragma once

#include "platform/SignatureVerifier.h"

// The system's check: Authenticode through WinVerifyTrust with a check of the signer's name.
// Where there is no Authenticode (any system but Windows) every file is refused, so that an
// installer is never started unverified.
class AuthenticodeVerifier final : public SignatureVerifier
{
public:
    explicit AuthenticodeVerifier(QString expectedPublisher);

    QCoro::Task<SignatureVerdict> verify(QString path) override;

    const QString& expectedPublisher() const { return _expectedPublisher; }

private:
    QString _expectedPublisher;
};
