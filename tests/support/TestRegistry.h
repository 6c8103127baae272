#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Every test class registers itself under its own name; the layer binary's main runs the one
// named on its command line, so CTest can give each class a process of its own.
class TestRegistry
{
public:
    using Factory = std::function<std::unique_ptr<QObject>()>;

    static bool add(const std::string& name, Factory factory);
    static std::map<std::string, Factory>& entries();
};

#define QV_REGISTER_TEST(Class)                                                                     \
    static const bool qvTestRegistered_##Class =                                                   \
        TestRegistry::add(#Class, [] { return std::unique_ptr<QObject>(new Class); });
