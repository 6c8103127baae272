#pragma once

#include "app/StartupEnvironment.h"

class QApplication;

// The one entry of the client on an installed platform: main calls it with the real process's
// environment, the sandbox with the simulated host's. It prepares the application object (no
// quit when the last window closes: only the exit path ends the process), starts the start-up
// sequence and runs the event loop.
class QuorviaApplication
{
public:
    static int run(QApplication& application, StartupEnvironment environment);
};
