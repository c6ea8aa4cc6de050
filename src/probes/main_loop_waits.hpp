// Turning the main context from outside it, for the self-checks and the
// tests that drive real windows and tasks: until a condition holds, or until
// what is ready has run (settling the windows is in window_driving.hpp).
// Main thread (or the thread whose thread-default context is turned); these
// are the only loops that turn a context from within the code it runs, so
// nothing else in the program may call them.
#pragma once

#include <chrono>
#include <functional>

namespace vesk {

// Iterates the thread-default main context until `done` holds or the
// deadline passes; returns whether `done` held. A condition that holds at
// once returns without turning the context. `done` is looked at again at
// least every few milliseconds, so it may be made true by another thread or
// process.
bool iterate_until(const std::function<bool()>& done,
                   std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Runs the sources of the thread-default context that are ready until none
// is: whatever was woken by then has run. Shows that something never
// happens once what would make it happen has been made ready.
void drain();

} // namespace vesk
