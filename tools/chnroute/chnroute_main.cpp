// quorvia-chnroute: writes the bundle's China address list and its licence notice from a
// country table (Tor's geoip file). The build runs it; it fails with the reason when the table
// gives too small a list, and then leaves no list behind.
//
//   quorvia-chnroute --input /usr/share/tor/geoip --output assets/data/chnroute.txt
//                    --notice assets/data/chnroute-NOTICE.txt [--source "description"]
#include "ChinaRouteList.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: quorvia-chnroute --input <geoip table> --output <list> --notice <notice> "
                 "[--source <description>]\n";
    return 2;
}

// Written beside the file and renamed over it, so an interrupted build leaves no half list.
bool writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::filesystem::path fresh = path.string() + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            std::cerr << "quorvia-chnroute: cannot write " << fresh << "\n";
            return false;
        }
    }
    std::filesystem::rename(fresh, path, error);
    if (error) {
        std::cerr << "quorvia-chnroute: cannot replace " << path << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || !options.count("--input") || !options.count("--output") || !options.count("--notice"))
        return usage();
    const std::filesystem::path output = options["--output"];
    const std::filesystem::path notice = options["--notice"];
    const std::string source = options.count("--source") ? options["--source"] : options["--input"];

    std::error_code ignored;
    std::ifstream table(options["--input"], std::ios::binary);
    if (!table) {
        std::filesystem::remove(output, ignored);
        std::cerr << "quorvia-chnroute: cannot read " << options["--input"] << "\n";
        return 1;
    }
    const ChinaRouteList::Result result = ChinaRouteList::build(table, "CN", ChinaRouteList::Bounds());
    if (result.refused()) {
        std::filesystem::remove(output, ignored);
        std::cerr << "quorvia-chnroute: refusing " << options["--input"] << ": " << result.refusal << "\n";
        return 1;
    }
    if (!writeFile(notice, ChinaRouteList::noticeText(result, source))
        || !writeFile(output, ChinaRouteList::listText(result, source)))
        return 1;
    std::cout << "quorvia-chnroute: " << result.cidrs.size() << " CIDRs covering " << result.addresses
              << " addresses written to " << output.string() << "\n";
    return 0;
}
