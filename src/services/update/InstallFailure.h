#pragma once

#include "platform/SignatureVerifier.h"

#include <QString>
#include <stdexcept>

// Why the update service did not start a downloaded installer. Its text form (what()) is the
// English text; text() gives it in the UI language, so that the update dialog's notice reads
// in one language.
class InstallFailure : public std::runtime_error
{
public:
    enum class Kind { fileMissing, notCopied, noSignatureCheck, signatureInvalid, notStarted };

    InstallFailure(Kind kind, QString detail, SignatureVerdict::Refusal refusal = SignatureVerdict::Refusal::none);

    Kind kind() const { return _kind; }
    SignatureVerdict::Refusal refusal() const { return _refusal; }
    QString text(bool chinese) const;

private:
    Kind _kind;
    QString _detail; // the path, the verifier's or the system's own words
    SignatureVerdict::Refusal _refusal;
};
