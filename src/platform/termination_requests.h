#pragma once
// Requests from outside the program to end it (on Linux the signals SIGTERM,
// SIGINT and SIGHUP, as a screensaver daemon, a terminal or a session sends them),
// handed to the user-interface thread through the message loop so that the
// program can end the way it ends on user input.

#include <functional>

namespace platform {

// From now on a termination request calls `handler` on the user-interface thread,
// from inside RunMessageLoop or PumpMessages (never inside a signal handler); a
// later call replaces the handler, and an empty one gives the requests back their
// default effect (the process ends at once). Call after InitializeWindowSystem.
// Nothing where the system sends no such requests to a program with windows.
void WatchTerminationRequests(std::function<void()> handler);

}  // namespace platform
