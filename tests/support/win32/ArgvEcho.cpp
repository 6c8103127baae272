// Prints how it was started, for the command-line tests: the command line as the system holds
// it (GetCommandLineW), its split by CommandLineToArgvW and the C runtime's own split. The
// output is UTF-16 with a null character after each field, so that any text comes back whole:
//   command line \0 n \0 n fields \0 ... m \0 m fields \0 ...
#include <cstdlib>
#include <string>
#include <windows.h>
#include <shellapi.h>

namespace {

void field(std::wstring& out, const std::wstring& text)
{
    out += text;
    out += L'\0';
}

void fields(std::wstring& out, int count, wchar_t** items)
{
    field(out, std::to_wstring(count));
    for (int i = 0; i < count; ++i)
        field(out, items[i]);
}

} // namespace

int main()
{
    std::wstring out;
    field(out, GetCommandLineW());
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    fields(out, split ? count : 0, split);
    LocalFree(split);
    fields(out, __argc, __wargv);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), DWORD(out.size() * sizeof(wchar_t)), &written, nullptr);
    return 0;
}
