/*
 * Finishes immediately, so a caller that awaits it simply continues.
 */
#include "app/UsageTrackerStartup.h"

QCoro::Task<void> UsageTrackerStartup::initialize()
{
    co_return;
}
