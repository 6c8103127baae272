/*
 * Runs the where command for one program name and turns its result into an Answer. find() refuses
 * a missing runner or a name that isPlainFileName() rejects before anything starts; after that, a
 * time-out or failed start fills error, and any other end sets ran, whatever the exit code.
 */
#include "platform/windows/WhereLookup.h"

#include "platform/CommandRunner.h"

#include <QRegularExpression>

WhereLookup::WhereLookup(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

bool WhereLookup::isPlainFileName(const QString& name)
{
    // The first character must be a letter, digit or underscore, in any script: "my tool.exe"
    // matches, while "/r" and "*.exe" do not.
    static const QRegularExpression plain(QStringLiteral("^[\\w][\\w .+()&'-]*$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return plain.match(name).hasMatch();
}

QCoro::Task<WhereLookup::Answer> WhereLookup::find(QString name, Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    Answer answer;
    if (!runner) {
        answer.error = QStringLiteral("No command runner");
        co_return answer;
    }
    if (!isPlainFileName(name)) {
        answer.error = QStringLiteral("Not a plain program name: \"%1\"").arg(name);
        co_return answer;
    }
    const QStringList args{name};
    const CommandResult result = co_await runner->run(QStringLiteral("where"), args, timeout);
    if (result.timedOut || result.failedToStart) {
        answer.error = result.timedOut ? QStringLiteral("where timed out")
                                       : QStringLiteral("where could not be started: ") + result.stdErrText().trimmed();
        co_return answer;
    }
    answer.ran = true;
    answer.exitCode = result.exitCode;
    // Several matches come one per line; trimming also drops the carriage return left before the
    // line feed.
    answer.firstPath = result.stdOutText().section(QLatin1Char('\n'), 0, 0).trimmed();
    answer.errorOutput = result.stdErrText();
    co_return answer;
}
