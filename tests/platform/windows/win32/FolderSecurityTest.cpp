/*
 * Checks the descriptors FolderSecurity makes for new folders and the verdicts it gives on
 * existing ones. Descriptors are written as SDDL text, the system's own notation, and turned into
 * binary form and back by the Windows API, so each row shows its owner and access entries. The
 * first test compares what is made with the expected text and then has it judged, so making and
 * judging must agree. The second runs a table of altered descriptors through the judge and expects
 * either acceptance or a certain reason. Nothing here touches a real folder.
 */
#include "platform/windows/win32/FolderSecurity.h"
#include "support/win32/Win32Test.h"

#include <windows.h>
// after windows.h
#include <sddl.h>

using win32::FolderRights;
using win32::FolderSecurity;

namespace {

// Gives the SID as text (S-1-5-...), ready to be put into SDDL strings.
std::wstring currentUserSid()
{
    HANDLE token = nullptr;
    W32_VERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The system writes the TOKEN_USER and the SID it points to into this one buffer, so the
    // pointer is good only as long as the buffer is.
    unsigned char buffer[256] = {};
    DWORD needed = 0;
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
    // Closed before the result is checked, so a failed check leaves no handle open.
    CloseHandle(token);
    W32_VERIFY(read);
    wchar_t* text = nullptr;
    W32_VERIFY(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// Only the owner and the access list are written out; group and audit entries do not take part in
// the comparison. A descriptor that cannot be converted gives a text that matches no expected
// SDDL.
std::wstring sddlOf(void* descriptor)
{
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
        return L"(unreadable)";
    std::wstring sddl(text);
    LocalFree(text);
    return sddl;
}

// Judges the descriptor an SDDL text describes.
win32::SystemResult judgeText(const std::wstring& sddl, FolderRights rights, FolderSecurity::Judged judged)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A mistyped row fails with this other message, so it cannot pass for the refusal the row
    // expects.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return win32::SystemResult::lastFailure(L"Not a descriptor: " + sddl);
    win32::SystemResult result = FolderSecurity::judge(descriptor, rights, judged, L"C:\\judged");
    LocalFree(descriptor);
    return result;
}

} // namespace

W32_TEST(FolderSecurityTest, aNewFolderIsMadeWithExactlyItsRights)
{
    const std::wstring user = currentUserSid();
    struct Case
    {
        const char* name;
        FolderRights rights;
        std::wstring sddl;
    };
    // P shuts out entries from the folder above, OICI hands an entry on to files and folders made
    // inside, and FA is full access. SY is the system and BA the administrators. 0x1200a9 is
    // FILE_GENERIC_READ with FILE_GENERIC_EXECUTE, so under elevatedOnly the user may read and run
    // but not change anything.
    const Case cases[] = {
        {"elevated only", FolderRights::elevatedOnly, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + user + L")"},
        {"owner only", FolderRights::ownerOnly, L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")"},
    };
    for (const Case& made : cases) {
        win32test::Row row(made.name);
        FolderSecurity::Descriptor descriptor = FolderSecurity::descriptorFor(made.rights);
        W32_VERIFY2(descriptor.result.ok(), win32test::utf8(descriptor.result.error));
        W32_COMPARE(sddlOf(descriptor.get()), made.sddl);
        const win32::SystemResult judged =
            FolderSecurity::judge(descriptor.get(), made.rights, FolderSecurity::Judged::folder, L"C:\\made");
        W32_VERIFY2(judged.ok(), win32test::utf8(judged.error));
    }
    // Inherited rights need no descriptor of their own, so there is none to get.
    W32_VERIFY(!FolderSecurity::descriptorFor(FolderRights::inherited).get());
}

W32_TEST(FolderSecurityTest, aDescriptorThatLetsAnyoneElseChangeTheFolderIsRefused)
{
    const std::wstring user = currentUserSid();
    // Ends with its access list, so a row can append one more entry and differ from the accepted
    // form in just that.
    const std::wstring elevated = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + user + L")";
    struct Case
    {
        const char* name;
        std::wstring sddl;
        FolderRights rights;
        FolderSecurity::Judged judged;
        std::wstring reason; // empty: accepted
    };
    const auto folder = FolderSecurity::Judged::folder;
    const auto entry = FolderSecurity::Judged::entry;
    // WD means Everyone (S-1-1-0) as the last field of an entry, but the right to change the
    // access list as its rights field; BU is S-1-5-32-545. The row where the user owns it cuts the
    // four characters O:BA off and puts another owner in front. An inherit-only entry (IO) grants
    // nothing on the folder itself, yet is refused for what it gives to things made inside.
    // Entries marked ID are inherited: that is accepted for an entry, while a folder whose list
    // lacks P is refused.
    const Case cases[] = {
        {"as made", elevated, FolderRights::elevatedOnly, folder, L""},
        {"a denial added", elevated + L"(D;;FA;;;WD)", FolderRights::elevatedOnly, folder, L""},
        {"everyone may write", elevated + L"(A;;FW;;;WD)", FolderRights::elevatedOnly, folder, L"it lets S-1-1-0 change it"},
        {"the user may write", elevated + L"(A;;0x2;;;" + user + L")", FolderRights::elevatedOnly, folder,
         L"it lets " + user + L" change it"},
        {"the user may add a folder", elevated + L"(A;;0x4;;;" + user + L")", FolderRights::elevatedOnly, folder,
         L"it lets " + user},
        {"the user may delete inside", elevated + L"(A;;0x40;;;" + user + L")", FolderRights::elevatedOnly, folder,
         L"it lets " + user},
        {"the user may change the rights", elevated + L"(A;;WD;;;" + user + L")", FolderRights::elevatedOnly, folder,
         L"it lets " + user},
        {"the user may take it over", elevated + L"(A;;WO;;;" + user + L")", FolderRights::elevatedOnly, folder,
         L"it lets " + user},
        {"users generic all", elevated + L"(A;;GA;;;BU)", FolderRights::elevatedOnly, folder, L"it lets S-1-5-32-545"},
        {"everyone generic write, for what is made inside", elevated + L"(A;OICIIO;GW;;;WD)", FolderRights::elevatedOnly,
         folder, L"it lets S-1-1-0"},
        {"the user owns it", L"O:" + user + elevated.substr(4), FolderRights::elevatedOnly, folder,
         L"its owner is " + user},
        {"inheriting from above", L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FolderRights::elevatedOnly, folder,
         L"its access list takes in what the folder above grants"},
        {"an entry carrying what it inherited", L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;" + user + L")",
         FolderRights::elevatedOnly, entry, L""},
        {"an entry writable by the user", L"O:BAD:AI(A;ID;FA;;;BA)(A;;FA;;;" + user + L")", FolderRights::elevatedOnly,
         entry, L"it lets " + user},
        {"owner only, as made", L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")", FolderRights::ownerOnly,
         folder, L""},
        {"owner only, users may write", L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + L")(A;;FW;;;BU)",
         FolderRights::ownerOnly, folder, L"it lets S-1-5-32-545"},
        {"owner only, another owner", L"O:WDD:P(A;OICI;FA;;;SY)", FolderRights::ownerOnly, folder, L"its owner is S-1-1-0"},
    };
    for (const Case& judged : cases) {
        win32test::Row row(judged.name);
        const win32::SystemResult result = judgeText(judged.sddl, judged.rights, judged.judged);
        if (judged.reason.empty()) {
            W32_VERIFY2(result.ok(), win32test::utf8(result.error));
        } else {
            W32_VERIFY(!result.ok());
            // The reason has to stand at the start of the message, so a row may give just its
            // beginning, such as "it lets" and the SID.
            W32_VERIFY2(result.error.find(L"Refusing the rights of C:\\judged: " + judged.reason) == 0,
                        win32test::utf8(result.error));
        }
    }
    // No access list at all lets everyone do everything (built directly: Wine reads the SDDL
    // of one as an empty list).
    unsigned char administrators[SECURITY_MAX_SID_SIZE] = {};
    // Goes in as the room in the buffer and comes back as the length of the SID.
    DWORD size = sizeof administrators;
    W32_VERIFY(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    // With true the descriptor carries a list pointer that is null, with false it carries no list;
    // Windows grants everyone full access in both cases.
    for (const bool present : {true, false}) {
        win32test::Row row(present ? "a null access list" : "no access list");
        SECURITY_DESCRIPTOR open = {};
        W32_VERIFY(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
        // The administrators are an accepted owner for elevatedOnly, so the refusal can only come
        // from the access list. The descriptor keeps a pointer to the SID instead of a copy, so
        // the buffer is declared outside the loop.
        W32_VERIFY(SetSecurityDescriptorOwner(&open, administrators, FALSE));
        W32_VERIFY(SetSecurityDescriptorDacl(&open, present, nullptr, FALSE));
        const win32::SystemResult result =
            FolderSecurity::judge(&open, FolderRights::elevatedOnly, FolderSecurity::Judged::entry, L"C:\\judged");
        W32_VERIFY2(result.error.find(L"Refusing the rights of C:\\judged: it has no access list") == 0,
                    win32test::utf8(result.error));
    }
    // Nothing is asked of a folder that takes what the one above it lets.
    W32_VERIFY(judgeText(L"O:WDD:(A;;GA;;;WD)", FolderRights::inherited, FolderSecurity::Judged::folder).ok());
}
