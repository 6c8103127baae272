#pragma once

#include <QCoroTask>

class SandboxDriver;

// The scripted tour for machines without a display: splash, sign-in, main screen, each tab,
// connect, traffic, disconnect, the update dialog and the exit, one screenshot per step.
class SandboxTour
{
public:
    static QCoro::Task<> run(SandboxDriver& driver);
};
