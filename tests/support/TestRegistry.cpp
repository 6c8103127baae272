/*
 * Keeps the factories by name; a name added twice keeps the later factory.
 */
#include "support/TestRegistry.h"

bool TestRegistry::add(const std::string& name, Factory factory)
{
    entries()[name] = std::move(factory);
    return true;
}

std::map<std::string, TestRegistry::Factory>& TestRegistry::entries()
{
    // Built on first use, so registrations from static initialisers of other files find it ready.
    static std::map<std::string, Factory> registry;
    return registry;
}
