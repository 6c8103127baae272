#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where the Windows tools the client runs live. The client runs elevated: a tool started by its
// bare name would be looked up in the program's own folder and the working folder before the
// system folder, so a route.exe placed there would run with administrator rights. The runner
// therefore starts the known tools by their full path.
class SystemToolPath
{
public:
    // The full path of a known tool given by its bare name, with or without ".exe" and in any
    // case ("route", "ROUTE.EXE"), under systemFolder (the System32 folder); every other program
    // (a path, an unknown name) and an empty systemFolder leave the program unchanged.
    static QString resolve(const QString& program, const QString& systemFolder);

    // Why the runner would not start program with args at all: the command line it builds
    // (a known tool by its full path under the installed platform's system folder, else under
    // C:\Windows\System32) is longer than Windows carries, or no command line can carry an
    // argument. Nothing when it can be started. The simulated host refuses by this measure too.
    static std::optional<QString> commandLineProblem(const QString& program, const QStringList& args);

    // The bare names that resolve() knows, lower case, without ".exe".
    static QStringList knownTools();
};
