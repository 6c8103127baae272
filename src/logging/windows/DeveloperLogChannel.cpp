/*
 * Passes each line, as wide text, to the debug output.
 */
#include "logging/DeveloperLogChannel.h"

#include "platform/windows/win32/DebugOutput.h"

void DeveloperLogChannel::write(const QString& line)
{
    win32::DebugOutput::write(line.toStdWString());
}
