/*
 * Keeps one flag for the whole process, created on first use, which set() fills once.
 */
#include "platform/AdministratorState.h"

namespace {
struct Flag
{
    // Stays false until recorded, so only isSet() tells a recorded "no" from no answer yet.
    bool value = false;
    bool set = false;
};

Flag& flag()
{
    static Flag instance;
    return instance;
}
} // namespace

bool AdministratorState::hasAdministratorRights()
{
    return flag().value;
}

bool AdministratorState::set(bool hasRights)
{
    if (flag().set)
        return false;
    flag().value = hasRights;
    flag().set = true;
    return true;
}

bool AdministratorState::isSet()
{
    return flag().set;
}
