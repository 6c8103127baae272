/*
 * Builds and judges the owner and access list of files and folders. descriptorFor() makes the
 * security descriptor for a wanted level of rights, and judge() tests an existing one against the
 * same levels, with judgeHandle() fetching it from an open handle first. For inherited rights
 * there is nothing to build or judge, so these return early with success. The judging side is more
 * lenient than the building side: it accepts owners and grants from a trusted set, not just the
 * exact list built here.
 */
#include "platform/windows/win32/FolderSecurity.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

namespace win32 {

// The rights that let a holder alter an object, remove it or take control of it. WRITE_DAC and
// WRITE_OWNER belong here because their holder can grant himself the rest. Reading and executing
// share no bit with this mask: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE is 0x1200A9, and that
// combined with the mask by "and" is 0.
const unsigned long FolderSecurity::changingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD
    | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

namespace {
using SidBytes = std::vector<unsigned char>;

// Returns the SID in a buffer cut to its real length, or empty on failure.
SidBytes wellKnown(WELL_KNOWN_SID_TYPE type)
{
    SidBytes sid(SECURITY_MAX_SID_SIZE);
    DWORD size = DWORD(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.resize(size);
    return sid;
}

SidBytes currentUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::vector<unsigned char> buffer(256);
    DWORD needed = 0;
    bool read = GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &needed);
    // The first buffer is a guess; when it is too small, the system reports the needed size and
    // the query is repeated once.
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        read = GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &needed);
    }
    CloseHandle(token);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(sid);
    // The SID lies inside buffer, so its bytes are copied out before buffer goes away.
    return SidBytes(first, first + GetLengthSid(sid));
}

std::wstring textOf(PSID sid)
{
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return L"(unknown)";
    // The system allocated the text, so it is copied and then freed with LocalFree.
    std::wstring result(text);
    LocalFree(text);
    return result;
}

bool isOneOf(PSID sid, const std::vector<SidBytes>& trusted)
{
    for (const SidBytes& one : trusted) {
        // An empty entry stands for an account that could not be looked up. It matches nobody, so
        // a failed lookup narrows the trust instead of widening it.
        if (!one.empty() && EqualSid(sid, const_cast<unsigned char*>(one.data())))
            return true;
    }
    return false;
}

bool isDenial(BYTE type)
{
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE
        || type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// Those who may change what these rights guard: an elevated process acts as Administrators
// or SYSTEM; with ownerOnly the user's own programs too.
std::vector<SidBytes> trustedFor(FolderRights rights)
{
    std::vector<SidBytes> trusted = {wellKnown(WinBuiltinAdministratorsSid), wellKnown(WinLocalSystemSid)};
    if (rights == FolderRights::ownerOnly)
        trusted.push_back(currentUser());
    return trusted;
}

SystemResult refusal(const std::wstring& path, const std::wstring& why)
{
    return SystemResult::failure(L"Refusing the rights of " + path + L": " + why, ERROR_ACCESS_DENIED);
}
} // namespace

FolderSecurity::Descriptor FolderSecurity::descriptorFor(FolderRights rights)
{
    Descriptor made;
    if (rights == FolderRights::inherited)
        return made;
    SidBytes administrators = wellKnown(WinBuiltinAdministratorsSid);
    SidBytes system = wellKnown(WinLocalSystemSid);
    SidBytes user = currentUser();
    // All three accounts are required, even though ownerOnly does not use the Administrators SID.
    if (administrators.empty() || system.empty() || user.empty()) {
        made.result = SystemResult::lastFailure(L"Cannot name the accounts of the folder's rights");
        return made;
    }
    // Makes the entries pass on to files and subfolders created inside.
    constexpr DWORD inside = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    std::vector<unsigned char> aclBuffer(1024);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    // Steps are chained with "and", so the first failure skips the rest. SYSTEM gets full access
    // at both levels.
    bool built = InitializeAcl(acl, DWORD(aclBuffer.size()), ACL_REVISION)
        && AddAccessAllowedAceEx(acl, ACL_REVISION, inside, FILE_ALL_ACCESS, system.data());
    PSID owner = nullptr;
    // The elevatedOnly level leaves the user reading and executing only. The owner is
    // Administrators, since an owner can rewrite the access list whatever it grants.
    if (rights == FolderRights::elevatedOnly) {
        owner = administrators.data();
        built = built && AddAccessAllowedAceEx(acl, ACL_REVISION, inside, FILE_ALL_ACCESS, administrators.data())
            && AddAccessAllowedAceEx(acl, ACL_REVISION, inside, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, user.data());
    } else {
        owner = user.data();
        built = built && AddAccessAllowedAceEx(acl, ACL_REVISION, inside, FILE_ALL_ACCESS, user.data());
    }
    // This form only points at the owner's SID and the access list, which are local buffers. The
    // self-relative copy below holds everything in one block and can therefore be returned.
    SECURITY_DESCRIPTOR absolute = {};
    built = built && InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)
        && SetSecurityDescriptorOwner(&absolute, owner, FALSE) && SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE)
        && SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    DWORD size = 0;
    // The first call is meant to fail: without a buffer it only reports the size. Any other
    // outcome counts as a failure.
    if (built && !MakeSelfRelativeSD(&absolute, nullptr, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        made.bytes.resize(size);
        built = MakeSelfRelativeSD(&absolute, made.bytes.data(), &size);
    } else {
        built = false;
    }
    if (!built) {
        made.bytes.clear();
        made.result = SystemResult::lastFailure(L"Cannot make the folder's rights");
    }
    return made;
}

SystemResult FolderSecurity::giveOwnerOf(void* folder, void* file, const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD read =
        GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &security);
    if (read != ERROR_SUCCESS)
        return SystemResult::failure(L"Cannot read the owner of the folder of " + path, read);
    const DWORD set = SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
    // The owner pointer points into this descriptor, so it is freed only after the owner has been
    // set.
    LocalFree(security);
    if (set != ERROR_SUCCESS)
        return SystemResult::failure(L"Cannot give " + path + L" the folder's owner", set);
    return SystemResult::success();
}

SystemResult FolderSecurity::judge(const void* descriptor, FolderRights rights, Judged judged, const std::wstring& path)
{
    if (rights == FolderRights::inherited)
        return SystemResult::success();
    auto* security = const_cast<void*>(descriptor);
    const std::vector<SidBytes> trusted = trustedFor(rights);
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!GetSecurityDescriptorOwner(security, &owner, &ownerDefaulted) || !owner)
        return refusal(path, L"it names no owner");
    // Checked besides the access list, because an owner can change that list without being granted
    // anything in it.
    if (!isOneOf(owner, trusted))
        return refusal(path, L"its owner is " + textOf(owner));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(security, &control, &revision))
        return SystemResult::lastFailure(L"Cannot read the rights of " + path);
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security, &present, &dacl, &daclDefaulted))
        return SystemResult::lastFailure(L"Cannot read the rights of " + path);
    // A missing or null list grants everyone full access, unlike an empty list, which grants
    // nothing and passes.
    if (!present || !dacl)
        return refusal(path, L"it has no access list (everyone may do everything)");
    // Asked of folders only. A file may inherit its entries, which the loop below examines like
    // any others.
    if (judged == Judged::folder && !(control & SE_DACL_PROTECTED))
        return refusal(path, L"its access list takes in what the folder above grants");
    ACL_SIZE_INFORMATION sizes = {};
    if (!GetAclInformation(dacl, &sizes, sizeof(sizes), AclSizeInformation))
        return SystemResult::lastFailure(L"Cannot read the rights of " + path);
    for (DWORD index = 0; index < sizes.AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return SystemResult::lastFailure(L"Cannot read the rights of " + path);
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Denials only take rights away, so they cannot let anybody change the object.
        if (isDenial(header->AceType))
            continue;
        // Other kinds may lay out their fields differently, so reading them as ACCESS_ALLOWED_ACE
        // could miss the grantee; they are refused instead.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return refusal(path, L"it grants through an entry of kind " + std::to_wstring(header->AceType));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry itself, starting at this field.
        const PSID grantee = &allowed->SidStart;
        // Untrusted accounts may hold other rights: a read and execute entry for the user passes
        // under elevatedOnly, while FILE_ALL_ACCESS for the same user is refused.
        if ((allowed->Mask & changingRights) && !isOneOf(grantee, trusted))
            return refusal(path, L"it lets " + textOf(grantee) + L" change it (rights " + SystemResult::codeText(allowed->Mask)
                                     + L")");
    }
    return SystemResult::success();
}

SystemResult FolderSecurity::judgeHandle(void* handle, FolderRights rights, Judged judged, const std::wstring& path)
{
    if (rights == FolderRights::inherited)
        return SystemResult::success();
    PSECURITY_DESCRIPTOR security = nullptr;
    // Asks for the owner and the access list, the two parts that judge() reads. The handle must
    // have been opened with READ_CONTROL.
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &security);
    if (code != ERROR_SUCCESS)
        return SystemResult::failure(L"Cannot read the rights of " + path, code);
    // The result carries its own text, so the descriptor can be freed before returning.
    SystemResult judgedResult = judge(security, rights, judged, path);
    LocalFree(security);
    return judgedResult;
}

} // namespace win32
