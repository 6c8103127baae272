/*
 * Starts a program on Windows under the desktop shell's process: paths and arguments become wide
 * strings, WindowsCommandLine builds one command line from them, and ShellParentStart starts it.
 * Either step can refuse, and its reason is then returned; an empty string means it started.
 */
#include "platform/qt/DesktopUserStart.h"

#include "platform/ProcessLauncher.h"
#include "platform/windows/win32/ShellParentStart.h"
#include "platform/windows/win32/WindowsCommandLine.h"

#include <QDir>

QString DesktopUserStart::startDetached(const LaunchRequest& launchRequest)
{
    const std::wstring program = QDir::toNativeSeparators(launchRequest.program).toStdWString();
    std::vector<std::wstring> arguments;
    for (const QString& argument : launchRequest.args)
        arguments.push_back(argument.toStdWString());
    std::wstring why;
    const std::optional<std::wstring> line = win32::WindowsCommandLine::build(program, arguments, &why);
    if (!line)
        return QString::fromStdWString(why);
    const win32::SystemResult started = win32::ShellParentStart::start(
        program, *line, QDir::toNativeSeparators(launchRequest.workingDirectory).toStdWString());
    return started.ok() ? QString() : QString::fromStdWString(started.error);
}
