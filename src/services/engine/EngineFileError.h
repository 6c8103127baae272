#pragma once

#include <stdexcept>

// A file of the engine's folders that could not be placed or verified.
class EngineFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
