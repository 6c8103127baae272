/*
 * Loads the Wintun library, binds its functions and forwards calls to them. load() fills in the
 * module and the function table together and only when everything was found, so isBound() alone
 * tells whether a call may go through. The object keeps no record of adapters or sessions: the
 * caller ends sessions and closes adapters before destroying it, because the destructor unloads
 * the code they depend on. A received packet goes back through releaseReceivePacket(), and a
 * buffer from allocateSendPacket() goes out through sendPacket().
 */
#include "platform/windows/win32/WintunLibrary.h"

#include "platform/windows/win32/SystemResult.h"

#include <windows.h>

namespace win32 {

// The library's entry points as it publishes them.
struct WintunLibrary::Functions
{
    using CreateAdapter = WintunAdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnelType, const GUID* requestedGuid);
    using CloseAdapter = void(WINAPI*)(WintunAdapterHandle adapter);
    using StartSession = WintunSessionHandle(WINAPI*)(WintunAdapterHandle adapter, DWORD capacity);
    using EndSession = void(WINAPI*)(WintunSessionHandle session);
    using ReceivePacket = BYTE*(WINAPI*)(WintunSessionHandle session, DWORD* packetSize);
    using ReleaseReceivePacket = void(WINAPI*)(WintunSessionHandle session, const BYTE* packet);
    using AllocateSendPacket = BYTE*(WINAPI*)(WintunSessionHandle session, DWORD packetSize);
    using SendPacket = void(WINAPI*)(WintunSessionHandle session, const BYTE* packet);

    CreateAdapter createAdapter = nullptr;
    CloseAdapter closeAdapter = nullptr;
    StartSession startSession = nullptr;
    EndSession endSession = nullptr;
    ReceivePacket receivePacket = nullptr;
    ReleaseReceivePacket releaseReceivePacket = nullptr;
    AllocateSendPacket allocateSendPacket = nullptr;
    SendPacket sendPacket = nullptr;
};

namespace {

// Looks up one entry point by name. A failed lookup leaves function null, and missing keeps the
// first name that failed, not the last.
template <typename Function>
bool bind(HMODULE module, const char* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function && missing.empty())
        missing = name;
    return function != nullptr;
}

void report(std::uint32_t* lastError, DWORD code)
{
    if (lastError)
        *lastError = code;
}

bool isDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

} // namespace

WintunLibrary::WintunLibrary() = default;

WintunLibrary::~WintunLibrary()
{
    // Runs before _functions is destroyed, which does no harm: the table holds plain pointers and
    // its destruction calls nothing in the module.
    if (_module)
        FreeLibrary(static_cast<HMODULE>(_module));
}

bool WintunLibrary::isFullPath(const std::wstring& path)
{
    // c_str() ends at the first null, so the system would load a shorter path than the one checked
    // here.
    if (path.find(L'\0') != std::wstring::npos)
        return false;
    // The separator is required because "C:a.dll" depends on the current folder of drive C. More
    // than three characters are required so that the bare root "C:\" fails.
    const bool drivePath = path.size() > 3 && isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2]);
    // One leading separator is not enough: "\dir\a.dll" depends on the current drive.
    const bool uncPath = path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
    return drivePath || uncPath;
}

WintunLibrary::Loaded WintunLibrary::load(const std::wstring& fullPath)
{
    // Created first, so that each early return below hands back an unbound library instead of
    // null.
    Loaded loaded{std::make_unique<WintunLibrary>(), {}, {}};
    if (!isFullPath(fullPath)) {
        loaded.error = L"\"" + fullPath + L"\" is not a full path: the library is only loaded from its verified place";
        return loaded;
    }
    // Its dependencies come from System32 alone: the library's own folder is the user's to
    // write, and a library planted there would be found first; the current folder and PATH
    // never serve either.
    const HMODULE module = LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        loaded.error = SystemResult::lastFailure(L"Cannot load " + fullPath).error;
        return loaded;
    }
    auto functions = std::make_unique<Functions>();
    std::string missing;
    // A single & does not short-circuit, so all the lookups run. The order of its operands is
    // unspecified: when several functions are lacking, the name reported need not be the first one
    // listed.
    const bool all = bind(module, "WintunCreateAdapter", functions->createAdapter, missing)
        & bind(module, "WintunCloseAdapter", functions->closeAdapter, missing)
        & bind(module, "WintunStartSession", functions->startSession, missing)
        & bind(module, "WintunEndSession", functions->endSession, missing)
        & bind(module, "WintunReceivePacket", functions->receivePacket, missing)
        & bind(module, "WintunReleaseReceivePacket", functions->releaseReceivePacket, missing)
        & bind(module, "WintunAllocateSendPacket", functions->allocateSendPacket, missing)
        & bind(module, "WintunSendPacket", functions->sendPacket, missing);
    if (!all) {
        // The module is not yet stored in the library object, whose destructor therefore would not
        // free it. The partly filled table is dropped on return.
        FreeLibrary(module);
        loaded.missingFunction = missing;
        // Widening character by character is enough because the names bound above are plain ASCII.
        loaded.error = fullPath + L" has no function " + std::wstring(missing.begin(), missing.end());
        return loaded;
    }
    // From here the library object owns the module and frees it.
    loaded.library->_module = module;
    loaded.library->_functions = std::move(functions);
    return loaded;
}

bool WintunLibrary::isBound() const
{
    return _functions != nullptr;
}

WintunAdapterHandle WintunLibrary::createAdapter(const std::u16string& name, const std::u16string& tunnelType,
                                                 std::uint32_t* lastError)
{
    if (!isBound()) {
        report(lastError, ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // The casts rely on wchar_t being 16 bits wide on Windows, like char16_t. The null GUID leaves
    // the choice of one to the system.
    const WintunAdapterHandle adapter =
        _functions->createAdapter(reinterpret_cast<LPCWSTR>(name.c_str()),
                                  reinterpret_cast<LPCWSTR>(tunnelType.c_str()), nullptr);
    // The last-error code is read right after the call, before another system call can replace it,
    // and only on failure: a successful call need not reset an older code.
    report(lastError, adapter ? ERROR_SUCCESS : GetLastError());
    return adapter;
}

void WintunLibrary::closeAdapter(WintunAdapterHandle adapter)
{
    if (isBound() && adapter)
        _functions->closeAdapter(adapter);
}

WintunSessionHandle WintunLibrary::startSession(WintunAdapterHandle adapter, std::uint32_t ringCapacity,
                                                std::uint32_t* lastError)
{
    if (!isBound() || !adapter) {
        // Being unbound takes precedence: a null adapter gives ERROR_INVALID_HANDLE only when the
        // functions are there.
        report(lastError, isBound() ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const WintunSessionHandle session = _functions->startSession(adapter, DWORD(ringCapacity));
    report(lastError, session ? ERROR_SUCCESS : GetLastError());
    return session;
}

void WintunLibrary::endSession(WintunSessionHandle session)
{
    if (isBound() && session)
        _functions->endSession(session);
}

std::uint8_t* WintunLibrary::receivePacket(WintunSessionHandle session, std::uint32_t* packetSize)
{
    DWORD size = 0;
    BYTE* packet = isBound() && session ? _functions->receivePacket(session, &size) : nullptr;
    // The size is set to 0 along with a null packet, so a caller reusing its variable does not see
    // the length of an earlier packet.
    if (packetSize)
        *packetSize = packet ? std::uint32_t(size) : 0;
    return packet;
}

void WintunLibrary::releaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet)
{
    if (isBound() && session && packet)
        _functions->releaseReceivePacket(session, packet);
}

std::uint8_t* WintunLibrary::allocateSendPacket(WintunSessionHandle session, std::uint32_t packetSize)
{
    // The library can answer null as well, for instance when the ring is full, so the caller tests
    // the result before writing to it.
    if (!isBound() || !session)
        return nullptr;
    return _functions->allocateSendPacket(session, DWORD(packetSize));
}

void WintunLibrary::sendPacket(WintunSessionHandle session, const std::uint8_t* packet)
{
    if (isBound() && session && packet)
        _functions->sendPacket(session, packet);
}

} // namespace win32
