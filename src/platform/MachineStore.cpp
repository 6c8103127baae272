/*
 * Holds one process-wide store; installed() lends a raw pointer that a later install may leave
 * dangling.
 */
#include "platform/MachineStore.h"

namespace {
std::shared_ptr<MachineStore>& current()
{
    static std::shared_ptr<MachineStore> store;
    return store;
}
} // namespace

void MachineStore::install(std::shared_ptr<MachineStore> store)
{
    current() = std::move(store);
}

MachineStore* MachineStore::installed()
{
    return current().get();
}
