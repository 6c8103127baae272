// Text-only: command texts in the forms a command takes in cmd and PowerShell: after a quote,
// a line break or "-c", the short aliases, redirections, .NET writers, downloads to a file,
// reg's file verbs, and words split over statements.
#include <QString>
#include <QStringList>

QStringList commandForms(const QString& path)
{
    return {
        QStringLiteral("cmd.exe /c \"del /q %1\"").arg(path), // planted
        QStringLiteral("$p = %1\nri $p -Force").arg(path), // planted
        QStringLiteral("powershell -Command \"rni %1 old\"").arg(path), // planted
        QStringLiteral("if ($p) { sc -Path %1 -Value x }").arg(path), // planted
        QStringLiteral("$n = 1; ac %1 'line'").arg(path), // planted
        QStringLiteral("powershell -c ni %1").arg(path), // planted
        QStringLiteral("cmd /c echo x > %1").arg(path), // planted
        QStringLiteral("cmd /c type nul >%1").arg(path), // planted
        QStringLiteral("$w = [IO.StreamWriter]::new(%1); $w.Close()").arg(path), // planted
        QStringLiteral("Invoke-WebRequest -Uri https://example.invalid -OutFile %1").arg(path), // planted
        QStringLiteral("reg export HKCU\\Software\\Quorvia %1 /y").arg(path), // planted
        QStringLiteral("Start-Process -FilePath %1").arg(path), // planted
    };
}

QString splitOverStatements(const QString& path)
{
    const QString verb = QStringLiteral("Remove-"); // planted
    return verb + QStringLiteral("Item ") + path;
}

QStringList programApart(const QString& path)
{
    const QString program = QStringLiteral("reg"); // planted
    return {program, QStringLiteral("export"), QStringLiteral("HKCU\\Software\\Quorvia"), path};
}

QStringList inOneCall(const QString& path)
{
    return {QStringLiteral("-Command"), QStringLiteral("Remove-") + QStringLiteral("Item ") + path}; // planted
}
