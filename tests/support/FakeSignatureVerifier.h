#pragma once

#include "platform/SignatureVerifier.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>

// Stands in for Authenticode: a file counts as signed by the publisher when its bytes were
// registered with sign(). Every check is recorded; a trusted answer carries a hold whose life
// a test can watch (heldNow()), to prove the file stayed held until it was started.
class FakeSignatureVerifier final : public SignatureVerifier
{
public:
    void sign(const QByteArray& content);

    QCoro::Task<SignatureVerdict> verify(QString path) override;

    const QStringList& verifiedPaths() const { return _verifiedPaths; }
    // Holds handed out and not yet released.
    int heldNow() const { return *_liveHolds; }

private:
    QSet<QByteArray> _signedDigests;
    QStringList _verifiedPaths;
    std::shared_ptr<int> _liveHolds = std::make_shared<int>(0);
};
