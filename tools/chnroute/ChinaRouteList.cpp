#include "ChinaRouteList.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <sstream>

namespace {

constexpr std::uint64_t lastAddress = 0xFFFFFFFFu;
// cidrsOf stops widening here, so a range as large as a /7 comes out as two /8 blocks.
constexpr int widestPrefix = 8;

std::string trimmed(const std::string& text)
{
    // "\r" is in the set because getline leaves it on the lines of a CRLF table read in binary
    // mode.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool readAddress(const std::string& text, std::uint32_t& out)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks, so callers trim first. It also stops quietly at the first
    // non-digit, which is why "12a" is caught only by comparing stop with end. On failure out
    // keeps its old value.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value > lastAddress)
        return false;
    out = std::uint32_t(value);
    return true;
}

// "16777472,16778239,CN" -> the range, when the row is well formed.
bool readRow(const std::string& line, ChinaRouteList::Range& range, std::string& country)
{
    const auto firstComma = line.find(',');
    // A missing first comma is passed on as npos, because npos + 1 would wrap to 0 and search from
    // the start again.
    const auto secondComma = firstComma == std::string::npos ? firstComma : line.find(',', firstComma + 1);
    if (secondComma == std::string::npos)
        return false;
    // Takes everything after the second comma, so a fourth column lands in country and the comma
    // test below refuses the row. Both outputs may already be changed when the result is false.
    country = trimmed(line.substr(secondComma + 1));
    return readAddress(trimmed(line.substr(0, firstComma)), range.first)
        && readAddress(trimmed(line.substr(firstComma + 1, secondComma - firstComma - 1)), range.last)
        && range.first <= range.last
        && !country.empty() && country.find(',') == std::string::npos;
}

std::string valueOrUnknown(const std::string& value)
{
    return value.empty() ? std::string("unknown") : value;
}

ChinaRouteList::Range rangeOf(std::uint32_t network, int prefix)
{
    // 0x0A000000 with prefix 8 gives 0x0A000000 + 2^24 - 1 = 0x0AFFFFFF, the last address of the
    // block.
    return {network, std::uint32_t(network + ((std::uint64_t(1) << (32 - prefix)) - 1))};
}

} // namespace

std::string ChinaRouteList::Cidr::text() const
{
    std::ostringstream out;
    out << (network >> 24) << '.' << ((network >> 16) & 0xFF) << '.' << ((network >> 8) & 0xFF) << '.' << (network & 0xFF)
        << '/' << prefix;
    return out.str();
}

const std::vector<ChinaRouteList::Range>& ChinaRouteList::reservedRanges()
{
    // Built once, on the first call, and then shared by reference.
    static const std::vector<Range> ranges = [] {
        const std::vector<std::pair<std::uint32_t, int>> blocks{
            {0x00000000u, 8},  // "this" network
            {0x0A000000u, 8},  // private
            {0x64400000u, 10}, // shared address space (carrier-grade NAT)
            {0x7F000000u, 8},  // loopback
            {0xA9FE0000u, 16}, // link-local
            {0xAC100000u, 12}, // private
            {0xC0000000u, 24}, // IETF protocol assignments
            {0xC0000200u, 24}, // documentation
            {0xC0586300u, 24}, // the former 6to4 relay anycast
            {0xC0A80000u, 16}, // private
            {0xC6120000u, 15}, // benchmarking
            {0xC6336400u, 24}, // documentation
            {0xCB007100u, 24}, // documentation
            {0xE0000000u, 4},  // multicast
            {0xF0000000u, 4},  // reserved, the broadcast address included
        };
        std::vector<Range> list;
        for (const auto& [network, prefix] : blocks)
            list.push_back(rangeOf(network, prefix));
        // withoutReserved walks this list in one pass and stops early, so it has to be ascending
        // wherever a new block is added above.
        std::sort(list.begin(), list.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        return list;
    }();
    return ranges;
}

std::vector<ChinaRouteList::Range> ChinaRouteList::merged(std::vector<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> out;
    for (const Range& range : ranges) {
        // The + 1 joins neighbours as well as overlaps: 1-5 and 6-9 become 1-9. In 32 bits it
        // would wrap to 0 after a range ending at the last address. The max below keeps 1-9 whole
        // when 3-4 follows it.
        if (!out.empty() && std::uint64_t(range.first) <= std::uint64_t(out.back().last) + 1)
            out.back().last = std::max(out.back().last, range.last);
        else
            out.push_back(range);
    }
    return out;
}

std::vector<ChinaRouteList::Range> ChinaRouteList::withoutReserved(const std::vector<Range>& merged)
{
    std::vector<Range> out;
    for (const Range& range : merged) {
        std::uint64_t next = range.first; // the first address not yet placed
        for (const Range& reserved : reservedRanges()) {
            if (reserved.last < next)
                continue;
            // The reserved ranges ascend, so no later one can touch this range either.
            if (reserved.first > range.last)
                break;
            // When the reserved block begins at or before next there is no gap to keep, and
            // reserved.first - 1 is not computed; it would wrap for the block at 0.
            if (reserved.first > next)
                out.push_back({std::uint32_t(next), reserved.first - 1});
            next = std::uint64_t(reserved.last) + 1;
            if (next > range.last)
                break;
        }
        // False when a reserved block reached the end of the range, so nothing is left to place.
        if (next <= range.last)
            out.push_back({std::uint32_t(next), range.last});
    }
    return out;
}

std::vector<ChinaRouteList::Cidr> ChinaRouteList::cidrsOf(const Range& range)
{
    std::vector<Cidr> out;
    std::uint64_t start = range.first;
    while (start <= range.last) {
        // The widest block that starts here and ends inside the range.
        int prefix = 32;
        std::uint64_t size = 1;
        while (prefix > widestPrefix) {
            const std::uint64_t wider = size << 1;
            if (start % wider != 0 || start + wider - 1 > range.last)
                break;
            size = wider;
            --prefix;
        }
        out.push_back({std::uint32_t(start), prefix});
        start += size;
    }
    return out;
}

void ChinaRouteList::readHeaderLine(const std::string& comment, Source& source)
{
    // Drops the "#". The line must not be empty, or substr would throw; build passes only lines
    // that begin with "#".
    const std::string line = trimmed(comment.substr(1));
    const auto valueAfter = [&line](const std::string& key, std::string& out) {
        // Matches the key at the start of the line only. If a key occurs twice, the later line
        // wins.
        if (line.rfind(key, 0) == 0)
            out = trimmed(line.substr(key.size()));
    };
    valueAfter("Generated:", source.generated);
    valueAfter("Vendor:", source.vendor);
    valueAfter("License:", source.licence);
    valueAfter("Find the full license terms at ", source.licenceUrl);
    valueAfter("This database has been obtained from ", source.obtainedFrom);
}

ChinaRouteList::Result ChinaRouteList::build(std::istream& table, const std::string& countryCode, const Bounds& bounds)
{
    Result result;
    std::vector<Range> ranges;
    std::string raw;
    while (std::getline(table, raw)) {
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        if (line.front() == '#') {
            readHeaderLine(line, result.source);
            continue;
        }
        Range range;
        std::string country;
        if (!readRow(line, range, country)) {
            // A bad row is skipped and counted whatever its country; the count alone never refuses
            // the table.
            ++result.malformedRows;
            continue;
        }
        if (country == countryCode)
            ranges.push_back(range);
    }
    // Merging comes first so that the ranges are disjoint and no address is counted twice in
    // addresses.
    for (const Range& range : withoutReserved(merged(std::move(ranges))))
        for (const Cidr& cidr : cidrsOf(range)) {
            result.cidrs.push_back(cidr);
            result.addresses += cidr.addressCount();
        }

    std::ostringstream refusal;
    // Meeting a bound exactly is enough. When both fall short, only the CIDR count is reported.
    if (result.cidrs.size() < bounds.minimumCidrs)
        refusal << "the table gives " << result.cidrs.size() << " CIDRs for " << countryCode << ", fewer than "
                << bounds.minimumCidrs;
    else if (result.addresses < bounds.minimumAddresses)
        refusal << "the table's " << result.cidrs.size() << " CIDRs for " << countryCode << " cover " << result.addresses
                << " addresses, under " << bounds.minimumAddresses;
    result.refusal = refusal.str();
    // The malformed count is added only to an existing refusal, as a hint at its cause.
    if (!result.refusal.empty() && result.malformedRows > 0)
        result.refusal += " (" + std::to_string(result.malformedRows) + " rows were not \"INTIPLOW,INTIPHIGH,CC\")";
    return result;
}

std::string ChinaRouteList::listText(const Result& result, const std::string& sourceDescription)
{
    // The fixed wording speaks of China and CN, so it fits only a result built for that code.
    // Every header line starts with "#" to set it apart from the CIDR lines.
    const Source& source = result.source;
    std::ostringstream out;
    out << "# Mainland China IPv4 ranges for the smart routing mode, one CIDR per line.\n"
        << "# Made by the build (tools/chnroute) from " << sourceDescription << ".\n"
        << "# Source: the " << valueOrUnknown(source.vendor) << "'s Location database, " << valueOrUnknown(source.obtainedFrom)
        << "\n"
        << "# Exported: " << valueOrUnknown(source.generated) << "\n"
        << "# Licence: " << valueOrUnknown(source.licence) << ", " << valueOrUnknown(source.licenceUrl) << "\n"
        << "#   This list adapts that data (the CN rows as CIDRs, adjacent and contained ranges merged,\n"
        << "#   reserved space left out) and is shared under the same licence; see chnroute-NOTICE.txt.\n"
        << "# " << result.cidrs.size() << " CIDRs covering " << result.addresses << " addresses.\n";
    for (const Cidr& cidr : result.cidrs)
        out << cidr.text() << '\n';
    return out.str();
}

std::string ChinaRouteList::noticeText(const Result& result, const std::string& sourceDescription)
{
    // The paragraph on changes restates by hand what build does, so it has to be edited together
    // with those steps.
    const Source& source = result.source;
    std::ostringstream out;
    out << "The China address list (data/chnroute.txt)\n"
        << "==========================================\n\n"
        << "data/chnroute.txt is made from the Location database of the " << valueOrUnknown(source.vendor) << ",\n"
        << valueOrUnknown(source.obtainedFrom) << ", in the export generated " << valueOrUnknown(source.generated) << ",\n"
        << "as converted by the Tor Project and shipped in " << sourceDescription << ".\n\n"
        << "Licence: " << valueOrUnknown(source.licence) << "\n"
        << "The full licence terms: " << valueOrUnknown(source.licenceUrl) << "\n\n"
        << "Changes made: only the rows of the country code CN were taken; each range was\n"
        << "converted to CIDR blocks; adjacent and contained ranges were merged; addresses in\n"
        << "private, loopback, link-local, multicast and reserved space were left out. The list\n"
        << "is shared under the same licence.\n\n"
        << "The data comes without any warranty; an address may belong to another country than\n"
        << "the list says.\n";
    return out.str();
}
