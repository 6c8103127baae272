#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

// Who runs under a process id: its executable in one canonical form and the moment it
// started. The client records both when it starts a child and ends a recorded one only while
// they still match, so that an id Windows has since given to another process (another user's
// run of the same program among them) is never taken for its own. Windows reads them from the
// process itself (the Win32 layer's ProcessIdentity), the simulated host from its process table.
class ProcessIdentities
{
public:
    struct Identity
    {
        QString executable;    // canonicalPath() of the process's executable
        qint64 startTime = 0;  // the system's creation time of the process; compared, never shown
        // Keeps the process open while the identity is kept, so that its id goes to no other
        // process meanwhile; empty where the system needs none.
        std::shared_ptr<void> hold;
    };

    virtual ~ProcessIdentities() = default;

    // The running process under the id; nothing when none runs or it cannot be looked at.
    virtual std::optional<Identity> identify(qint64 pid) const = 0;
    // One form of a path for comparing two of them, without case: each component in its long
    // form, links and junctions resolved; a path that cannot be looked at comes back cleaned.
    virtual QString canonicalPath(const QString& path) const = 0;

    // Both canonical forms name the same file (any case, either separator).
    static bool samePath(const QString& a, const QString& b);
};
