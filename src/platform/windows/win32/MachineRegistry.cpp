/*
 * Reads, writes and removes single string values under HKEY_LOCAL_MACHINE, with each call opening
 * and closing its own key. Both directions ask for the 64-bit view, so a 32-bit process reaches
 * the same key as a 64-bit one. A read keeps absence (neither value nor failure) apart from an
 * error, and a write is flushed before it reports success.
 */
#include "platform/windows/win32/MachineRegistry.h"

#include <vector>
#include <windows.h>

namespace win32 {

MachineRegistry::Text MachineRegistry::read(const std::wstring& subKey, const std::wstring& name)
{
    Text text;
    HKEY key = nullptr;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return text;
    if (opened != ERROR_SUCCESS) {
        text.failure = SystemResult::failure(L"RegOpenKeyEx", std::uint32_t(opened));
        return text;
    }
    // The value may grow between the size query and the read: ask again then.
    LSTATUS queried = ERROR_MORE_DATA;
    std::vector<wchar_t> units;
    // If the value outgrows the buffer on all four attempts, ERROR_MORE_DATA remains and is
    // returned as the failure.
    for (int attempt = 0; attempt < 4 && queried == ERROR_MORE_DATA; ++attempt) {
        DWORD size = 0;
        queried = RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size);
        if (queried != ERROR_SUCCESS)
            break;
        // Sizes are in bytes: a reported 8 gives 8 / 2 + 1 = 5 units, so the read is offered 10
        // bytes.
        units.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = DWORD(units.size() * sizeof(wchar_t));
        queried = RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, units.data(), &size);
    }
    RegCloseKey(key);
    if (queried == ERROR_FILE_NOT_FOUND)
        return text;
    if (queried != ERROR_SUCCESS) {
        text.failure = SystemResult::failure(L"RegGetValue", std::uint32_t(queried));
        return text;
    }
    // Copies up to the first null, which drops the spare units; a value that exists but is empty
    // gives an empty string, not nothing.
    text.value = std::wstring(units.data());
    return text;
}

SystemResult MachineRegistry::write(const std::wstring& subKey, const std::wstring& name, const std::wstring& text)
{
    HKEY key = nullptr;
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS)
        return SystemResult::failure(L"RegCreateKeyEx", std::uint32_t(created));
    LSTATUS done = ERROR_SUCCESS;
    if (text.empty()) {
        done = RegDeleteValueW(key, name.c_str());
        // Removing a value that is already absent succeeds, so a removal can be repeated.
        if (done == ERROR_FILE_NOT_FOUND)
            done = ERROR_SUCCESS;
    } else {
        // REG_SZ data is counted in bytes with its terminating null: "abc" is (3 + 1) * 2 = 8.
        const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
        done = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    }
    // On disk before the journal that relies on it is written.
    if (done == ERROR_SUCCESS)
        done = RegFlushKey(key);
    RegCloseKey(key);
    if (done != ERROR_SUCCESS)
        return SystemResult::failure(text.empty() ? L"RegDeleteValue" : L"RegSetValueEx", std::uint32_t(done));
    return SystemResult::success();
}

} // namespace win32
