#pragma once

#include "base/FileIdentity.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

// Who runs under a process id: the file it runs, who runs it and the moment it started. The
// client records the file and the start time when it starts a child and ends a recorded one
// only while the process still runs that very file (by its identity, whatever names lead to
// it), started then, in this client's session as this client's user: an id Windows has since
// given to another process, another program's engine run from a folder a link leads to, or
// another signed-in user's run of this very program is never taken for its own. Windows reads
// it from the process itself (the Win32 layer's ProcessIdentity), the simulated host from its
// process table.
class ProcessIdentities
{
public:
    // The session a process runs in and the user it runs as; a part that could not be read is
    // empty, and an owner with an empty part is nobody's.
    struct Owner
    {
        std::optional<quint32> session;
        QString user; // the user's SID, "S-1-5-21-..."

        bool isKnown() const { return session.has_value() && !user.isEmpty(); }
        friend bool operator==(const Owner&, const Owner&) = default;
    };

    struct Identity
    {
        QString executable;                // the path the system names the process's image by, for the log
        std::optional<FileIdentity> image; // the file it runs; nothing when it cannot be looked at
        Owner owner;
        qint64 startTime = 0;  // the system's creation time of the process; compared, never shown
        // Keeps the process open while the identity is kept, so that its id goes to no other
        // process meanwhile; empty where the system needs none.
        std::shared_ptr<void> hold;
    };

    virtual ~ProcessIdentities() = default;

    // The running process under the id; nothing when none runs or it cannot be looked at.
    virtual std::optional<Identity> identify(qint64 pid) const = 0;
    // The session and user of this very process (the client).
    virtual Owner ownOwner() const = 0;

    // The process runs in this client's session as this client's user.
    bool runsAsThisClient(const Identity& identity) const
    {
        const Owner own = ownOwner();
        return own.isKnown() && identity.owner == own;
    }
};
