#pragma once

#include "platform/CommandRunner.h"

// The real runner: QProcess, started directly (no shell), output collected as raw bytes.
class QProcessCommandRunner final : public CommandRunner
{
public:
    QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) override;
    CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) override;
};
