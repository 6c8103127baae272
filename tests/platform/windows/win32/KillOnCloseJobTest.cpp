#include "platform/windows/win32/KillOnCloseJob.h"
#include "platform/windows/win32/UniqueHandle.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using win32::KillOnCloseJob;
using win32test::startRole;
using win32test::TempFolder;

namespace {

// An engine: runs until it is ended (at most half a minute, so a failed test leaves nothing).
int killOnCloseSleeper(const std::vector<std::wstring>&)
{
    Sleep(30000);
    return 7;
}
W32_CHILD_ROLE(killOnCloseSleeper, killOnCloseSleeper);

// An engine that starts a helper the moment it runs, writes the helper's process id into the
// file and runs until it is ended.
int killOnCloseEagerEngine(const std::vector<std::wstring>& arguments)
{
    std::uint32_t helperId = 0;
    const win32::UniqueHandle helper = startRole(L"killOnCloseSleeper", {}, &helperId);
    if (!helper.isValid() || !TempFolder::writeFile(arguments.at(0), std::to_string(helperId) + "\n"))
        return 3;
    WaitForSingleObject(helper.get(), 30000);
    return 7;
}
W32_CHILD_ROLE(killOnCloseEagerEngine, killOnCloseEagerEngine);

// The client: starts an engine (inside its kill-on-close job when told; "suspended": the eager
// engine, created suspended and let run once it is in the job), writes the engine's process id
// into the file and waits to be killed.
int killOnCloseClient(const std::vector<std::wstring>& arguments)
{
    const bool suspended = arguments.at(1) == L"suspended";
    const bool withJob = arguments.at(1) == L"job" || suspended;
    KillOnCloseJob job;
    if (withJob && !job.create().ok())
        return 3;
    std::uint32_t engineId = 0;
    const win32::UniqueHandle engine =
        suspended ? startRole(L"killOnCloseEagerEngine", {arguments.at(2)}, &engineId, KillOnCloseJob::suspendedStartFlag())
                  : startRole(L"killOnCloseSleeper", {}, &engineId);
    if (!engine.isValid())
        return 4;
    if (suspended && !job.assignAndResume(engineId).ok())
        return 5;
    if (withJob && !suspended && !job.assign(engineId).ok())
        return 5;
    if (!TempFolder::writeFile(arguments.at(0), std::to_string(engineId) + "\n"))
        return 6;
    WaitForSingleObject(engine.get(), 30000);
    return 0;
}
W32_CHILD_ROLE(killOnCloseClient, killOnCloseClient);

struct KillOnCloseRun
{
    win32::UniqueHandle client;
    win32::UniqueHandle engine;
};

// Opens the process whose id the file names once it is written, while `writer` runs.
win32::UniqueHandle openNamedProcess(const std::wstring& idFile, HANDLE writer)
{
    for (int pass = 0; pass < 500; ++pass) {
        // Missing ("<unreadable>") or not yet written in full: the digits and their line end.
        const std::string text = TempFolder::readFile(idFile);
        const bool complete = text.size() > 1 && text.back() == '\n'
            && text.find_first_not_of("0123456789") == text.size() - 1;
        if (complete)
            return win32::UniqueHandle(
                OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(std::stoul(text))));
        if (WaitForSingleObject(writer, 20) == WAIT_OBJECT_0)
            break; // the writer gave up: its exit code says why
    }
    return {};
}

// Starts the client and opens its engine once the client has named it.
KillOnCloseRun startClientWithEngine(const TempFolder& folder, const std::wstring& mode,
                                     const std::wstring& helperIdFile = L"-")
{
    KillOnCloseRun run;
    const std::wstring idFile = folder.file(L"engine-" + mode + L".txt");
    run.client = startRole(L"killOnCloseClient", {idFile, mode, helperIdFile}, nullptr);
    if (run.client.isValid())
        run.engine = openNamedProcess(idFile, run.client.get());
    return run;
}

} // namespace

W32_TEST(KillOnCloseJobTest, anEngineInTheJobEndsWhenTheClientIsKilled)
{
    TempFolder folder;
    KillOnCloseRun run = startClientWithEngine(folder, L"job");
    W32_VERIFY(run.client.isValid());
    W32_VERIFY2(run.engine.isValid(), "the client did not start its engine in the job");
    W32_COMPARE(WaitForSingleObject(run.engine.get(), 0), DWORD(WAIT_TIMEOUT));

    W32_VERIFY(TerminateProcess(run.client.get(), 9));
    W32_COMPARE(WaitForSingleObject(run.client.get(), 10000), DWORD(WAIT_OBJECT_0));
    W32_COMPARE(WaitForSingleObject(run.engine.get(), 10000), DWORD(WAIT_OBJECT_0));
    DWORD engineExit = 0;
    W32_VERIFY(GetExitCodeProcess(run.engine.get(), &engineExit));
    W32_VERIFY(engineExit != 7); // ended by the job, not by its own end
}

// The engine starts its helper the moment it runs: created suspended, it is in the job before
// that, so the helper is in it too and both end with the client.
W32_TEST(KillOnCloseJobTest, aSuspendedEngineAndTheHelperItStartsAtOnceEndWithTheClient)
{
    TempFolder folder;
    const std::wstring helperIdFile = folder.file(L"helper.txt");
    KillOnCloseRun run = startClientWithEngine(folder, L"suspended", helperIdFile);
    W32_VERIFY(run.client.isValid());
    W32_VERIFY2(run.engine.isValid(), "the client did not start its engine in the job");
    const win32::UniqueHandle helper = openNamedProcess(helperIdFile, run.engine.get());
    W32_VERIFY2(helper.isValid(), "the engine did not run, or did not start its helper");

    W32_VERIFY(TerminateProcess(run.client.get(), 9));
    W32_COMPARE(WaitForSingleObject(run.client.get(), 10000), DWORD(WAIT_OBJECT_0));
    W32_COMPARE(WaitForSingleObject(run.engine.get(), 10000), DWORD(WAIT_OBJECT_0));
    W32_COMPARE(WaitForSingleObject(helper.get(), 10000), DWORD(WAIT_OBJECT_0));
    DWORD helperExit = 0;
    W32_VERIFY(GetExitCodeProcess(helper.get(), &helperExit));
    W32_VERIFY(helperExit != 7); // ended by the job, not by its own end
}

W32_TEST(KillOnCloseJobTest, withoutTheJobAnEngineOutlivesItsClient)
{
    // The case the job exists for: a crash of the client leaves the engine running.
    TempFolder folder;
    KillOnCloseRun run = startClientWithEngine(folder, L"plain");
    W32_VERIFY(run.engine.isValid());
    W32_VERIFY(TerminateProcess(run.client.get(), 9));
    W32_COMPARE(WaitForSingleObject(run.client.get(), 10000), DWORD(WAIT_OBJECT_0));
    W32_COMPARE(WaitForSingleObject(run.engine.get(), 0), DWORD(WAIT_TIMEOUT));
    TerminateProcess(run.engine.get(), 1);
}

W32_TEST(KillOnCloseJobTest, aJobNotCreatedAssignsNothing)
{
    const KillOnCloseJob job;
    W32_VERIFY(!job.isValid());
    W32_VERIFY(!job.assign(GetCurrentProcessId()).ok());
}
