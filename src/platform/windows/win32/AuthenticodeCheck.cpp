/*
 * Decides whether a program file may be trusted: its signature must verify and its signer must
 * carry the expected name. verify() opens and holds the file, then passes it to verifyHeld(),
 * which callers with a held file can use directly. The verdict starts as untrusted and turns
 * trusted only after both tests; each refusal returns early with a reason and without the hold.
 */
#include "platform/windows/win32/AuthenticodeCheck.h"

#include "platform/windows/win32/SystemResult.h"

#include <iterator>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

namespace win32 {

namespace {

// The simple display name of the leaf certificate of the first signer.
std::wstring signerName(HANDLE stateData)
{
    // The provider, signer and certificate pointers all belong to the verification state, so this
    // must run before that state is closed; the name is copied out.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (!provider)
        return {};
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer)
        return {};
    CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
    if (!certificate || !certificate->pCert)
        return {};
    wchar_t name[512] = {};
    const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                            DWORD(std::size(name)));
    // The length counts the terminating NUL, so 1 means an empty name.
    return length > 1 ? std::wstring(name) : std::wstring();
}

// WinVerifyTrust on the open handle; the signer's name when the signature is valid.
LONG verifySignature(const HeldFile& held, std::wstring& signer)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = held.path().c_str();
    fileInfo.hFile = held.nativeHandle();

    WINTRUST_DATA trustData = {};
    trustData.cbStruct = sizeof(trustData);
    trustData.dwUIChoice = WTD_UI_NONE;
    trustData.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trustData.dwUnionChoice = WTD_CHOICE_FILE;
    trustData.pFile = &fileInfo;
    // VERIFY keeps the state data open after the call, which is what lets the signer be read from
    // it.
    trustData.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation answers come from the cache only: the check never waits on the network.
    trustData.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &trustData);
    if (status == ERROR_SUCCESS)
        signer = signerName(trustData.hWVTStateData);
    // The close call is needed after a failed verification too, or the state data leaks. It takes
    // the same structure, which carries the state handle, and its result is ignored so that status
    // stays the answer of the first call.
    trustData.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trustData);
    return status;
}

bool samePublisher(const std::wstring& signer, const std::wstring& expected)
{
    // An empty expected name matches nothing, so an unset publisher refuses every file. The whole
    // name is compared, ignoring case: "EXAMPLE LTD" equals "Example Ltd", but "Example Ltd 2"
    // does not.
    return !expected.empty()
        && CompareStringOrdinal(signer.c_str(), int(signer.size()), expected.c_str(), int(expected.size()), TRUE)
        == CSTR_EQUAL;
}

} // namespace

AuthenticodeCheck::Verdict AuthenticodeCheck::verify(const std::wstring& path, const std::wstring& expectedPublisher)
{
    // The path as given is where the file must be: one reached through a link on the way refuses.
    HeldFile::Opened opened = HeldFile::open(path, path);
    if (!opened.file) {
        Verdict verdict;
        verdict.reason = L"Cannot open the file for verification: " + opened.error;
        return verdict;
    }
    return verifyHeld(std::move(opened.file), expectedPublisher);
}

AuthenticodeCheck::Verdict AuthenticodeCheck::verifyHeld(std::shared_ptr<HeldFile> held,
                                                         const std::wstring& expectedPublisher)
{
    Verdict verdict;
    if (!held) {
        verdict.reason = L"No file to verify";
        return verdict;
    }
    verdict.status = std::uint32_t(verifySignature(*held, verdict.signer));
    if (verdict.status != ERROR_SUCCESS) {
        verdict.signer.clear();
        verdict.reason = L"The installer has no valid signature (" + SystemResult::codeText(verdict.status) + L")";
        return verdict;
    }
    if (!samePublisher(verdict.signer, expectedPublisher)) {
        verdict.reason = L"The installer is signed by \"" + verdict.signer + L"\", not by the expected publisher";
        return verdict;
    }
    verdict.trusted = true;
    // Passing the hold on keeps the checked file held after this returns; on a refusal this
    // function's share is dropped.
    verdict.hold = std::move(held);
    return verdict;
}

} // namespace win32
