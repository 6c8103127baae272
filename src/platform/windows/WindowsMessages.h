#pragma once

#include "platform/CommandResult.h"

// The messages by which route.exe and netsh tell what happened, in English and in Chinese
// (also as Chinese reads when UTF-8 output is decoded with the GBK code page).
class WindowsMessages
{
public:
    // "The object already exists." in standard output or error.
    static bool isAlreadyExists(const CommandResult& result);
    // "Element not found.": there was nothing to delete.
    static bool isElementNotFound(const CommandResult& result);
};
