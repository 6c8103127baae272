#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void systemActs(const std::wstring& path, const std::string& name)
{
    std::filesystem::remove_all(path); // planted
    fs::rename(path, path + L".old"); // planted
    std::filesystem::create_directories(path); // planted
    fs::copy_file(path, path + L".bak"); // planted
    std::filesystem::permissions(path, fs::perms::all); // planted
    fs::resize_file(path, 0); // planted
    fs::create_symlink(path, path + L".link"); // planted
    std::ofstream out(name); // planted
    std::fstream both(name); // planted
    FILE* written = fopen(name.c_str(), "w"); // planted
    FILE* appended = _wfopen(path.c_str(), L"ab"); // planted
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr); // planted
    DeleteFileW(path.c_str()); // planted
    MoveFileExW(path.c_str(), L"x", MOVEFILE_REPLACE_EXISTING); // planted
    CreateDirectoryW(path.c_str(), nullptr); // planted
    RemoveDirectoryW(path.c_str()); // planted
    unlink(name.c_str()); // planted
    ::rename(name.c_str(), "other"); // planted
}
