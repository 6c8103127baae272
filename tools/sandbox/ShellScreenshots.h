#pragma once

#include <QCoroTask>

class FakeBackend;
class SandboxDriver;

// Every screen and dialog of the shell in English and Chinese, and the main screen once in
// the dark theme, into the driver's folder.
class ShellScreenshots
{
public:
    static QCoro::Task<> run(SandboxDriver& driver, FakeBackend& backend);
};
