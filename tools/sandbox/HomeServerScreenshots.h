#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The home tab and the server list at the window sizes that give one and two home columns.
namespace HomeServerScreenshots {

// Shots named "<view>-<layout>-<suffix>" ("home-one-column-en", "servers-two-column-zh").
QCoro::Task<> run(SandboxDriver& driver, QString suffix);

} // namespace HomeServerScreenshots
