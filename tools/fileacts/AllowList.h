#pragma once

#include "Finding.h"

#include <string>
#include <vector>

// The places that may still act by path, one entry a line:
//   <file under the source root> | <function> | <kind> | <reason>
// where kind (ActKind) says what the entry allows: look, read, write, load or start. An entry
// covers the acts of that function in that file of its kind (a write entry the function's reads
// and looks too, a read entry its looks); an act of a stronger kind is refused as any other.
// An entry that covers nothing is stale, and so is one that allows more than its file does (a
// write entry where the file only reads).
class AllowList
{
public:
    struct Entry
    {
        std::string file;
        std::string function;
        ActKind kind = ActKind::write;
        int line = 0;
        bool used = false;
        ActKind strongestUse = ActKind::look;
    };

    // Reads path; the entries without a file, a function, a known kind and a reason go to errors.
    static AllowList read(const std::string& path, std::vector<std::string>& errors);

    // Whether an entry covers finding (and marks it used).
    bool covers(const Finding& finding);
    // The entry of finding's file and function whose kind is weaker than finding's, if any, as
    // "<list>:<line> allows only a <kind>".
    std::string weakerEntryFor(const Finding& finding) const;
    // The entries that covered nothing, or only weaker acts than they allow.
    std::vector<Entry> stale() const;
    // entry as "<list>:<line>: <file> | <function> | <kind>", and why it is stale.
    std::string describe(const Entry& entry) const;

private:
    std::string _path;
    std::vector<Entry> _entries;
};
