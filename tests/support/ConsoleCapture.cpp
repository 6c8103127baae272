/*
 * Collects console lines through a sink that points at this object, so the destructor has to
 * remove that sink by its id.
 */
#include "support/ConsoleCapture.h"

#include "base/Console.h"

ConsoleCapture::ConsoleCapture(bool echo)
{
    _sinkId = Console::addSink([this](const QString& line) { _lines.append(line); });
    Console::setEcho(echo);
}

ConsoleCapture::~ConsoleCapture()
{
    Console::removeSink(_sinkId);
    Console::setEcho(_restoreEcho);
}

bool ConsoleCapture::contains(const QString& fragment) const
{
    for (const QString& line : _lines)
        if (line.contains(fragment))
            return true;
    return false;
}
