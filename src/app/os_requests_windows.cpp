// The console's control events. The system calls the handler on a thread of its
// own for each event; for Ctrl+C and Ctrl+Break the process goes on after it
// returns, for close, logoff and shutdown the system ends the process right after
// it returns (at the latest some seconds after the event), so that handler waits
// for the stop to be done first.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "app/os_requests.hpp"

namespace zelvo::app {

namespace {

std::function<void(OsRequest, RequestName)>& handler() {
    static auto* h = new std::function<void(OsRequest, RequestName)>;
    return *h;
}
std::atomic<bool> stopping{false};
HANDLE done_event = nullptr;

// Below the few seconds Windows grants a closing console before it ends the process.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
    const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (stopping.exchange(true)) {
        // The owner asks again: no more waiting for anything.
        std::_Exit(closing ? 143 : 130);
    }
    RequestName name = event == CTRL_C_EVENT        ? "Ctrl+C"
                       : event == CTRL_BREAK_EVENT  ? "Ctrl+Break"
                       : event == CTRL_CLOSE_EVENT  ? "the console window closing"
                       : event == CTRL_LOGOFF_EVENT ? "logoff"
                                                    : "shutdown";
    handler()(closing ? OsRequest::terminate : OsRequest::interrupt, name);
    if (closing && done_event) ::WaitForSingleObject(done_event, kCloseWaitMs);
    return TRUE;
}

}  // namespace

void watch_os_requests(std::function<void(OsRequest, RequestName)> on_request) {
    handler() = std::move(on_request);
    done_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&on_console_event, TRUE);
}

void os_requests_done() {
    if (done_event) ::SetEvent(done_event);
}

}  // namespace zelvo::app
