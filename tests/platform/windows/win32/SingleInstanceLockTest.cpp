#include "platform/windows/win32/SingleInstanceLock.h"
#include "platform/windows/win32/WindowsCommandLine.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

using win32::SingleInstanceLock;
using win32test::TempFolder;

namespace {

// Writes text to standard output unchanged (the C runtime's text mode would add carriage returns).
void say(const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

// A second start of the client: takes the lock as the start-up does and says how it went.
int secondInstance(const std::vector<std::wstring>& arguments)
{
    SingleInstanceLock lock;
    const std::uint32_t ownId = SingleInstanceLock::currentProcessId();
    const SingleInstanceLock::Attempt attempt = lock.acquire(arguments.at(0), ownId);
    switch (attempt.outcome) {
    case SingleInstanceLock::Outcome::acquired:
        say("Single instance lock acquired (PID: " + std::to_string(ownId) + ")\n");
        return 3;
    case SingleInstanceLock::Outcome::cannotOpen:
        say("Error checking single instance: " + std::to_string(attempt.errorCode) + "\n");
        return 4;
    case SingleInstanceLock::Outcome::anotherInstance:
        say("Another instance is running (lock file locked)\nAnother instance is already running. Exiting.\n");
        return 0;
    }
    return 5;
}
W32_CHILD_ROLE(secondInstance, secondInstance);

win32test::ChildResult startSecondInstance(const std::wstring& lockPath)
{
    const std::optional<std::wstring> line =
        win32::WindowsCommandLine::build(win32test::ownProgramPath(), {L"--role", L"secondInstance", lockPath});
    return win32test::runChild(*line);
}

} // namespace

W32_TEST(SingleInstanceLockTest, aSecondProcessGivesUpAndTheHoldersIdStays)
{
    TempFolder folder;
    const std::wstring path = folder.file(L"quorvia.lock");
    // Left by a crashed run, longer than any id: the new holder's id replaces all of it.
    W32_VERIFY(TempFolder::writeFile(path, "4000000000\nstale\n"));

    SingleInstanceLock first;
    const std::uint32_t ownId = SingleInstanceLock::currentProcessId();
    W32_COMPARE(first.acquire(path, ownId).outcome, SingleInstanceLock::Outcome::acquired);
    W32_VERIFY(first.isHeld());

    const win32test::ChildResult second = startSecondInstance(path);
    W32_VERIFY(second.started && !second.timedOut);
    W32_COMPARE(second.output, std::string("Another instance is running (lock file locked)\n"
                                           "Another instance is already running. Exiting.\n"));
    W32_COMPARE(second.exitCode, 0u);

    // Within the process too: the lock belongs to the handle, not to the process.
    SingleInstanceLock again;
    const SingleInstanceLock::Attempt attempt = again.acquire(path, ownId);
    W32_COMPARE(attempt.outcome, SingleInstanceLock::Outcome::anotherInstance);
    W32_COMPARE(attempt.errorCode, std::uint32_t(ERROR_LOCK_VIOLATION));

    first.release();
    W32_COMPARE(TempFolder::readFile(path), std::to_string(ownId) + "\n");
}

W32_TEST(SingleInstanceLockTest, aFreedLockGoesToTheNextStart)
{
    TempFolder folder;
    const std::wstring path = folder.file(L"quorvia.lock");
    {
        SingleInstanceLock earlier;
        W32_COMPARE(earlier.acquire(path, 1234).outcome, SingleInstanceLock::Outcome::acquired);
    }
    const win32test::ChildResult next = startSecondInstance(path);
    W32_COMPARE(next.exitCode, 3u);
    W32_COMPARE(next.output, "Single instance lock acquired (PID: " + std::to_string(next.processId) + ")\n");
    W32_COMPARE(TempFolder::readFile(path), std::to_string(next.processId) + "\n");
}

W32_TEST(SingleInstanceLockTest, aFileThatCannotBeOpenedIsReported)
{
    TempFolder folder;
    SingleInstanceLock lock;
    const SingleInstanceLock::Attempt attempt = lock.acquire(folder.file(L"missing\\quorvia.lock"), 1);
    W32_COMPARE(attempt.outcome, SingleInstanceLock::Outcome::cannotOpen);
    W32_COMPARE(attempt.errorCode, std::uint32_t(ERROR_PATH_NOT_FOUND));
    W32_VERIFY(!lock.isHeld());
}

// The folder is the user's: a second name of another file, or a link, at the lock's place is
// refused, never emptied.
W32_TEST(SingleInstanceLockTest, anotherFilesNameIsNeverEmptied)
{
    TempFolder folder;
    const std::wstring precious = folder.file(L"precious.txt");
    W32_VERIFY(TempFolder::writeFile(precious, "another program's"));
    const std::wstring path = folder.file(L"quorvia.lock");
    W32_VERIFY(CreateHardLinkW(path.c_str(), precious.c_str(), nullptr));
    SingleInstanceLock lock;
    W32_COMPARE(lock.acquire(path, 1).outcome, SingleInstanceLock::Outcome::cannotOpen);
    W32_VERIFY(!lock.isHeld());
    W32_COMPARE(TempFolder::readFile(precious), std::string("another program's"));

    const std::wstring link = folder.file(L"linked.lock");
    if (!win32test::makeSymbolicLink(link, precious))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");
    W32_COMPARE(lock.acquire(link, 1).outcome, SingleInstanceLock::Outcome::cannotOpen);
    W32_COMPARE(TempFolder::readFile(precious), std::string("another program's"));
}

// A lock folder reached through a link of the host's file system (run-under-wine.sh makes
// one): the system's own path gives it away and no lock is taken or written through it.
W32_TEST(SingleInstanceLockTest, aLockFolderReachedThroughALinkIsRefused)
{
    wchar_t linked[MAX_PATH + 1] = {};
    if (GetEnvironmentVariableW(L"QUORVIA_WIN32_LINKED_FOLDER", linked, MAX_PATH + 1) == 0)
        win32test::skip("run-under-wine.sh makes the linked folder; this run has none");
    const std::wstring folder(linked);
    const std::wstring path = folder + L"\\sub\\quorvia.lock";
    W32_VERIFY(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    SingleInstanceLock lock;
    const std::wstring anchor = folder.substr(0, folder.find_last_of(L'\\'));
    W32_COMPARE(lock.acquire(path, 1, anchor).outcome, SingleInstanceLock::Outcome::cannotOpen);
    W32_VERIFY(!lock.isHeld());
    W32_COMPARE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    W32_VERIFY(RemoveDirectoryW((folder + L"\\sub").c_str()));
}
