/*
 * Passes each line to Qt's message log at critical level.
 */
#include "logging/DeveloperLogChannel.h"

#include <QtGlobal>

void DeveloperLogChannel::write(const QString& line)
{
    // The fixed format keeps a percent sign in the line literal.
    qCritical("%s", qUtf8Printable(line));
}
