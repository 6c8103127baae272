#pragma once

#include "services/engine/LocalPortSet.h"

// Loopback TCP port blocks for tests that must name their ports ahead of time (the engine's
// default ports, a port a child process is told to listen on). Each block is claimed
// machine-wide by a lock on a file under /tmp and held until the process ends (the kernel lets
// go of it after a crash too), so that two test runs on one machine, and the classes of one run
// that CTest starts side by side, never share a port.
class TestPorts
{
public:
    // Blocks lie above the client's own defaults and their relocation span, and below the
    // system's ephemeral range, where no port is ever handed out on its own.
    static constexpr int firstPort = 12000;
    static constexpr int lastPort = 32767;
    static constexpr int blockSize = 500;

    // The first port of a block of blockSize ports, each of them bindable on 127.0.0.1 when
    // handed out. Each call claims another block. Stops the test when every block is taken.
    static int reserveBlock();

    // One port of a block of this process's own, for a test that needs a single fixed port
    // (or one that nothing listens on).
    static int reservePort();
    // Five distinct ports of this process's own blocks, for the roles of the local port set.
    static LocalPortSet::Ports reservePortSet();
};
