#include "base/ThreadEventLoops.h"
#include "platform/PlatformContext.h"
#include "support/TestExceptionGuard.h"
#include "support/TestRegistry.h"

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstring>

// Usage: tests_<layer> <TestClass> [test functions] [QtTest options]. Without a class name it
// lists the classes; "-classes" prints them one a line on stdout, for scripts.
int main(int argc, char** argv)
{
    auto& registry = TestRegistry::entries();
    if (argc == 2 && std::strcmp(argv[1], "-classes") == 0) {
        for (const auto& [name, factory] : registry)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ThreadEventLoops::preferQtLoopsOnThreads();
    QApplication app(argc, argv);
    app.setApplicationName("Quorvia");
    app.setOrganizationName("Quorvia");

    // A test must never reach the real system's tools, folders or keys.
    PlatformContext::forbidRealPlatform("no platform context installed: call TestPlatform::install() in initTestCase");

    if (argc < 2 || !registry.count(argv[1])) {
        std::fprintf(stderr, "usage: %s <TestClass> [functions] [options]\nclasses:\n", argv[0]);
        for (const auto& [name, factory] : registry)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return argc < 2 ? 0 : 2;
    }
    auto test = registry.at(argv[1])();
    TestExceptionGuard guarded(test.get());
    // QtTest sees the remaining arguments as its own: function names to run, then options.
    argv[1] = argv[0];
    return QTest::qExec(&guarded, argc - 1, argv + 1);
}
