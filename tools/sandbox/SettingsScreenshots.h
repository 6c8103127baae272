#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The settings tab's dialogs, the two-factor page, an opened news card and the ZUNO
// information of the dashboard, for the screenshot tool.
namespace SettingsScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code);
// From the settings tab: its security tile opens the two-factor page, which is shot once it
// has its QR code and closed by its back button.
QCoro::Task<> shootTwoFactorPage(SandboxDriver& driver, QString shotName);
// From the settings tab: the routing-mode and DNS dialogs, named "<dialog>-<suffix>".
QCoro::Task<> shootRadioDialogs(SandboxDriver& driver, QString suffix);

} // namespace SettingsScreenshots
