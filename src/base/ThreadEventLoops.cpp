#include "base/ThreadEventLoops.h"

#include <QtGlobal>

namespace ThreadEventLoops {

void preferQtLoopsOnThreads()
{
    // Read by Qt as each thread makes its event dispatcher; the main thread does not read it.
    if (!qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", "1");
}

} // namespace ThreadEventLoops
