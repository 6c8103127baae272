#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The settings tab's dialogs, the two-factor page, an opened news card and the ZUNO
// information of the dashboard, for the screenshot tool.
namespace SettingsScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code);

} // namespace SettingsScreenshots
