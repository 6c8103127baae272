#pragma once

#include "platform/IWintun.h"

#include <memory>
#include <string>

namespace win32 {

// The Wintun library loaded from one full path and its eight functions bound. The path is the
// one whose copy the caller verified: nothing else is ever loaded, neither a bare name nor a
// relative path that the system would look up in its search order. An unbound library (the
// default, or what a failed load leaves) answers every call safely with nothing.
class WintunLibrary final : public IWintun
{
public:
    struct Loaded
    {
        std::unique_ptr<WintunLibrary> library; // never null: unbound when error is set
        std::wstring error;                     // why it is unbound
        std::string missingFunction;            // the entry point the library lacks, if that was why
    };

    static Loaded load(const std::wstring& fullPath);
    // A drive path ("C:\...") or a UNC path ("\\server\share\..."); never a name that the
    // system would complete from its search order or the current folder.
    static bool isFullPath(const std::wstring& path);

    WintunLibrary();
    ~WintunLibrary() override;
    WintunLibrary(const WintunLibrary&) = delete;
    WintunLibrary& operator=(const WintunLibrary&) = delete;

    bool isBound() const;

    WintunAdapterHandle createAdapter(const std::u16string& name, const std::u16string& tunnelType,
                                      std::uint32_t* lastError = nullptr) override;
    void closeAdapter(WintunAdapterHandle adapter) override;
    WintunSessionHandle startSession(WintunAdapterHandle adapter, std::uint32_t ringCapacity,
                                     std::uint32_t* lastError = nullptr) override;
    void endSession(WintunSessionHandle session) override;
    std::uint8_t* receivePacket(WintunSessionHandle session, std::uint32_t* packetSize) override;
    void releaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet) override;
    std::uint8_t* allocateSendPacket(WintunSessionHandle session, std::uint32_t packetSize) override;
    void sendPacket(WintunSessionHandle session, const std::uint8_t* packet) override;

private:
    struct Functions;

    void* _module = nullptr;
    std::unique_ptr<Functions> _functions;
};

} // namespace win32
