/*
 * Judges a file by the SHA-256 digest of its bytes: registered content passes under any path, and
 * other content is refused as not signed. A pass hands out a hold that stays counted until its
 * last copy is gone.
 */
#include "support/FakeSignatureVerifier.h"

#include <QCryptographicHash>
#include <QFile>

namespace {
QByteArray digestOf(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}
} // namespace

void FakeSignatureVerifier::sign(const QByteArray& content)
{
    _signedDigests.insert(digestOf(content));
}

QCoro::Task<SignatureVerdict> FakeSignatureVerifier::verify(QString path)
{
    _verifiedPaths.append(path);
    SignatureVerdict verdict;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        verdict.reason = "cannot open " + path;
        verdict.refusal = SignatureVerdict::Refusal::unreadable;
        co_return verdict;
    }
    if (!_signedDigests.contains(digestOf(file.readAll()))) {
        verdict.reason = "not signed";
        verdict.refusal = SignatureVerdict::Refusal::notSigned;
        co_return verdict;
    }
    verdict.trusted = true;
    verdict.signer = "Quorvia";
    ++*_liveHolds;
    std::shared_ptr<int> counter = _liveHolds;
    // The deleter has its own share of the counter, so a hold may outlive the verifier.
    verdict.fileHold = std::shared_ptr<void>(new int(0), [counter](void* hold) {
        delete static_cast<int*>(hold);
        --*counter;
    });
    co_return verdict;
}
