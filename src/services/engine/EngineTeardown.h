#pragma once

#include "services/engine/V2RayService.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class LaunchedProcess;

// The disconnect: ends the engine's processes, then runs every clean-up step side by side,
// each under its own bound, all of them under one overall bound, with a watchdog that forces
// the engine into the disconnected state when even that does not return.
class V2RayService::EngineTeardown
{
public:
    explicit EngineTeardown(V2RayService& engine) : _engine(engine) {}

    QCoro::Task<bool> run();

private:
    QCoro::Task<void> steps();
    std::vector<QCoro::Task<void>> proxySteps();
    std::vector<QCoro::Task<void>> cleanupSteps(std::vector<std::shared_ptr<LaunchedProcess>> noted);
    void onWatchdog();
    void finish(bool escaped);

    V2RayService& _engine;
    // This disconnect's children, held until it ends so that each id stays one of ours.
    std::vector<std::shared_ptr<LaunchedProcess>> _noted;
};
