#pragma once

#include <QCoroTask>

class FakeBackend;
class SandboxDriver;

// Every screen and dialog of the shell in English and Chinese, and the main screen once in
// the dark theme, into the driver's folder. The engines are extracted first, as a connect
// would; false when a screen showed them missing.
class ShellScreenshots
{
public:
    static QCoro::Task<bool> run(SandboxDriver& driver, FakeBackend& backend);
};
