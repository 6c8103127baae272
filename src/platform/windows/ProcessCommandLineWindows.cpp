/*
 * Replaces the command line that QProcess would compose with one quoted by WindowsCommandLine, and
 * can have the process created suspended. It must run after the program and arguments are set and
 * before the start, because it reads them here and the modifier only hands over the finished text.
 */
#include "platform/qt/ProcessCommandLine.h"

#include "platform/windows/win32/KillOnCloseJob.h"
#include "platform/windows/win32/WindowsCommandLine.h"

#include <QDir>
#include <QProcess>
#include <memory>

bool ProcessCommandLine::apply(QProcess& process, QString* error, Start start)
{
    std::vector<std::wstring> arguments;
    for (const QString& argument : process.arguments())
        arguments.push_back(argument.toStdWString());
    std::wstring why;
    std::optional<std::wstring> line =
        win32::WindowsCommandLine::build(QDir::toNativeSeparators(process.program()).toStdWString(), arguments, &why);
    // A refused line returns before the modifier is set, so the process object is left as it was.
    if (!line) {
        if (error)
            *error = QString::fromStdWString(why);
        return false;
    }
    // The buffer lives with the modifier, which QProcess keeps until the next start.
    auto commandLine = std::make_shared<std::wstring>(std::move(*line));
    const bool suspended = start == Start::suspended;
    // CreateProcessW may write into its command line, hence the pointer to an owned, mutable
    // buffer. The flag is added with OR to keep those Qt has already set.
    process.setCreateProcessArgumentsModifier([commandLine, suspended](QProcess::CreateProcessArguments* arguments) {
        arguments->arguments = commandLine->data();
        if (suspended)
            arguments->flags |= win32::KillOnCloseJob::suspendedStartFlag();
    });
    return true;
}
