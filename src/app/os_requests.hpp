// What the operating system asks of the miner from outside: stop (Ctrl-C, SIGTERM,
// a closing console window, the end of the session) and, on Linux, reload
// (SIGHUP). One file per platform: os_requests_posix.cpp (signals, taken by a
// thread of their own with sigwait, never in a signal handler), and
// os_requests_windows.cpp (the console's control events).
//
// The first stop is handed on; a second one ends the process at once with status
// 130 (interrupt) or 143 (terminate), whatever the first is still doing.
#pragma once

#include <functional>
#include <string_view>

namespace zelvo::app {

enum class OsRequest {
    interrupt,  // SIGINT; Ctrl+C or Ctrl+Break on a Windows console
    terminate,  // SIGTERM; the console window closed, logoff or shutdown on Windows
    reload,     // SIGHUP (not on Windows)
};

// "SIGINT", "SIGTERM", "SIGHUP"; on Windows the console event ("Ctrl+C", ...).
using RequestName = std::string_view;

// Starts watching, for the rest of the process. `handler` runs on the watcher's
// own thread and must return quickly (hand the work on). Call before any other
// thread starts: on Linux every later thread inherits the blocked signals, so
// that only the watcher takes them.
void watch_os_requests(std::function<void(OsRequest, RequestName)> handler);

// The process has finished its stop. On Windows the system ends a process as soon
// as the handler of a close, logoff or shutdown event returns, so that handler
// waits for this (a few seconds at most); elsewhere it does nothing.
void os_requests_done();

}  // namespace zelvo::app
