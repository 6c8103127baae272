/*
 * Ties child processes to the life of this one through a Windows job object that ends its members
 * when the last handle to it closes. A caller starts a process with the flag from
 * suspendedStartFlag() and passes its id to assignAndResume(), which joins it to the job and then
 * resumes its threads. If the job from ofThisProcess() could not be made, assign() answers
 * ERROR_INVALID_HANDLE.
 */
#include "platform/windows/win32/KillOnCloseJob.h"

#include <windows.h>

#include <tlhelp32.h>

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
    // Kept only once the limit is set, so an early return above leaves _job as it was.
    _job = std::move(job);
    return SystemResult::success();
}

SystemResult KillOnCloseJob::assign(std::uint32_t processId) const
{
    if (!_job.isValid())
        return SystemResult::failure(L"No job object", ERROR_INVALID_HANDLE);
    // AssignProcessToJobObject requires exactly these two rights on the process handle.
    UniqueHandle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId));
    if (!process.isValid())
        return SystemResult::lastFailure(L"OpenProcess");
    if (!AssignProcessToJobObject(_job.get(), process.get()))
        return SystemResult::lastFailure(L"AssignProcessToJobObject");
    return SystemResult::success();
}

namespace {

// Resumes every thread of the process (a process created suspended has the one).
SystemResult resumeThreadsOf(DWORD processId)
{
    // TH32CS_SNAPTHREAD takes the threads of the whole system and ignores the process id, hence
    // the owner check in the loop.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.isValid())
        return SystemResult::lastFailure(L"CreateToolhelp32Snapshot");
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    int resumed = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread.isValid())
            return SystemResult::lastFailure(L"OpenThread");
        // The return value is the previous suspend count, 1 for a thread created suspended, which
        // then runs; DWORD(-1) means failure.
        if (ResumeThread(thread.get()) == DWORD(-1))
            return SystemResult::lastFailure(L"ResumeThread");
        ++resumed;
    }
    // Finding no thread counts as a failure, so that assignAndResume() goes on to end the process.
    if (resumed == 0)
        return SystemResult::failure(L"No thread of the process to resume", ERROR_NOT_FOUND);
    return SystemResult::success();
}

} // namespace

SystemResult KillOnCloseJob::assignAndResume(std::uint32_t processId) const
{
    const SystemResult assigned = assign(processId);
    const SystemResult resumed = resumeThreadsOf(processId);
    if (resumed.ok())
        return assigned;
    // The resume failure is the one returned, even when the assignment failed too; ERROR_CANCELLED
    // becomes the exit code.
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (process.isValid())
        TerminateProcess(process.get(), ERROR_CANCELLED);
    return resumed;
}

std::uint32_t KillOnCloseJob::suspendedStartFlag()
{
    return CREATE_SUSPENDED;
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
