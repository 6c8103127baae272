/*
 * Converts act kinds to and from their words through one shared table, and decides when leave for
 * one kind takes in another.
 */
#include "ActKind.h"

#include <array>
#include <utility>

namespace {
// A new kind needs a row here; without one, parse rejects its word and nameOf calls it "write".
constexpr std::array<std::pair<ActKind, const char*>, 5> names = {{
    {ActKind::look, "look"},
    {ActKind::read, "read"},
    {ActKind::write, "write"},
    {ActKind::load, "load"},
    {ActKind::start, "start"},
}};

// The place of a kind on the ladder look < read < write; none for a load or a start.
int rung(ActKind kind)
{
    switch (kind) {
    case ActKind::look:
        return 0;
    case ActKind::read:
        return 1;
    case ActKind::write:
        return 2;
    default:
        return -1;
    }
}
} // namespace

std::string ActKinds::nameOf(ActKind kind)
{
    for (const auto& [value, name] : names) {
        if (value == kind)
            return name;
    }
    return "write";
}

std::optional<ActKind> ActKinds::parse(const std::string& name)
{
    for (const auto& [value, text] : names) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

bool ActKinds::covers(ActKind allowed, ActKind kind)
{
    if (allowed == kind)
        return true;
    const int allowedRung = rung(allowed);
    const int kindRung = rung(kind);
    // A write (2) covers a read (1), not the reverse. Without the >= 0 tests a load would cover a
    // start, as both are -1.
    return allowedRung >= 0 && kindRung >= 0 && kindRung <= allowedRung;
}
