#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The connect gate's dialogs for the screenshot tool: its five alerts, the check-in dialog
// (idle, checking in, refused), the device-limit dialog, the time-limit dialog with and
// without its check-in, and the upgrade-plan dialog loading, failed, empty and listing.
class ConnectionDialogScreenshots
{
public:
    // Every dialog in the current language; the names end in "-<code>".
    static QCoro::Task<> run(SandboxDriver& driver, QString code);
    // A few of them again in the current (dark) theme; the names start with "dark-".
    static QCoro::Task<> runDark(SandboxDriver& driver);
};
