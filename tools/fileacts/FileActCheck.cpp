// Fails when code of the source root outside the file layer acts on a file or folder by its
// name: the client runs elevated in folders its user can write, where a name judged a moment
// before may be a link by the time of the act. Two looks: the object files' calls (what the
// compiler made of every spelling: a macro, an alias, a function pointer) and the command texts
// of the string literals (PowerShell and cmd words), which no object shows.
//
//   quorvia-file-act-check --sources <src> --layer <file>... --allow <list> [--objects <list>]...
//                          [--nm <nm>] [--mingw-nm <nm>] [--objdump <objdump>] [--stamp <file>]
//                          [--objects-only 1]
//
// An objects list has a line per object: "host|mingw<TAB><folder of its target's sources><TAB><object>".

#include "AllowList.h"
#include "CommandTexts.h"
#include "Finding.h"
#include "ObjectScan.h"
#include "OpenModes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {
struct Options
{
    fs::path sources;
    std::set<std::string> layer;
    std::string allow;
    std::vector<std::string> objectLists;
    std::string nm = "nm";
    std::string mingwNm = "x86_64-w64-mingw32-nm";
    std::string objdump;
    std::string stamp;
    bool objectsOnly = false;
};

const std::set<std::string> sourceExtensions = {".cpp", ".cc", ".cxx", ".c", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".tpp"};

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Finding> commandTextsIn(const std::string& file, const std::string& content)
{
    return CommandTexts(file, content).findIn(content);
}

// The source an object was made from: its name below "<target>.dir/" is the source's below
// the target's folder ("__/" for ".."), or its absolute path for a source outside it.
std::optional<fs::path> sourceOf(const std::string& object, const fs::path& targetFolder)
{
    const std::size_t dir = object.find(".dir/");
    if (dir == std::string::npos)
        return std::nullopt;
    std::string relative = object.substr(dir + 5);
    for (const char* extension : {".obj", ".o"}) {
        const std::string ending = extension;
        if (relative.size() > ending.size() && relative.compare(relative.size() - ending.size(), ending.size(), ending) == 0) {
            relative.resize(relative.size() - ending.size());
            break;
        }
    }
    for (std::size_t at; (at = relative.find("__/")) != std::string::npos;)
        relative.replace(at, 3, "../");
    for (const fs::path& candidate : {targetFolder / relative, fs::path("/") / relative}) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return fs::weakly_canonical(candidate);
    }
    return std::nullopt;
}

// path relative to root, or nothing when it lies outside.
std::optional<std::string> below(const fs::path& root, const fs::path& path)
{
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative.generic_string();
}

// The file of the source tree a line table names: its path may be of another copy of the tree
// (a compiler cache serves an object made in another folder), so the longest end of it that is
// a file of this tree, of two names at least.
std::optional<std::string> inTree(const fs::path& root, const std::string& named)
{
    const fs::path path = fs::path(named).lexically_normal();
    std::vector<fs::path> names(path.begin(), path.end());
    for (std::size_t from = 0; from + 2 <= names.size(); ++from) {
        fs::path end;
        for (std::size_t i = from; i < names.size(); ++i)
            end /= names[i];
        if (end.is_absolute())
            continue;
        std::error_code error;
        if (fs::is_regular_file(root / end, error))
            return end.generic_string();
    }
    return std::nullopt;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--sources")
            options.sources = fs::weakly_canonical(value);
        else if (flag == "--layer")
            options.layer.insert(value);
        else if (flag == "--allow")
            options.allow = value;
        else if (flag == "--objects")
            options.objectLists.push_back(value);
        else if (flag == "--nm")
            options.nm = value;
        else if (flag == "--mingw-nm")
            options.mingwNm = value;
        else if (flag == "--objdump")
            options.objdump = value;
        else if (flag == "--stamp")
            options.stamp = value;
        else if (flag == "--objects-only")
            options.objectsOnly = value == "1";
        else
            return false;
    }
    return argc % 2 == 1 && !options.sources.empty() && !options.allow.empty();
}

std::vector<ObjectScan::Object> objectsOf(const Options& options, std::vector<std::string>& errors)
{
    std::vector<ObjectScan::Object> objects;
    for (const std::string& list : options.objectLists) {
        std::istringstream in(readAll(list));
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string system, folder, object;
            if (!std::getline(fields, system, '\t') || !std::getline(fields, folder, '\t') || !std::getline(fields, object))
                continue;
            // A precompiled header is no object.
            if (!object.ends_with(".o") && !object.ends_with(".obj"))
                continue;
            const std::optional<fs::path> source = sourceOf(object, folder);
            // moc's and rcc's generated sources lie in the build folder.
            if (!source && (object.find("_autogen/") != std::string::npos || object.find("/.rcc/") != std::string::npos))
                continue;
            if (!source) {
                errors.push_back(list + ": no source found for " + object);
                continue;
            }
            const std::optional<std::string> file = below(options.sources, *source);
            if (!file || options.layer.count(*file))
                continue;
            objects.push_back({object, *file, system == "mingw" ? SymbolRules::System::mingw : SymbolRules::System::host});
        }
    }
    return objects;
}

bool isHeader(const std::string& file)
{
    const std::string extension = fs::path(file).extension().string();
    return extension != ".cpp" && extension != ".cc" && extension != ".cxx" && extension != ".c";
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: quorvia-file-act-check --sources <folder> --allow <list> [--layer <file>]... "
                     "[--objects <list>]... [--nm <nm>] [--mingw-nm <nm>] [--objdump <objdump>] [--stamp <file>]\n";
        return 2;
    }
    std::vector<std::string> errors;
    AllowList allow = AllowList::read(options.allow, errors);
    if (!errors.empty()) {
        std::cout << "The allow list of by-path file acts has entries without their kind of act or without a reason:\n";
        for (const std::string& error : errors)
            std::cout << "  " << error << "\n";
        return 1;
    }

    std::vector<Finding> findings;
    std::set<std::string> objectSources;
    // The command texts of every source and header outside the layer.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(options.sources)) {
        if (!options.objectsOnly && entry.is_regular_file() && sourceExtensions.count(entry.path().extension().string()))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::string file = path.lexically_relative(options.sources).generic_string();
        if (options.layer.count(file))
            continue;
        for (Finding& finding : commandTextsIn(file, readAll(path)))
            findings.push_back(std::move(finding));
    }
    // What the objects call.
    const std::vector<ObjectScan::Object> objects = objectsOf(options, errors);
    const ObjectScan scan(options.nm, options.mingwNm, options.objdump);
    OpenModes modes(options.sources);
    const auto calls = scan.callsOf(objects, errors);
    for (const ObjectScan::Object& object : objects) {
        objectSources.insert(object.source);
        const auto found = calls.find(object.path);
        if (found == calls.end())
            continue;
        for (const ObjectScan::Call& call : found->second) {
            Finding finding{object.source, 0, object.path, call.act.function, call.act.what, call.symbol, call.act.kind};
            // An open's kind is its mode at the call, which needs the call's line.
            const bool judged = call.act.judgedAtCall;
            if (judged)
                finding.kind = modes.kindAt(finding.file, 0, finding.function);
            if (!judged && allow.covers(finding))
                continue;
            // Each call's line; inline code of a header is the header's act.
            const std::vector<ObjectScan::Place> places = scan.placesOf(object.path, call.symbol);
            bool placed = false;
            for (const ObjectScan::Place& place : places) {
                const auto file = inTree(options.sources, place.file);
                if (!file)
                    continue;
                placed = true;
                if (options.layer.count(*file))
                    continue;
                Finding at = finding;
                at.file = *file;
                at.line = place.line;
                if (judged)
                    at.kind = modes.kindAt(at.file, at.line, at.function);
                findings.push_back(std::move(at));
            }
            if (placed)
                continue;
            findings.push_back(std::move(finding));
        }
    }

    std::ostringstream report;
    for (const Finding& finding : findings) {
        if (allow.covers(finding))
            continue;
        report << "\n  " << (options.sources / finding.file).generic_string() << ":";
        if (finding.line > 0)
            report << finding.line << ":";
        report << " " << finding.function << ": a " << ActKinds::nameOf(finding.kind) << ", " << finding.what;
        if (const std::string weaker = allow.weakerEntryFor(finding); !weaker.empty())
            report << " (" << weaker << ")";
        report << "\n      ";
        if (finding.object.empty())
            report << finding.text;
        else
            report << "calls " << finding.text << " in " << finding.object;
    }
    std::vector<std::string> stale;
    for (const AllowList::Entry& entry : allow.stale()) {
        // An entry of a file whose objects this build does not make (a Windows-only source on
        // another system) cannot be judged stale here.
        const bool commandWord = !options.objectsOnly && entry.function.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos
            && entry.function.find("::") == std::string::npos;
        if (objectSources.count(entry.file) || (isHeader(entry.file) && !options.objectsOnly) || commandWord
            || !fs::exists(options.sources / entry.file))
            stale.push_back(allow.describe(entry));
    }
    int result = 0;
    if (!errors.empty()) {
        std::cout << "The file act check could not read everything:\n";
        for (const std::string& error : errors)
            std::cout << "  " << error << "\n";
        result = 1;
    }
    if (!report.str().empty()) {
        std::cout << "File acts by path outside the file layer:" << report.str() << "\n"
                  << "Act through the file layer instead (SafeFolder / SafeFileSystem / ElevatedFileWriter / AtomicFile: "
                     "held folders, the name judged from its handle), or, for a place that is not the client's elevated "
                     "act on a folder its user can write (a file the user chose, a read of the client's own bundled "
                     "files), add an entry \"<file> | <function> | <kind> | <reason>\" (kind: look, read, write, load or start) to "
                  << options.allow << ".\n";
        result = 1;
    }
    if (!stale.empty()) {
        std::cout << "Allow entries that match no file act, or allow more than their file does (delete them or mend them):\n";
        for (const std::string& entry : stale)
            std::cout << "  " << entry << "\n";
        result = 1;
    }
    if (result == 0 && !options.stamp.empty())
        std::ofstream(options.stamp).put('\n');
    return result;
}
