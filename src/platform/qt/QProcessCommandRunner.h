#pragma once

#include "platform/CommandRunner.h"

#include <functional>

// The real runner: QProcess, started directly (no shell), output collected as raw bytes.
class QProcessCommandRunner final : public CommandRunner
{
public:
    // Turns the program a caller names into the one that is started (on Windows: a system tool
    // by its full path); without one the program is started as named.
    using ProgramResolver = std::function<QString(const QString& program)>;

    explicit QProcessCommandRunner(ProgramResolver resolver = {});

    QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) override;
    QCoro::Task<CommandResult> runCancellable(QString program, QStringList args, Millis timeout,
                                              CommandCancellation cancellation) override;
    CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) override;

private:
    QString _resolved(const QString& program) const;

    ProgramResolver _resolver;
};
