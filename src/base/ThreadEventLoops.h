#pragma once

// Where Qt can run a thread's event loop on GLib's main context or on its own poll loop
// (Linux), this asks for its own poll loop on every thread but the main one. GLib wakes a
// context on every socket notifier that is added or removed, so each connection a worker
// thread serves costs several extra wake-ups; Qt's own loop only wakes for posted events.
// The main thread keeps GLib, which the window's toolkit integrates with. Elsewhere (the
// Windows loop) it changes nothing.
//
// Call it first thing in main(), before any thread runs: it sets a process environment
// variable, which is only safe while nothing else reads the environment.
namespace ThreadEventLoops {
void preferQtLoopsOnThreads();
}
