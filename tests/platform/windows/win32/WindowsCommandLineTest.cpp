/*
 * Builds command lines with WindowsCommandLine and tries them on a real program. startEcho runs
 * argv_echo.exe with the built line, parse cuts its output into the raw command line and two
 * argument splits, and the tests compare these with what went in. One test runs the same program
 * under the name netsh.exe, for which quoted assignments are passed differently. The others call
 * quoted(), build() and runsThroughShell() directly for the exact quoting, the refusals and the
 * length limit.
 */
#include "platform/windows/win32/WindowsCommandLine.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

using win32::WindowsCommandLine;
using Arguments = std::vector<std::wstring>;

namespace {

// What the echo program saw: its command line and the two splits, without the program itself.
struct Echo
{
    std::wstring commandLine;
    Arguments shellSplit;   // CommandLineToArgvW
    Arguments runtimeSplit; // the C runtime's argv
};

// Reads one list that starts with its count and leaves the cursor behind it, ready for the next
// list. The count includes the program's name, which is dropped: the fields 3, echo, a, b give {a,
// b}. Output that ends early gives a shorter list and no read past the end.
Arguments takeFields(const std::vector<std::wstring>& fields, std::size_t& at)
{
    const std::size_t count = at < fields.size() ? std::stoul(fields[at]) : 0;
    ++at;
    Arguments taken;
    for (std::size_t i = 0; i < count && at < fields.size(); ++i, ++at)
        if (i > 0) // the program's own name
            taken.push_back(fields[at]);
    return taken;
}

Echo parse(const std::string& output)
{
    // The child writes raw wide characters. Copying the bytes into a wide string avoids reading
    // them through a misaligned pointer, and the division drops an odd last byte.
    std::wstring text(output.size() / sizeof(wchar_t), L'\0');
    std::copy(output.data(), output.data() + text.size() * sizeof(wchar_t), reinterpret_cast<char*>(text.data()));
    std::vector<std::wstring> fields;
    // A null ends each field, so an empty argument survives as an empty field; text after the last
    // null is not taken.
    for (std::size_t start = 0, end; (end = text.find(L'\0', start)) != std::wstring::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    Echo echo;
    std::size_t at = 0;
    if (!fields.empty())
        echo.commandLine = fields[at++];
    // Both calls move the same cursor, so their order has to match the order of the lists in the
    // output.
    echo.shellSplit = takeFields(fields, at);
    echo.runtimeSplit = takeFields(fields, at);
    return echo;
}

Echo startEcho(const std::wstring& program, const Arguments& arguments)
{
    std::wstring why;
    const std::optional<std::wstring> line = WindowsCommandLine::build(program, arguments, &why);
    W32_VERIFY2(line.has_value(), win32test::utf8(why));
    const win32test::ChildResult child = win32test::runChild(*line);
    W32_VERIFY2(child.started, "start failed with error " + std::to_string(child.startError));
    W32_VERIFY(!child.timedOut);
    W32_COMPARE(child.exitCode, 0u);
    Echo echo = parse(child.output);
    // The system must hand the child the line exactly as build() made it; otherwise the splits
    // would say nothing about the quoting.
    W32_COMPARE(echo.commandLine, *line);
    return echo;
}

struct Row
{
    const char* name;
    Arguments arguments;
};

// Both splits have to give back each row unchanged. The name="OwlVPN" row belongs here because the
// program is not netsh: the assignment is quoted like other text and arrives with its quotes.
const Row exactRows[] = {
    {"plain words", {L"interface", L"ip", L"show", L"config"}},
    {"blanks", {L"a b", L" leading", L"trailing ", L"  "}},
    {"empty arguments", {L"", L"x", L"", L""}},
    {"quotes", {L"say \"hi\"", L"\"", L"\"\"", L"\"quoted whole\""}},
    {"backslash before a quote", {L"a\\\"b", L"a\\\\\"b", L"\\\"", L"x\\\\\\\"y z"}},
    {"trailing backslashes", {L"C:\\Program Files\\", L"C:\\dir\\", L"with blank\\\\", L"\\", L"\\\\ \\\\"}},
    {"backslashes elsewhere", {L"C:\\Windows\\System32\\route.exe", L"\\\\server\\share", L"a\\b c\\d"}},
    {"shell characters", {L"a&b", L"x|y", L"^caret", L"%PATH%", L"<in>", L"out>", L"a && b || c", L"(x)", L"!bang!"}},
    {"control characters", {L"tab\there", L"line\nfeed", L"\t", L"\v"}},
    {"Chinese", {L"中文", L"以太网 2", L"\"引号\""}},
    {"netsh-style argument to another program", {L"name=\"OwlVPN\"", L"key=\"a b\""}},
    {"a script argument", {L"-Command", L"Get-NetAdapter -Name 'Quorvia' | Where-Object { $_.Status -eq \"Up\" }"}},
};

} // namespace

W32_TEST(WindowsCommandLineTest, everyArgumentReachesTheProgramExactly)
{
    const std::wstring echo = win32test::besideTheTests(L"argv_echo.exe");
    for (const Row& row : exactRows) {
        win32test::Row current(row.name);
        const Echo seen = startEcho(echo, row.arguments);
        W32_COMPARE(seen.shellSplit, row.arguments);
        W32_COMPARE(seen.runtimeSplit, row.arguments);
    }
}

W32_TEST(WindowsCommandLineTest, netshGetsItsQuotedAssignmentsAsTheyStand)
{
    // The echo program under netsh's name: what netsh would see.
    win32test::TempFolder folder;
    // The file name selects the netsh treatment, not the folder: this copy lies in a temporary
    // folder.
    const std::wstring netsh = folder.file(L"netsh.exe");
    W32_VERIFY(win32test::TempFolder::copyFile(win32test::besideTheTests(L"argv_echo.exe"), netsh));

    // The assignment stands in the line with its own quotes and no others, so the usual parsers
    // strip them and the splits show name=OwlVPN.
    const Echo seen = startEcho(netsh, {L"interface", L"ip", L"set", L"dns", L"name=\"OwlVPN\"", L"dhcp"});
    W32_COMPARE(seen.commandLine, L"\"" + netsh + L"\" interface ip set dns name=\"OwlVPN\" dhcp");
    W32_COMPARE(seen.shellSplit, (Arguments{L"interface", L"ip", L"set", L"dns", L"name=OwlVPN", L"dhcp"}));

    const Echo spaced = startEcho(netsh, {L"name=\"以太网 2\"", L"static"});
    W32_COMPARE(spaced.commandLine, L"\"" + netsh + L"\" name=\"以太网 2\" static");
    W32_COMPARE(spaced.shellSplit, (Arguments{L"name=以太网 2", L"static"}));
    W32_COMPARE(spaced.runtimeSplit, (Arguments{L"name=以太网 2", L"static"}));

    // What is no plain quoted assignment is quoted as usual and arrives unchanged.
    const Arguments hostile = {L"name=\"a\"b\"", L"name=\"x\\\"", L"name=\"a\" & calc", L"=\"v\"", L"na me=\"v\"",
                               L"name=\"v\" x"};
    // In turn: a quote inside the value, a backslash before the last quote, text after the value,
    // an empty name, a blank in the name, and text after the value again. The quotes survive in
    // the splits, which shows that the usual quoting was applied.
    const Echo guarded = startEcho(netsh, hostile);
    W32_COMPARE(guarded.shellSplit, hostile);
    W32_COMPARE(guarded.runtimeSplit, hostile);
}

W32_TEST(WindowsCommandLineTest, quotingFollowsTheRuntimeRules)
{
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\b", L"a\\b"},
    };
    for (const auto& [argument, expected] : rows) {
        win32test::Row row(win32test::utf8(argument));
        W32_COMPARE(WindowsCommandLine::quoted(argument), expected);
    }
    // The program is quoted even without a blank and its slashes become backslashes, while an
    // argument gets quotes only when it needs them.
    W32_COMPARE(*WindowsCommandLine::build(L"C:/Tools/xray.exe", {L"run", L"-c", L"C:\\a b\\config.json"}),
                std::wstring(L"\"C:\\Tools\\xray.exe\" run -c \"C:\\a b\\config.json\""));
}

W32_TEST(WindowsCommandLineTest, refusesWhatWouldRunThroughTheShellOrCannotBeCarried)
{
    // Windows ignores dots and blanks at the end of a file name, so fix_vpn.bat. would still be
    // the batch file. The length 3 keeps the null inside the last argument, which would end the
    // command line after the a.
    const std::pair<std::wstring, Arguments> refused[] = {
        {L"C:\\scripts\\fix_vpn.bat", {}},
        {L"C:\\scripts\\RESET_NETWORK.CMD", {L"x"}},
        {L"C:\\scripts\\fix_vpn.bat.", {}},
        {L"C:\\scripts\\fix_vpn.bat  ", {}},
        {L"C:\\odd\"name.exe", {}},
        {L"", {}},
        {L"C:\\Windows\\System32\\route.exe", {std::wstring(L"a\0b", 3)}},
    };
    for (const auto& [program, arguments] : refused) {
        win32test::Row row(win32test::utf8(program));
        std::wstring why;
        W32_VERIFY(!WindowsCommandLine::build(program, arguments, &why).has_value());
        W32_VERIFY(!why.empty());
    }
    // Only the extension decides: .batch is another one, and a folder called bat does not matter.
    W32_VERIFY(WindowsCommandLine::build(L"C:\\tools\\x.batch", {}).has_value());
    W32_VERIFY(WindowsCommandLine::runsThroughShell(L"run.BAT"));
    W32_VERIFY(!WindowsCommandLine::runsThroughShell(L"C:\\bat\\tool.exe"));
}

W32_TEST(WindowsCommandLineTest, aLineAtTheSystemLimitStartsWholeAndALongerOneIsRefused)
{
    const std::wstring echo = win32test::besideTheTests(L"argv_echo.exe");
    // Ends in the one-letter argument x, so its size less 1 is what precedes an argument: a prefix
    // of 41 characters would leave maxLength - 40.
    const std::wstring prefix = *WindowsCommandLine::build(echo, {L"x"});
    // The line is the program, a blank and the argument: fill it up to the limit exactly.
    const std::size_t room = WindowsCommandLine::maxLength - (prefix.size() - 1);
    // Plain letters get no quotes, so the argument takes up exactly its own length in the line.
    const std::wstring longest(room, L'a');
    const Echo whole = startEcho(echo, {longest});
    W32_COMPARE(whole.runtimeSplit.size(), std::size_t(1));
    W32_COMPARE(whole.runtimeSplit.front().size(), longest.size());
    W32_VERIFY(whole.runtimeSplit.front() == longest);

    // One character too many, one argument too many, and two arguments that would each fit alone
    // but make 40000 characters together.
    for (const Arguments& tooLong : {Arguments{longest + L"a"}, Arguments{longest, L"b"},
                                     Arguments{std::wstring(20000, L'x'), std::wstring(20000, L'y')}}) {
        std::wstring why;
        W32_VERIFY(!WindowsCommandLine::build(echo, tooLong, &why).has_value());
        W32_VERIFY2(why.find(L"32766") != std::wstring::npos, win32test::utf8(why));
    }
}
