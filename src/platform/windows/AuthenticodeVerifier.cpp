/*
 * Checks a file's signature and publisher through the win32 layer and translates its wide-string
 * verdict into a SignatureVerdict. verify() awaits nothing, so the check runs synchronously inside
 * the coroutine.
 */
#include "platform/windows/AuthenticodeVerifier.h"

#include "platform/windows/win32/AuthenticodeCheck.h"

#include <QDir>

AuthenticodeVerifier::AuthenticodeVerifier(QString expectedPublisher)
    : _expectedPublisher(std::move(expectedPublisher))
{
}

QCoro::Task<SignatureVerdict> AuthenticodeVerifier::verify(QString path)
{
    const win32::AuthenticodeCheck::Verdict checked = win32::AuthenticodeCheck::verify(
        QDir::toNativeSeparators(path).toStdWString(), _expectedPublisher.toStdWString());
    SignatureVerdict verdict;
    verdict.trusted = checked.trusted;
    verdict.signer = QString::fromStdWString(checked.signer);
    verdict.reason = QString::fromStdWString(checked.reason);
    // A non-zero status gives notSigned. With status 0, a signer name that was read gives
    // otherPublisher, and an empty one gives unreadable.
    if (!checked.trusted)
        verdict.refusal = checked.status != 0   ? SignatureVerdict::Refusal::notSigned
                          : !verdict.signer.isEmpty() ? SignatureVerdict::Refusal::otherPublisher
                                                      : SignatureVerdict::Refusal::unreadable;
    verdict.fileHold = checked.hold;
    co_return verdict;
}
