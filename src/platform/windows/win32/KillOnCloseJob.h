#pragma once

#include "platform/windows/win32/SystemResult.h"
#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>

namespace win32 {

// A job object that ends every process in it when its last handle closes
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). The client holds the only handle for as long as it
// runs and puts each engine into it before the engine runs its first instruction, so however
// the client ends (a crash, a kill from the task manager) its engines end with it and no
// tunnel is left carrying traffic behind a window that says "disconnected". Children the
// engines start are in the job too: an engine is created suspended (suspendedStartFlag() in
// its creation flags), joins the job and only then runs, so nothing it starts can be outside.
class KillOnCloseJob
{
public:
    KillOnCloseJob() = default;
    KillOnCloseJob(const KillOnCloseJob&) = delete;
    KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

    // Creates the job with its limit; false when either failed (nothing is held then).
    SystemResult create();
    bool isValid() const { return _job.isValid(); }

    // Puts the running process into the job.
    SystemResult assign(std::uint32_t processId) const;
    // Puts a process created with suspendedStartFlag() into the job, then lets it run. It runs
    // when the assignment failed too (the failure is answered: it then outlives a crash); one
    // that cannot be resumed is ended, so that no start is left waiting for ever.
    SystemResult assignAndResume(std::uint32_t processId) const;

    // CREATE_SUSPENDED, for the creation flags of a process started for assignAndResume().
    static std::uint32_t suspendedStartFlag();

    // The job of this process: created at the first call and never closed, so that its handle
    // closes exactly when the process ends. Invalid when it could not be created.
    static KillOnCloseJob& ofThisProcess();

private:
    UniqueHandle _job;
};

} // namespace win32
