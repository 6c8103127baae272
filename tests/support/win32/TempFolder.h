#pragma once

#include <string>

namespace win32test {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return _path; }
    std::wstring file(const std::wstring& name) const { return _path + L"\\" + name; }
    // The system's own full path of name in this folder (the folder's final path plus name),
    // as the layer's checks expect to find it.
    std::wstring finalFile(const std::wstring& name) const;

    static bool writeFile(const std::wstring& path, const std::string& bytes);
    static std::string readFile(const std::wstring& path);
    static bool copyFile(const std::wstring& from, const std::wstring& to);

private:
    std::wstring _path;
};

// A symbolic link at link to target; false unless the system made one and shows it as a link.
bool makeSymbolicLink(const std::wstring& link, const std::wstring& target);

} // namespace win32test
