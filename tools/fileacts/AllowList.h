#pragma once

#include "Finding.h"

#include <string>
#include <vector>

// The places that may still act by path, one entry a line:
//   <file under the source root> | <function> | <reason>
// An entry covers the acts of that function in that file; one that covers nothing is stale.
class AllowList
{
public:
    // Reads path; the entries without a file, a function and a reason go to errors.
    static AllowList read(const std::string& path, std::vector<std::string>& errors);

    // Whether an entry covers finding (and marks it used).
    bool covers(const Finding& finding);
    // The entries that covered nothing, as "<list>:<line>: <file> | <function>".
    std::vector<std::string> stale() const;

private:
    struct Entry
    {
        std::string file;
        std::string function;
        int line = 0;
        bool used = false;
    };
    std::string _path;
    std::vector<Entry> _entries;
};
