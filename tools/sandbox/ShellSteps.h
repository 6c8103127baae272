#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The steps the tour and the screenshot tool share: reaching a screen, signing the demo
// account in, the tabs, and opening and closing the shell's dialogs.
namespace ShellSteps {

QCoro::Task<> setLanguage(SandboxDriver& driver, QString code);
// Replaces the current screen by "MainScreen" or "LoginScreen".
QCoro::Task<> showScreen(SandboxDriver& driver, QString screen);
QCoro::Task<bool> signInDemo(SandboxDriver& driver);
QCoro::Task<> showTab(SandboxDriver& driver, int index);
// Opens the popup of that name, shoots it and closes it again.
QCoro::Task<> shootPopup(SandboxDriver& driver, QString objectName, QString shotName);
QString tabName(int index);

} // namespace ShellSteps
