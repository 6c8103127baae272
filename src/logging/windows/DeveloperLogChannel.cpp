#include "logging/DeveloperLogChannel.h"

#include <windows.h>

void DeveloperLogChannel::write(const QString& line)
{
    const std::wstring text = (line + QLatin1Char('\n')).toStdWString();
    OutputDebugStringW(text.c_str());
}
