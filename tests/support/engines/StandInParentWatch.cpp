#include "StandInParentWatch.h"

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

void StandInParentWatch::endWithParent()
{
    // The parent may have gone between the start and the request: the signal never comes then.
    // A parent that names itself closes that gap from the very start (the process may take a
    // while to load before it gets here); else the parent at this point is the best we know.
    const char* named = std::getenv("QUORVIA_STANDIN_PARENT_PID");
    const pid_t parent = named && *named ? pid_t(std::atol(named)) : getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        std::_Exit(1);
}
