/*
 * Names the stages of a connection and gives each a fixed text for the log.
 */
#pragma once

#include <QString>

enum class V2RayConnectionState { disconnected, connecting, connected, disconnecting, error };

// "V2RayConnectionState." followed by the value's name, as the engine log writes it.
inline QString toText(V2RayConnectionState state)
{
    // There is no default branch, so a compiler can warn when a new state lacks its text.
    switch (state) {
    case V2RayConnectionState::disconnected:
        return QStringLiteral("V2RayConnectionState.disconnected");
    case V2RayConnectionState::connecting:
        return QStringLiteral("V2RayConnectionState.connecting");
    case V2RayConnectionState::connected:
        return QStringLiteral("V2RayConnectionState.connected");
    case V2RayConnectionState::disconnecting:
        return QStringLiteral("V2RayConnectionState.disconnecting");
    case V2RayConnectionState::error:
        return QStringLiteral("V2RayConnectionState.error");
    }
    // Reached just for a number cast to the enum that matches none of its names; without it such a
    // call would have no return value.
    return QStringLiteral("V2RayConnectionState.disconnected");
}
