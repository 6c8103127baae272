/*
 * Runs WintunLibrary against two test DLLs, one complete and one without a needed function. load()
 * hands back a library object even when it fails, and isBound() tells whether its calls reach a
 * DLL. The round trip shows the order of use: adapter, session, packets, then the session is ended
 * before the adapter is closed. The other tests check the error codes, the behaviour of an unbound
 * library, and that a path which is not full loads nothing.
 */
#include "platform/windows/win32/WintunLibrary.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <cstring>
#include <windows.h>

using win32::WintunLibrary;

namespace {

constexpr std::uint32_t ringCapacity = 4 * 1024 * 1024;

std::wstring standIn()
{
    return win32test::besideTheTests(L"wintun-standin\\wintun.dll");
}

std::wstring standInWithoutRelease()
{
    return win32test::besideTheTests(L"wintun-incomplete\\wintun.dll");
}

// A bare name finds a loaded module of that file name from whatever folder it came, so this sees
// both test DLLs and their copies. It is a statement about the whole process: a library still held
// elsewhere makes it true.
bool anyWintunLoaded()
{
    return GetModuleHandleW(L"wintun.dll") != nullptr;
}

// Every call of the seam that takes a handle; none may crash or reach into the library.
void callWithHandles(WintunLibrary& library, WintunAdapterHandle adapter, WintunSessionHandle session)
{
    std::uint32_t error = 0;
    W32_VERIFY(!library.startSession(adapter, ringCapacity, &error));
    W32_VERIFY(error != 0);
    // Starts at a value other than 0, so the check below shows that receivePacket wrote the 0
    // itself.
    std::uint32_t size = 77;
    W32_VERIFY(!library.receivePacket(session, &size));
    W32_COMPARE(size, 0u);
    W32_VERIFY(!library.receivePacket(session, nullptr));
    W32_VERIFY(!library.allocateSendPacket(session, 20));
    const std::uint8_t packet[4] = {};
    // These four give no result; getting past them without a crash is the check.
    library.releaseReceivePacket(session, packet);
    library.sendPacket(session, packet);
    library.endSession(session);
    library.closeAdapter(adapter);
}

} // namespace

W32_TEST(WintunLibraryTest, packetRoundTripsThroughTheLibraryLoadedFromItsFullPath)
{
    WintunLibrary::Loaded loaded = WintunLibrary::load(standIn());
    W32_VERIFY2(loaded.library->isBound(), win32test::utf8(loaded.error));
    WintunLibrary& wintun = *loaded.library;

    // Starts at 1, so the 0 below shows that success clears the code.
    std::uint32_t error = 1;
    const WintunAdapterHandle adapter = wintun.createAdapter(u"Quorvia", u"Owl", &error);
    W32_VERIFY(adapter);
    W32_COMPARE(error, 0u);
    const WintunSessionHandle session = wintun.startSession(adapter, ringCapacity, &error);
    W32_VERIFY(session);

    std::uint8_t ipPacket[60];
    // Gives all 60 bytes different values (0x45, 0x4C, 0x53 and so on, cut to a byte), so a
    // shifted or shortened copy fails the comparison.
    for (std::size_t i = 0; i < sizeof ipPacket; ++i)
        ipPacket[i] = std::uint8_t(0x45 + i * 7);
    // The packet is built in the ring's own memory: it is filled between allocateSendPacket and
    // sendPacket and not touched after that.
    std::uint8_t* space = wintun.allocateSendPacket(session, sizeof ipPacket);
    W32_VERIFY(space);
    std::memcpy(space, ipPacket, sizeof ipPacket);
    wintun.sendPacket(session, space);

    std::uint32_t size = 0;
    std::uint8_t* received = wintun.receivePacket(session, &size);
    W32_VERIFY(received);
    W32_COMPARE(size, std::uint32_t(sizeof ipPacket));
    W32_VERIFY(std::memcmp(received, ipPacket, sizeof ipPacket) == 0);
    // The received bytes also lie in the ring, so they are compared before this call gives them
    // back.
    wintun.releaseReceivePacket(session, received);
    // size still holds 60 here, so the 0 checked next comes from the empty receive.
    W32_VERIFY2(!wintun.receivePacket(session, &size), "one packet sent, one received");
    W32_COMPARE(size, 0u);

    wintun.endSession(session);
    wintun.closeAdapter(adapter);
}

W32_TEST(WintunLibraryTest, theLibrarysFailuresComeThroughWithTheirCode)
{
    WintunLibrary::Loaded loaded = WintunLibrary::load(standIn());
    WintunLibrary& wintun = *loaded.library;
    W32_VERIFY(wintun.isBound());

    std::uint32_t error = 0;
    W32_VERIFY(!wintun.createAdapter(u"", u"Owl", &error));
    W32_COMPARE(error, std::uint32_t(ERROR_INVALID_PARAMETER));

    const WintunAdapterHandle adapter = wintun.createAdapter(u"Quorvia", u"Owl");
    W32_VERIFY(!wintun.startSession(adapter, 1000, &error));
    W32_COMPARE(error, std::uint32_t(ERROR_INVALID_PARAMETER));

    // The smallest ring fills up: the full ring answers null instead of space.
    const WintunSessionHandle session = wintun.startSession(adapter, 0x20000);
    W32_VERIFY(session);
    // Two requests of 65535 bytes make 131070, just within the 131072 of the ring, so the third
    // gets null. Nothing is sent, so no space comes free; the bound of 100 ends the loop if null
    // never comes.
    int allocated = 0;
    while (wintun.allocateSendPacket(session, 0xFFFF) && allocated < 100)
        ++allocated;
    W32_COMPARE(allocated, 2);

    // A bound library with null handles calls nothing.
    callWithHandles(wintun, nullptr, nullptr);
    wintun.endSession(session);
    wintun.closeAdapter(adapter);
}

W32_TEST(WintunLibraryTest, aMissingFunctionIsNamedAndLeavesItUnbound)
{
    // Has to hold before the load, or a copy left by another test would spoil the same check after
    // it.
    W32_VERIFY(!anyWintunLoaded());
    WintunLibrary::Loaded loaded = WintunLibrary::load(standInWithoutRelease());
    W32_VERIFY(!loaded.library->isBound());
    W32_COMPARE(loaded.missingFunction, std::string("WintunReleaseReceivePacket"));
    W32_VERIFY2(loaded.error.find(L"has no function WintunReleaseReceivePacket") != std::wstring::npos,
                win32test::utf8(loaded.error));
    W32_VERIFY2(!anyWintunLoaded(), "the incomplete library stays loaded");

    // Every call on what the failed load left, even with handles that look real, is safe.
    WintunLibrary never;
    for (WintunLibrary* unbound : {loaded.library.get(), &never}) {
        std::uint32_t error = 0;
        W32_VERIFY(!unbound->createAdapter(u"Quorvia", u"Owl", &error));
        W32_COMPARE(error, std::uint32_t(ERROR_PROC_NOT_FOUND));
        W32_VERIFY(!unbound->createAdapter(u"Quorvia", u"Owl"));
        callWithHandles(*unbound, nullptr, nullptr);
        // Made-up addresses that are not null: following them would crash, so an unbound library
        // has to stop before it uses a handle.
        callWithHandles(*unbound, reinterpret_cast<WintunAdapterHandle>(0x1000),
                        reinterpret_cast<WintunSessionHandle>(0x2000));
    }
}

W32_TEST(WintunLibraryTest, onlyAFullPathIsEverLoaded)
{
    // A library that a search-path load would find: in the current folder, under a bare name.
    win32test::TempFolder folder;
    // With the copies in place and the current folder changed, wintun.dll, .\wintun.dll and
    // bin\wintun.dll name real files. A load that let them through would succeed and be noticed.
    W32_VERIFY(win32test::TempFolder::copyFile(standIn(), folder.file(L"wintun.dll")));
    CreateDirectoryW(folder.file(L"bin").c_str(), nullptr);
    W32_VERIFY(win32test::TempFolder::copyFile(standIn(), folder.file(L"bin\\wintun.dll")));
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    W32_VERIFY(SetCurrentDirectoryW(folder.path().c_str()));

    // A drive without a backslash, as in C:wintun.dll, is relative to that drive's current folder,
    // here the temporary one.
    const std::wstring drive = folder.path().substr(0, 2);
    const std::wstring notFull[] = {L"wintun.dll", L"bin\\wintun.dll", L".\\wintun.dll", L"..\\wintun.dll",
                                    drive + L"wintun.dll", L"\\wintun.dll", L"", L"\\\\\\wintun.dll"};
    for (const std::wstring& path : notFull) {
        win32test::Row row(win32test::utf8(path));
        W32_VERIFY(!WintunLibrary::isFullPath(path));
        const WintunLibrary::Loaded loaded = WintunLibrary::load(path);
        W32_VERIFY(!loaded.library->isBound());
        W32_VERIFY2(loaded.error.find(L"is not a full path") != std::wstring::npos, win32test::utf8(loaded.error));
        W32_VERIFY2(!anyWintunLoaded(), "a library was loaded by its search order");
    }
    // Comes before folder is destroyed, because Windows does not remove a directory that is a
    // process's current one.
    SetCurrentDirectoryW(previous);

    // These are judged as text and not loaded: forward slashes, a small drive letter and a network
    // share all count as full.
    for (const std::wstring& path : {std::wstring(L"C:\\bin\\wintun.dll"), std::wstring(L"c:/bin/wintun.dll"),
                                     std::wstring(L"\\\\server\\share\\wintun.dll"), standIn()}) {
        win32test::Row row(win32test::utf8(path));
        W32_VERIFY(WintunLibrary::isFullPath(path));
    }
}
