#pragma once

#include "platform/ProcessLauncher.h"

// The real launcher: each child is a QProcess whose output is split into lines.
class QProcessLauncher final : public ProcessLauncher
{
public:
    QCoro::Task<LaunchResult> start(LaunchRequest launchRequest) override;
};
