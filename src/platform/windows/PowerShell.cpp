/*
 * Starts Windows PowerShell through the command runner, with or without a cancellation handle, and
 * quotes values for its scripts. Without a runner both ways of running return a failure and start
 * nothing.
 */
#include "platform/windows/PowerShell.h"

#include "platform/CommandRunner.h"

#include <QStringList>

namespace {
// The script comes last because -Command takes everything after it as script text. With
// -NonInteractive a prompt is an error instead of a wait for input.
QStringList arguments(const QString& script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"), script};
}
} // namespace

PowerShell::PowerShell(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// "it's" becomes 'it''s', and an empty text becomes ''. Each pass doubles one character and brings
// in none of the others, so their order does not matter.
QString PowerShell::quote(const QString& text)
{
    QString doubled = text;
    // PowerShell also takes the typographic single quotes as quote characters.
    for (const QChar quoteCharacter : {QChar(u'\''), QChar(u'\u2018'), QChar(u'\u2019'), QChar(u'\u201A'), QChar(u'\u201B')})
        doubled.replace(quoteCharacter, QString(2, quoteCharacter));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QCoro::Task<CommandResult> PowerShell::run(QString script, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->run(QStringLiteral("powershell"), arguments(script), timeout);
}

QCoro::Task<CommandResult> PowerShell::runCancellable(QString script, Millis timeout, CommandCancellation cancellation) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->runCancellable(QStringLiteral("powershell"), arguments(script), timeout,
                                              std::move(cancellation));
}
