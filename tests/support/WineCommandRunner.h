#pragma once

#include "platform/CommandRunner.h"

#include <QProcessEnvironment>
#include <QString>
#include <memory>

// Runs the Windows tools under Wine ("wine reg query ..."), each directly with its argument list,
// on a Wine prefix of the test's own (a throw-away folder), so that the command lines and
// parsers written for Windows meet a real implementation. Tests that use it skip with a clear
// message when Wine is not installed.
class WineCommandRunner final : public CommandRunner
{
public:
    // The wine program on PATH; empty when Wine is not installed.
    static QString wineProgram();

    // The prefix folder need not exist; it is made on the first command (which takes seconds).
    explicit WineCommandRunner(QString prefixFolder);

    // Makes the prefix by running one harmless command; false (and why) when that did not end
    // within the bound.
    QCoro::Task<bool> prepare(Millis bound, QString* why = nullptr);
    // Stops the prefix's Wine server (nothing else on the machine).
    QCoro::Task<void> shutdown(Millis bound);

    QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) override;
    // Not cancellable under Wine: runs to its end or time-out like run().
    QCoro::Task<CommandResult> runCancellable(QString program, QStringList args, Millis timeout,
                                              CommandCancellation cancellation) override;
    CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) override;

private:
    QCoro::Task<CommandResult> runOnce(QString program, QStringList args, Millis timeout);
    QProcessEnvironment environment() const;
    QCoro::Task<void> runServer(QStringList args, Millis bound);

    QString _wine;
    QString _prefixFolder;
};
