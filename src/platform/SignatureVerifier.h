#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

// The answer of a signature check. On success the file stays open, denying writers and
// deletion, for as long as `fileHold` (or a copy of it) lives: the caller keeps it until the
// verified file has been started, so nobody can swap the file between the check and the start.
struct SignatureVerdict
{
    // The kind of refusal, for a text in the UI language.
    enum class Refusal { none, unverifiable, notSigned, otherPublisher, unreadable };

    bool trusted = false;
    QString signer; // the publisher named by the signing certificate, when known
    QString reason; // why the file was refused
    Refusal refusal = Refusal::none;
    std::shared_ptr<void> fileHold;
};

// Checks the digital signature of an executable before the client starts it.
class SignatureVerifier
{
public:
    virtual ~SignatureVerifier() = default;

    // Trusted only when the file carries a valid signature whose chain the system trusts and
    // whose signer is the expected publisher.
    virtual QCoro::Task<SignatureVerdict> verify(QString path) = 0;
};
