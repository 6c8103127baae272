#pragma once

#include <QCoroTask>

class FakeBackend;
class SandboxDriver;
class SandboxNetwork;

// The tour's tunnel steps on the home tab: connect and wait until connected, fetch a page from
// the sandbox's loopback origin through the tunnel's local SOCKS inbound, disconnect and hold
// the machine's network state to the one before the connect. A screenshot after each, with
// the outcome in the snack bar. True when all three succeeded.
namespace TunnelSteps {

// backend: for the free account's counting time card while connected to a premium server.
QCoro::Task<bool> connectCarryAndDisconnect(SandboxDriver& driver, SandboxNetwork& network, FakeBackend& backend);

} // namespace TunnelSteps
