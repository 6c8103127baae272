#pragma once

#include "platform/ProcessLauncher.h"

#include <QtGlobal>

// The real launcher: each child is a QProcess whose output is split into lines.
class QProcessLauncher final : public ProcessLauncher
{
public:
    struct Limits
    {
        // The longest output line handed on whole; longer ones are cut and marked.
        qsizetype maxLineBytes = 64 * 1024;
    };

    QProcessLauncher();
    explicit QProcessLauncher(Limits limits);

    QCoro::Task<LaunchResult> start(LaunchRequest launchRequest) override;
    QString startDetached(const LaunchRequest& launchRequest) override;

private:
    Limits _limits;
};
