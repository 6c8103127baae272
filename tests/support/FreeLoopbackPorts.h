#pragma once

#include "services/engine/LocalPortSet.h"

#include <QtGlobal>

// Loopback ports that the operating system reports free right now, so tests that run side by
// side on one machine never pick the same port and never meet a real client's ports.
namespace FreeLoopbackPorts {

// A TCP port on 127.0.0.1 that nothing listens on.
quint16 any();
// Five distinct free ports for the roles of the local port set.
LocalPortSet::Ports portSet();

} // namespace FreeLoopbackPorts
