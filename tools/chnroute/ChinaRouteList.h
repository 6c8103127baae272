#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// The China address list of the smart routing mode, made from a country table of
// "INTIPLOW,INTIPHIGH,CC" rows (Tor's geoip file, which Tor converts from the IPFire Location
// database): the rows of one country as CIDRs, adjacent and contained ranges merged, nothing
// of private, loopback, link-local, multicast or reserved space, no block wider than a /8
// (the client refuses wider ones). A list below the bounds is refused with the reason, so a
// broken table never ships a near-empty list. Standard C++ only: the build runs it as a tool.
class ChinaRouteList
{
public:
    // Both ends included.
    struct Range
    {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        bool operator==(const Range&) const = default;
    };

    struct Cidr
    {
        std::uint32_t network = 0;
        int prefix = 32;
        std::string text() const; // "1.0.1.0/24"
        std::uint64_t addressCount() const { return std::uint64_t(1) << (32 - prefix); }
        bool operator==(const Cidr&) const = default;
    };

    struct Bounds
    {
        std::size_t minimumCidrs = 3000;
        std::uint64_t minimumAddresses = 250'000'000;
    };

    // What the table's header says of its data; empty where it says nothing.
    struct Source
    {
        std::string generated; // "Thu, 25 Jun 2026 04:33:59 GMT"
        std::string vendor;    // "IPFire Project"
        std::string licence;   // "CC BY-SA 4.0"
        std::string licenceUrl;
        std::string obtainedFrom; // the database's own address
    };

    struct Result
    {
        std::vector<Cidr> cidrs;
        std::uint64_t addresses = 0;
        Source source;
        std::size_t malformedRows = 0;
        std::string refusal; // why the list is refused; empty when it stands
        bool refused() const { return !refusal.empty(); }
    };

    static Result build(std::istream& table, const std::string& countryCode, const Bounds& bounds);

    // Sorted, overlapping and adjacent ranges joined.
    static std::vector<Range> merged(std::vector<Range> ranges);
    // The merged ranges with the reserved ranges cut out of them.
    static std::vector<Range> withoutReserved(const std::vector<Range>& merged);
    // The fewest CIDRs that cover the range exactly, none wider than a /8.
    static std::vector<Cidr> cidrsOf(const Range& range);
    // Private, shared, loopback, link-local, documentation, benchmarking, multicast and reserved
    // space, sorted.
    static const std::vector<Range>& reservedRanges();

    // The asset: a "#" header (source, export date, licence, figures), then one CIDR a line.
    // sourceDescription names the table ("/usr/share/tor/geoip of Debian's tor-geoipdb 1.2").
    static std::string listText(const Result& result, const std::string& sourceDescription);
    // The licence notice that goes into the bundle beside the list.
    static std::string noticeText(const Result& result, const std::string& sourceDescription);

private:
    static void readHeaderLine(const std::string& comment, Source& source);
};
