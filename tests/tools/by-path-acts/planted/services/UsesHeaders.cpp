/*
 * Chains three helpers; && stops at the first that fails.
 */
#include "services/HeaderActs.h"
#include "services/HppActs.hpp"

bool usesHeaders(const QString& path)
{
    return dropByName(path) && makeByName(path) && renameByName("a", "b") == 0;
}
