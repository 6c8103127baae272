/*
 * Runs the registered test cases and prints their results, or acts as a second process in a role.
 * Static Registration and RoleRegistration objects fill the lists before main starts, and main
 * then chooses by the command line. A check that fails, or a skip, leaves the case by an exception
 * that run catches and turns into a printed line and a count. Live Row objects keep a stack of
 * names that goes into failure messages.
 */
#include "support/win32/Win32Test.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <windows.h>
#include <shellapi.h>

namespace win32test {

namespace {

struct TestCase
{
    std::string className;
    std::string testName;
    TestBody body;
};

// The list is a local static because registrations run during the static initialization of other
// source files, in no fixed order between them: the first call builds it, whoever makes it. The
// roles are kept the same way.
std::vector<TestCase>& testCases()
{
    static std::vector<TestCase> cases;
    return cases;
}

std::map<std::wstring, ChildRole>& roles()
{
    static std::map<std::wstring, ChildRole> registered;
    return registered;
}

std::vector<std::string>& rows()
{
    static std::vector<std::string> current;
    return current;
}

// Not derived from std::exception, so a test body that catches that type doesn't swallow a failed
// check.
struct Failure
{
    std::string message;
};

struct Skipped
{
    std::string reason;
};

void print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed each time, so the lines so far are out even if the next case crashes.
    std::fflush(stdout);
}

std::vector<std::wstring> commandLineArguments()
{
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(split, split + count);
    // The array and its strings are one block, freed here once the vector has copied them.
    LocalFree(split);
    return arguments;
}

// Runs one case; true when it passed or was skipped.
bool run(const TestCase& test, int& skipped)
{
    const std::string name = test.className + "::" + test.testName;
    rows().clear();
    try {
        test.body();
        print("PASS   " + name + "\n");
        return true;
    } catch (const Failure& failure) {
        print("FAIL!  " + name + "\n   " + failure.message + "\n");
    } catch (const Skipped& skip) {
        ++skipped;
        print("SKIP   " + name + ": " + skip.reason + "\n");
        return true;
    } catch (const std::exception& error) {
        print("FAIL!  " + name + "\n   unexpected exception: " + error.what() + "\n");
    }
    return false;
}

int runTests(const std::string& onlyClass)
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    // By class, in the order of their cases in the file: registration follows the link order.
    std::stable_sort(testCases().begin(), testCases().end(),
                     [](const TestCase& a, const TestCase& b) { return a.className < b.className; });
    for (const TestCase& test : testCases()) {
        if (!onlyClass.empty() && test.className != onlyClass)
            continue;
        if (run(test, skipped))
            ++passed;
        else
            ++failed;
    }
    // run returns true for a skipped case as well: 10 true results with 2 skips leave 8 passed.
    passed -= skipped;
    print("Totals: " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, "
          + std::to_string(skipped) + " skipped\n");
    // A class name that matches nothing must not look like success, so it gets an exit code of its
    // own. A run with only skips still returns 0.
    if (passed + failed + skipped == 0) {
        print("no test case matched\n");
        return 2;
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

std::string utf8(const std::wstring& text)
{
    // WideCharToMultiByte fails on a length of zero, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call measures, the second fills. With the length passed explicitly, null
    // characters inside the text are kept and no terminator is added.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string describe(const std::wstring& value)
{
    return "\"" + utf8(value) + "\"";
}

std::string describe(const std::string& value)
{
    return "\"" + value + "\"";
}

std::string describe(const char* value)
{
    return describe(std::string(value ? value : "(null)"));
}

std::string describe(bool value)
{
    return value ? "true" : "false";
}

std::string describe(const std::vector<std::wstring>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + describe(values[i]);
    return text + "]";
}

std::string describe(const std::vector<std::uint8_t>& values)
{
    // Gives the size only, so two different values of equal length read the same in a failure
    // message.
    return std::to_string(values.size()) + " bytes";
}

void fail(const char* file, int line, const std::string& message)
{
    std::string where = std::string(file) + ":" + std::to_string(line);
    for (const std::string& row : rows())
        where += " [" + row + "]";
    // The text is complete before the throw, since unwinding destroys the Row objects and empties
    // the stack. With two rows it begins like file.cpp:12 [outer] [inner]: and the message
    // follows.
    throw Failure{where + ": " + message};
}

void skip(const std::string& reason)
{
    throw Skipped{reason};
}

Row::Row(std::string name)
{
    rows().push_back(std::move(name));
}

Row::~Row()
{
    // Removes the newest name, which is this row's own as long as rows end in the reverse order of
    // their start.
    rows().pop_back();
}

Registration::Registration(const char* className, const char* testName, TestBody body)
{
    testCases().push_back({className, testName, body});
}

RoleRegistration::RoleRegistration(const wchar_t* name, ChildRole role)
{
    // A name registered twice keeps the later role.
    roles()[name] = role;
}

} // namespace win32test

// Usage: win32_layer_tests [ClassName]   runs every case, or those of one class;
//        win32_layer_tests --role <name> [arguments]   a second process that a test started.
int main()
{
    const std::vector<std::wstring> arguments = win32test::commandLineArguments();
    // With --role but no name there are only two arguments, so --role is taken as a class name,
    // matches no case and ends with 2.
    if (arguments.size() >= 3 && arguments[1] == L"--role") {
        const auto role = win32test::roles().find(arguments[2]);
        if (role == win32test::roles().end())
            return 2;
        return role->second(std::vector<std::wstring>(arguments.begin() + 3, arguments.end()));
    }
    return win32test::runTests(arguments.size() >= 2 ? win32test::utf8(arguments[1]) : std::string());
}
