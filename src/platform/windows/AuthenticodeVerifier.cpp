#include "platform/windows/AuthenticodeVerifier.h"

#include <QDir>
#include <iterator>
#include <string>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

AuthenticodeVerifier::AuthenticodeVerifier(QString expectedPublisher)
    : _expectedPublisher(std::move(expectedPublisher))
{
}

namespace {

QString systemMessage(DWORD code)
{
    return QStringLiteral("0x%1").arg(quint32(code), 8, 16, QLatin1Char('0'));
}

// The simple display name of the leaf certificate of the first signer.
QString signerName(HANDLE stateData)
{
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
    const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                            nullptr, name, DWORD(std::size(name)));
    if (length <= 1)
        return {};
    return QString::fromWCharArray(name);
}

} // namespace

QCoro::Task<SignatureVerdict> AuthenticodeVerifier::verify(QString path)
{
    SignatureVerdict verdict;
    const std::wstring nativePath = QDir::toNativeSeparators(path).toStdWString();

    // Opened without write or delete sharing: while this handle is open the file cannot be
    // changed, replaced or removed, and it is the very handle that WinVerifyTrust reads.
    HANDLE file = CreateFileW(nativePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        verdict.reason = "Cannot open the file for verification (" + systemMessage(GetLastError()) + ")";
        co_return verdict;
    }
    std::shared_ptr<void> hold(file, [](void* handle) { CloseHandle(static_cast<HANDLE>(handle)); });

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = nativePath.c_str();
    fileInfo.hFile = file;

    WINTRUST_DATA trustData = {};
    trustData.cbStruct = sizeof(trustData);
    trustData.dwUIChoice = WTD_UI_NONE;
    trustData.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    trustData.dwUnionChoice = WTD_CHOICE_FILE;
    trustData.pFile = &fileInfo;
    trustData.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation answers come from the cache only: the check never waits on the network.
    trustData.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &trustData);
    if (status == ERROR_SUCCESS)
        verdict.signer = signerName(trustData.hWVTStateData);
    trustData.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trustData);

    if (status != ERROR_SUCCESS) {
        verdict.reason = "The installer has no valid signature (" + systemMessage(DWORD(status)) + ")";
        co_return verdict;
    }
    if (_expectedPublisher.isEmpty() || verdict.signer.compare(_expectedPublisher, Qt::CaseInsensitive) != 0) {
        verdict.reason = "The installer is signed by \"" + verdict.signer + "\", not by the expected publisher";
        co_return verdict;
    }
    verdict.trusted = true;
    verdict.fileHold = std::move(hold);
    co_return verdict;
}
