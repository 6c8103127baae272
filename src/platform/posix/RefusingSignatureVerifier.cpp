/*
 * Answers every check with a verdict left at its untrusted default plus a reason, without looking
 * at path.
 */
#include "platform/posix/RefusingSignatureVerifier.h"

QCoro::Task<SignatureVerdict> RefusingSignatureVerifier::verify(QString path)
{
    Q_UNUSED(path);
    SignatureVerdict verdict;
    verdict.reason = QStringLiteral("Code signatures cannot be verified on this system");
    verdict.refusal = SignatureVerdict::Refusal::unverifiable;
    co_return verdict;
}
