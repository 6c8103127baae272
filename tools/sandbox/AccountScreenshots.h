#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The account screens in the given language, each shot as "<name>-<code>": signed out the
// sign-in screen's tunnel banner connecting and connected, its field messages, the reset
// dialog and the registration screen with its messages; signed in the profile tab in both
// edit modes, the device manager with its list and its error, the sign-out confirmation and
// the vouchers tab with its cards and empty.
namespace AccountScreenshots {

QCoro::Task<> runSignedOut(SandboxDriver& driver, QString code);
QCoro::Task<> runSignedIn(SandboxDriver& driver, QString code);
// Opens the device manager from the profile tab and waits for its list.
QCoro::Task<bool> openDeviceManager(SandboxDriver& driver);

} // namespace AccountScreenshots
