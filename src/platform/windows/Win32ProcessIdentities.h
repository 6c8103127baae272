#pragma once

#include "platform/ProcessIdentities.h"

// Who runs under a process id on Windows, over the Win32 layer's ProcessIdentity: the
// executable's final path, the identity of the file at the image's name, the session, the
// token's user and the creation time that GetProcessTimes gives, the process held open while
// the answer is kept.
class Win32ProcessIdentities final : public ProcessIdentities
{
public:
    std::optional<Identity> identify(qint64 pid) const override;
    Owner ownOwner() const override;
};
