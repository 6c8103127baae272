/*
 * Emits each incoming descriptor as a signal instead of creating a socket.
 */
#include "services/engine/relay/DescriptorListener.h"

void DescriptorListener::incomingConnection(qintptr descriptor)
{
    emit accepted(descriptor);
}
