/*
 * Builds PowerShell and cmd.exe command texts that delete, move, copy, create or write at a given
 * path, and hands them back as string lists. Nothing here runs them.
 */
#include "services/ScriptActs.h"

QStringList ScriptActs::scripts(const QString& path)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a path that itself holds "%2" is not
    // filled again.
    return {
        "Remove-Item -LiteralPath " + path + " -Force", // planted
        QStringLiteral("move-item %1 %2").arg(path, path), // planted
        QStringLiteral("Copy-Item -Path %1").arg(path), // planted
        QStringLiteral("New-Item -ItemType Directory -Path %1").arg(path), // planted
        QStringLiteral("Set-Content -Path %1 -Value x").arg(path), // planted
        QStringLiteral("Get-Process | Out-File %1").arg(path), // planted
        QStringLiteral("[System.IO.File]::Delete(%1)").arg(path), // planted
        QStringLiteral("$s = [System.IO.File]::Open(%1, 'OpenOrCreate', 'Write'); $s.Close()").arg(path), // planted
        QStringLiteral("[IO.File]::OpenWrite(%1).Close()").arg(path), // planted
        QStringLiteral("$p = %1\n" // planted
                       "if (Test-Path $p) { del $p }"),
    };
}

QStringList ScriptActs::commandLines(const QString& path)
{
    // Here the switch, the verb and the path are separate elements; the entries appended below
    // each hold a whole command.
    QStringList argv{QStringLiteral("/c"), QStringLiteral("DEL"), path}; // planted
    argv << "/c rd /s /q " + path; // planted
    argv << QStringLiteral("rmdir ") + path; // planted
    argv << QStringLiteral("cmd.exe /c move /y %1 %2").arg(path, path); // planted
    argv << QStringLiteral("echo x & copy /y %1 nul").arg(path); // planted
    return argv;
}
