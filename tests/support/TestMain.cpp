#include "platform/PlatformContext.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QTest>
#include <cstdio>

// Usage: tests_<layer> <TestClass> [QtTest options]. Without a class name it lists the classes.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName("Quorvia");
    app.setOrganizationName("Quorvia");

    // A test must never reach the real system's tools, folders or keys.
    PlatformContext::forbidRealPlatform("no platform context installed: call TestPlatform::install() in initTestCase");

    auto& registry = TestRegistry::entries();
    if (argc < 2 || !registry.count(argv[1])) {
        std::fprintf(stderr, "usage: %s <TestClass> [options]\nclasses:\n", argv[0]);
        for (const auto& [name, factory] : registry)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return argc < 2 ? 0 : 2;
    }
    auto test = registry.at(argv[1])();
    // QtTest sees the remaining arguments as its own options.
    argv[1] = argv[0];
    return QTest::qExec(test.get(), argc - 1, argv + 1);
}
