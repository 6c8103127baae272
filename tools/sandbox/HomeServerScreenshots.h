#pragma once

#include <QCoroTask>
#include <QString>

class FakeBackend;
class SandboxDriver;

// The home tab and the server list at the window sizes that give one and two home columns.
namespace HomeServerScreenshots {

// Shots named "<view>-<layout>-<suffix>" ("home-one-column-en", "servers-two-column-zh"), then
// the keyboard's focus on the Connect button and on the server card, "home-focus-<control>-<suffix>".
QCoro::Task<> run(SandboxDriver& driver, QString suffix);

// The home tab of a throttled account, "home-throttled-<suffix>": its speed line's one warning
// sign. The account's own group answer is back afterwards.
QCoro::Task<> shootThrottled(SandboxDriver& driver, FakeBackend& backend, QString suffix);

// The drawer over the settings tab, "drawer-settings-selected-<suffix>": the selected row's
// highlight across the whole row.
QCoro::Task<> shootDrawerOverSettings(SandboxDriver& driver, QString suffix);

} // namespace HomeServerScreenshots
