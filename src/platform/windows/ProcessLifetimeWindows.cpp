/*
 * Puts a running child into the job object shared by this whole process, resumes it, and reports
 * failure as false with optional text.
 */
#include "platform/qt/ProcessLifetime.h"

#include "platform/windows/win32/KillOnCloseJob.h"

bool ProcessLifetime::endWithClient(qint64 pid, QString* error)
{
    win32::KillOnCloseJob& job = win32::KillOnCloseJob::ofThisProcess();
    const win32::SystemResult assigned = job.assignAndResume(std::uint32_t(pid));
    if (!assigned.ok() && error)
        *error = QString::fromStdWString(assigned.error);
    return assigned.ok();
}
