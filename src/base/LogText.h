#pragma once

#include <QString>
#include <exception>

// The small texts every log line of the client writes the same way.
namespace LogText {

// "true" or "false".
QString flag(bool value);
// The error's own message.
QString errorText(const std::exception& error);
// The message of a caught error; "unknown error" for one that is not a std::exception.
QString errorText(const std::exception_ptr& error);

} // namespace LogText
