#include "platform/qt/ProcessCommandLine.h"

#include "platform/windows/win32/WindowsCommandLine.h"

#include <QDir>
#include <QProcess>
#include <memory>

bool ProcessCommandLine::apply(QProcess& process, QString* error)
{
    std::vector<std::wstring> arguments;
    for (const QString& argument : process.arguments())
        arguments.push_back(argument.toStdWString());
    std::wstring why;
    std::optional<std::wstring> line =
        win32::WindowsCommandLine::build(QDir::toNativeSeparators(process.program()).toStdWString(), arguments, &why);
    if (!line) {
        if (error)
            *error = QString::fromStdWString(why);
        return false;
    }
    // The buffer lives with the modifier, which QProcess keeps until the next start.
    auto commandLine = std::make_shared<std::wstring>(std::move(*line));
    process.setCreateProcessArgumentsModifier(
        [commandLine](QProcess::CreateProcessArguments* start) { start->arguments = commandLine->data(); });
    return true;
}
