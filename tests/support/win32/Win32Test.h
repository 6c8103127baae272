#pragma once

// A small test framework for the Qt-free Win32 layer, which is built by mingw-w64 and run under
// Wine where there is no QtTest. Tests read like QtTest ones: W32_TEST per case, W32_VERIFY and
// W32_COMPARE end the case at the first failure, a Row names the data row that failed.

#include <cstdint>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

namespace win32test {

std::string utf8(const std::wstring& text);

std::string describe(const std::wstring& value);
std::string describe(const std::string& value);
std::string describe(const char* value);
std::string describe(bool value);
std::string describe(const std::vector<std::wstring>& values);
std::string describe(const std::vector<std::uint8_t>& values);
template <typename Number>
std::string describe(Number value)
    requires std::is_arithmetic_v<Number> || std::is_enum_v<Number>
{
    std::ostringstream text;
    text << static_cast<long long>(value);
    return text.str();
}

[[noreturn]] void fail(const char* file, int line, const std::string& message);
// Ends the case as not run, for what the system under the test lacks.
[[noreturn]] void skip(const std::string& reason);

template <typename Actual, typename Expected>
void compare(const Actual& actual, const Expected& expected, const char* actualText, const char* expectedText,
             const char* file, int line)
{
    if (actual == expected)
        return;
    fail(file, line,
         std::string("compared values differ: ") + actualText + " vs " + expectedText + "\n     actual: "
             + describe(actual) + "\n   expected: " + describe(expected));
}

// The data row a case is checking; failures name it.
class Row
{
public:
    explicit Row(std::string name);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
};

using TestBody = void (*)();
struct Registration
{
    Registration(const char* className, const char* testName, TestBody body);
};

// A role the test program takes when a test starts it again as another process
// (program --role <name> <arguments>); it answers with its exit code.
using ChildRole = int (*)(const std::vector<std::wstring>& arguments);
struct RoleRegistration
{
    RoleRegistration(const wchar_t* name, ChildRole role);
};

} // namespace win32test

#define W32_TEST(ClassName, TestName)                                                                          \
    static void ClassName##_##TestName();                                                                     \
    static const ::win32test::Registration ClassName##_##TestName##_registration(#ClassName, #TestName,        \
                                                                                  &ClassName##_##TestName);    \
    static void ClassName##_##TestName()

#define W32_CHILD_ROLE(RoleName, Function)                                                                     \
    static const ::win32test::RoleRegistration RoleName##_role(L## #RoleName, &Function)

#define W32_VERIFY(condition)                                                                                  \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            ::win32test::fail(__FILE__, __LINE__, "'" #condition "' is false");                               \
    } while (false)

#define W32_VERIFY2(condition, message)                                                                        \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            ::win32test::fail(__FILE__, __LINE__, std::string("'" #condition "' is false: ") + (message));     \
    } while (false)

#define W32_COMPARE(actual, expected)                                                                          \
    ::win32test::compare((actual), (expected), #actual, #expected, __FILE__, __LINE__)
