#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The steps the tour and the screenshot tool share: reaching a screen, signing the demo
// account in, the tabs, opening and closing the shell's dialogs, and the support screens.
namespace ShellSteps {

QCoro::Task<> setLanguage(SandboxDriver& driver, QString code);
// Replaces the current screen by "MainScreen" or "LoginScreen".
QCoro::Task<> showScreen(SandboxDriver& driver, QString screen);
// Fills the sign-in screen's fields and presses its button; true once signed in, false once
// the refusal's notice shows.
QCoro::Task<bool> signInThroughScreen(SandboxDriver& driver, QString email, QString password);
// The demo account through the sign-in screen (shown first when another screen is up).
QCoro::Task<bool> signInDemo(SandboxDriver& driver);
// Waits for the tab's view; the help tab also for the end of its question fetch.
QCoro::Task<> showTab(SandboxDriver& driver, int index);
// Opens the popup of that name, shoots it and closes it again.
QCoro::Task<> shootPopup(SandboxDriver& driver, QString objectName, QString shotName);
QString tabName(int index);
// On the help tab that is shown: runs the deep storage scan and shoots its results dialog.
QCoro::Task<> shootDeepScan(SandboxDriver& driver, QString shotName);
// Opens the named route, shoots it and closes it again.
QCoro::Task<> shootRoute(SandboxDriver& driver, QString route, QString shotName);
// Opens "/vpn-diagnostic", runs its setup check once, shoots the screen and closes it again;
// true when the check listed every engine file with its size (the engines are extracted).
QCoro::Task<bool> shootVpnDiagnosticRun(SandboxDriver& driver, QString shotName);
// Opens the share dialog, saves its QR code and shoots the notice with its "Open Folder".
QCoro::Task<> shootQrCodeSaved(SandboxDriver& driver, QString shotName);
// In the given language: the help tab with its questions (the first one opened), the deep
// scan's results, the share dialog, its notice after a save and the VPN diagnostic screen after a run, each shot as
// "<name>-<code>".
QCoro::Task<> shootSupportScreens(SandboxDriver& driver, QString code);

} // namespace ShellSteps
