/*
 * Runs nm and objdump through the shell and turns their text into calls and source lines. callsOf
 * groups the objects by system, lets several threads collect the output batch by batch, then
 * parses it on the calling thread and has SymbolRules judge the symbols. placesOf takes an object
 * and a symbol as callsOf reports them, disassembles the object on the first request and answers
 * later ones from _places. That cache is filled without a lock, so calls of placesOf on one scan
 * must not overlap.
 */
#include "ObjectScan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>
#include <unordered_map>

namespace {
// A quote inside the text ends the quoted part, stands escaped by itself and opens a new part:
// it's becomes 'it'\''s'. The shell then reads the text as one word, spaces and "$" included.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs command and hands each line of its output to onLine; false when it fails.
template <typename OnLine>
bool eachLineOf(const std::string& command, OnLine onLine)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string line;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe)) {
        // fgets hands over at most 4095 characters at a time, so a long demangled symbol can
        // arrive in pieces; they gather here until the line break comes.
        line += buffer.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            onLine(line);
            line.clear();
        }
    }
    // The last line may come without a line break.
    if (!line.empty())
        onLine(line);
    // A non-zero exit status counts as failure, though the lines read until then have already gone
    // to onLine.
    return ::pclose(pipe) == 0;
}
} // namespace

std::map<std::string, std::vector<ObjectScan::Call>> ObjectScan::callsOf(const std::vector<Object>& objects,
                                                                      std::vector<std::string>& errors) const
{
    // nm reads many objects a run, several runs at once.
    struct Batch
    {
        SymbolRules::System system;
        std::string command;
        std::vector<std::string> lines;
        bool ran = false;
    };
    constexpr std::size_t batchSize = 40;
    std::vector<Batch> batches;
    for (const SymbolRules::System system : {SymbolRules::System::host, SymbolRules::System::mingw}) {
        const std::string& nm = system == SymbolRules::System::host ? _hostNm : _mingwNm;
        // Starting with a full count makes the first object of a system open a batch, while a
        // system without objects gets none. 90 host objects end up in batches of 40, 40 and 10.
        std::size_t inBatch = batchSize;
        for (const Object& object : objects) {
            if (object.system != system)
                continue;
            if (inBatch == batchSize) {
                batches.push_back({system, quoted(nm) + " -A -u -C", {}});
                inBatch = 0;
            }
            batches.back().command += " " + quoted(object.path);
            ++inBatch;
        }
    }
    std::vector<std::thread> runs;
    std::atomic<std::size_t> next = 0;
    // hardware_concurrency may give 0 when the number is unknown; one thread still runs then.
    const unsigned parallel = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned n = 0; n < parallel; ++n) {
        runs.emplace_back([&] {
            // The atomic counter gives an index to one thread alone and batches no longer grows,
            // so the threads write to separate elements without a lock. 2>&1 puts nm's messages
            // among the lines, where the parsing below picks them out.
            for (std::size_t i; (i = next++) < batches.size();)
                batches[i].ran = eachLineOf(batches[i].command + " 2>&1", [&](const std::string& line) { batches[i].lines.push_back(line); });
        });
    }
    for (std::thread& run : runs)
        run.join();

    std::map<std::string, std::vector<Call>> calls;
    // The same symbol in many objects is judged once.
    std::unordered_map<std::string, std::optional<SymbolRules::Act>> judged;
    for (const Batch& batch : batches) {
        std::string failure;
        for (const std::string& line : batch.lines) {
            // "<object>:                 U <symbol>"
            std::size_t mark = line.find(" U ");
            if (mark == std::string::npos)
                mark = line.find(" w "); // a weak reference calls as well
            // Searching back from the mark finds the colon that ends the object's path, not one
            // inside the symbol: in "a.o:    U QFile::open(int)" it is the one after "a.o".
            const std::size_t colon = mark == std::string::npos ? std::string::npos : line.rfind(':', mark);
            if (colon == std::string::npos) {
                // A line without a symbol is taken as a message of nm. An object that has no
                // symbols is no failure; other messages go into the error of this batch.
                if (line.find("no symbols") == std::string::npos)
                    failure += "\n    " + line;
                continue;
            }
            const std::string symbol = line.substr(mark + 3);
            auto found = judged.find(symbol);
            if (found == judged.end())
                found = judged.emplace(symbol, SymbolRules::actOf(symbol, batch.system)).first;
            if (found->second)
                calls[line.substr(0, colon)].push_back({symbol, *found->second});
        }
        // Calls parsed from a failed batch stay in the result, so a caller has to look at errors
        // to know whether it is complete.
        if (!batch.ran || !failure.empty())
            errors.push_back(batch.command.substr(0, batch.command.find(' ')) + " could not read the objects:" + failure);
    }
    return calls;
}

std::vector<ObjectScan::Place> ObjectScan::placesOf(const std::string& object, const std::string& symbol) const
{
    if (_objdump.empty())
        return {};
    auto known = _places.find(object);
    if (known == _places.end()) {
        // Source lines ("/path:line", after "; " from llvm-objdump) stand before the code they
        // made; a relocation names the symbol it refers to, an offset after it.
        std::map<std::string, std::vector<Place>> found;
        Place current;
        const std::regex source(R"(^(; )?(/[^:]+):([0-9]+)( .*)?$)");
        // The name matches lazily and leaves a trailing offset to the last group: "1a:
        // R_X86_64_PLT32 open-0x4" gives "open".
        const std::regex relocation(R"(^\s*[0-9a-f]+:\s+(R_X86_64_|IMAGE_REL_AMD64_)[A-Z0-9_]+\s+(.*?)([+-]0x[0-9a-f]+)?$)");
        eachLineOf(quoted(_objdump) + " -drl --demangle " + quoted(object) + " 2>/dev/null", [&](const std::string& line) {
            std::smatch parts;
            if (!line.empty() && (line[0] == '/' || line[0] == ';') && std::regex_match(line, parts, source)) {
                current = {parts[2].str(), std::stoi(parts[3].str())};
            } else if (line.find("R_X86_64_") != std::string::npos || line.find("IMAGE_REL_AMD64_") != std::string::npos) {
                // A relocation ahead of the first source line has no place to be filed under and
                // is dropped.
                if (std::regex_match(line, parts, relocation) && current.line > 0) {
                    std::vector<Place>& places = found[parts[2].str()];
                    const auto same = [&](const Place& place) { return place.file == current.file && place.line == current.line; };
                    if (std::none_of(places.begin(), places.end(), same))
                        places.push_back(current);
                }
            }
        });
        // An object without line information is stored with an empty map, so objdump does not run
        // for it again.
        known = _places.emplace(object, std::move(found)).first;
    }
    // Windows code can reach an imported function through its pointer, "__imp_" and the name, so
    // that form is tried when the plain one has no places.
    for (const std::string& name : {symbol, "__imp_" + symbol}) {
        if (const auto found = known->second.find(name); found != known->second.end())
            return found->second;
    }
    return {};
}
