#pragma once

#include "SymbolRules.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the object files call: their undefined symbols (nm -u -C, many objects a run), each
// judged by SymbolRules, so that no spelling in the source (a macro, an alias, a function
// pointer) hides a call. The line of a call comes from the object's line table (objdump -drl)
// and is only looked up for an object that has one.
class ObjectScan
{
public:
    struct Object
    {
        std::string path;
        std::string source; // the source file it was compiled from, relative to the source root
        SymbolRules::System system = SymbolRules::System::host;
    };

    struct Call
    {
        std::string symbol;
        SymbolRules::Act act;
    };

    struct Place
    {
        std::string file; // absolute, as the line table names it
        int line = 0;
    };

    ObjectScan(std::string hostNm, std::string mingwNm, std::string objdump)
        : _hostNm(std::move(hostNm)), _mingwNm(std::move(mingwNm)), _objdump(std::move(objdump))
    {
    }

    // The calls of each object (by path) that SymbolRules names; errors when nm fails.
    std::map<std::string, std::vector<Call>> callsOf(const std::vector<Object>& objects, std::vector<std::string>& errors) const;
    // Where in its sources object refers to symbol, each line once; none when its line table
    // is silent.
    std::vector<Place> placesOf(const std::string& object, const std::string& symbol) const;

private:
    std::string _hostNm;
    std::string _mingwNm;
    std::string _objdump;
    mutable std::map<std::string, std::map<std::string, std::vector<Place>>> _places;
};
