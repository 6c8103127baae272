/*
 * Creates a process whose parent is another process than the caller, by default the one that owns
 * the shell window. start finds that process and passes its id to startUnder, which opens it, has
 * ParentAttribute wrap the handle in an attribute list, and gives the list to CreateProcessW. The
 * parent handle and the attribute list must both stay alive until that call returns.
 */
#include "platform/windows/win32/ShellParentStart.h"

#include "platform/windows/win32/SystemFolder.h"
#include "platform/windows/win32/UniqueHandle.h"

#include <windows.h>

#include <vector>

namespace win32 {

namespace {

// The attribute list that names the parent, sized and filled as the system asks.
class ParentAttribute
{
public:
    SystemResult build(HANDLE parent)
    {
        SIZE_T size = 0;
        // Expected to fail: without a list the call only reports how many bytes one attribute
        // needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0)
            return SystemResult::lastFailure(L"InitializeProcThreadAttributeList");
        _storage.resize(size);
        // The list lives inside _storage, which must not be resized or freed while _list is in
        // use.
        _list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.data());
        if (!InitializeProcThreadAttributeList(_list, 1, 0, &size)) {
            // Cleared so that the destructor does not delete a list that was never set up.
            _list = nullptr;
            return SystemResult::lastFailure(L"InitializeProcThreadAttributeList");
        }
        // The value is read when the process is created: _parent stays alive until then.
        _parent = parent;
        // The list keeps the address of the value and not a copy, which is why a member is passed
        // and not the parameter. If this fails, _list stays set and the destructor still deletes
        // it.
        if (!UpdateProcThreadAttribute(_list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &_parent, sizeof(_parent), nullptr,
                                       nullptr))
            return SystemResult::lastFailure(L"UpdateProcThreadAttribute");
        return SystemResult::success();
    }

    ~ParentAttribute()
    {
        if (_list)
            DeleteProcThreadAttributeList(_list);
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return _list; }

private:
    std::vector<unsigned char> _storage;
    LPPROC_THREAD_ATTRIBUTE_LIST _list = nullptr;
    HANDLE _parent = nullptr;
};

} // namespace

std::uint32_t ShellParentStart::shellProcessId()
{
    const HWND shell = GetShellWindow();
    // There is no shell window before the shell has started or after it has ended; 0 tells start
    // to refuse.
    if (!shell)
        return 0;
    DWORD processId = 0;
    GetWindowThreadProcessId(shell, &processId);
    return processId;
}

SystemResult ShellParentStart::start(const std::wstring& program, const std::wstring& commandLine,
                                     const std::wstring& workingFolder, std::uint32_t* processId)
{
    const std::uint32_t shell = shellProcessId();
    if (shell == 0)
        return SystemResult::failure(L"No desktop shell runs to start the program as the user", ERROR_NOT_FOUND);
    return startUnder(shell, program, commandLine, workingFolder, processId);
}

SystemResult ShellParentStart::startUnder(std::uint32_t parentProcessId, const std::wstring& program,
                                          const std::wstring& commandLine, const std::wstring& workingFolder,
                                          std::uint32_t* processId)
{
    // PROCESS_CREATE_PROCESS is the right the system demands on a handle named as parent.
    const UniqueHandle parent(OpenProcess(PROCESS_CREATE_PROCESS, FALSE, parentProcessId));
    if (!parent.isValid())
        return SystemResult::lastFailure(L"OpenProcess of the desktop shell");
    // Declared after parent, so it is destroyed first and the list goes before the handle in it is
    // closed.
    ParentAttribute attribute;
    if (const SystemResult built = attribute.build(parent.get()); !built.ok())
        return built;

    STARTUPINFOEXW startup{};
    // The size must be that of the extended structure, which together with
    // EXTENDED_STARTUPINFO_PRESENT makes the system read the attribute list.
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attribute.list();
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    // The copied range has no ending null, and CreateProcessW needs one.
    line.push_back(L'\0');
    // A null folder would give the new process the client's current folder, so a path is passed in
    // either case.
    const std::wstring folder = workingFolder.empty() ? SystemFolder::path() : workingFolder;
    PROCESS_INFORMATION started{};
    // No handle of the client is inherited; the parent's environment is not ours to read, so
    // the new process gets the client's, which is the same user's.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr,
                        folder.c_str(), &startup.StartupInfo, &started))
        return SystemResult::lastFailure(L"CreateProcess");
    // Closing both handles does not end the process; it only gives up the client's hold on it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    // Written only on success, so a failed start leaves the caller's value as it was.
    if (processId)
        *processId = started.dwProcessId;
    return SystemResult::success();
}

} // namespace win32
