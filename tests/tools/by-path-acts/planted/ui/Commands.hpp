#pragma once

// Literal command texts in a header of any extension are read as well.
inline const char* purgeCommand()
{
    return "cmd.exe /c del /q cache.db"; // planted
}
