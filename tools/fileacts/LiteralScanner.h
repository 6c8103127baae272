#pragma once

#include <string>
#include <vector>

// The string literals of a C++ source, statement by statement, as a command text built from
// them would read: comments are left out wherever they stand (a line that starts with "*" in a
// block comment, code after a "/* */" on its line), raw strings are read whole over all their
// lines, adjacent literals join, escapes read as the characters they stand for (a line break
// as one, a tab as a space), and the names of #include lines are no literals.
class LiteralScanner
{
public:
    struct Literal
    {
        std::string text;
        int line = 0;
    };
    // The literals between two of ";", "{" and "}" of the code.
    using Statement = std::vector<Literal>;

    static std::vector<Statement> statementsOf(const std::string& source);
};
