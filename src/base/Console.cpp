/*
 * Sends each line to stderr, if echo is on, and then to the registered sinks, all within the
 * caller's own call.
 */
#include "base/Console.h"

#include <QMap>
#include <cstdio>

namespace {
struct ConsoleState
{
    QMap<int, Console::Sink> sinks;
    int nextId = 1;
    bool echo = true;
};

ConsoleState& state()
{
    static ConsoleState instance;
    return instance;
}
} // namespace

void Console::log(const QString& tag, const QString& message)
{
    print('[' + tag + "] " + message);
}

void Console::print(const QString& line)
{
    ConsoleState& s = state();
    if (s.echo) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
    // A copy: a sink may remove itself while we walk.
    const auto sinks = s.sinks;
    // QMap walks by key and ids only grow, so sinks run in the order added; one removed during the
    // walk still gets this line.
    for (const auto& sink : sinks)
        sink(line);
}

int Console::addSink(Sink sink)
{
    ConsoleState& s = state();
    const int id = s.nextId++;
    s.sinks.insert(id, std::move(sink));
    return id;
}

void Console::removeSink(int id)
{
    state().sinks.remove(id);
}

void Console::setEcho(bool echo)
{
    state().echo = echo;
}
