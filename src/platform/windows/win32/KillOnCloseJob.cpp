#include "platform/windows/win32/KillOnCloseJob.h"

#include <windows.h>

namespace win32 {

SystemResult KillOnCloseJob::create()
{
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.isValid())
        return SystemResult::lastFailure(L"CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return SystemResult::lastFailure(L"SetInformationJobObject");
    _job = std::move(job);
    return SystemResult::success();
}

SystemResult KillOnCloseJob::assign(std::uint32_t processId) const
{
    if (!_job.isValid())
        return SystemResult::failure(L"No job object", ERROR_INVALID_HANDLE);
    UniqueHandle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId));
    if (!process.isValid())
        return SystemResult::lastFailure(L"OpenProcess");
    if (!AssignProcessToJobObject(_job.get(), process.get()))
        return SystemResult::lastFailure(L"AssignProcessToJobObject");
    return SystemResult::success();
}

KillOnCloseJob& KillOnCloseJob::ofThisProcess()
{
    // Never destroyed: closing the handle at exit would be the same, but a static destructor
    // running while engines are still being ended must not end them first.
    static KillOnCloseJob* job = [] {
        auto* made = new KillOnCloseJob();
        made->create();
        return made;
    }();
    return *job;
}

} // namespace win32
