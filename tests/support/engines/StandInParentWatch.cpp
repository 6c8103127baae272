#include "StandInParentWatch.h"

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

void StandInParentWatch::endWithParent()
{
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone between the start and the request: the signal never comes then.
    if (getppid() != parent)
        std::_Exit(1);
}
