#pragma once

#include <QString>

// The system's channel for developer messages: the debugger output on Windows, Qt's critical
// message channel elsewhere. One source per system.
class DeveloperLogChannel
{
public:
    static void write(const QString& line);
};
