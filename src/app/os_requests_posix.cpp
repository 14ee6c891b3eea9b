// Signals taken synchronously: SIGINT, SIGTERM and SIGHUP stay blocked in every
// thread, and one thread waits for them with sigwait, so nothing runs in a signal
// handler and no mining thread is interrupted.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "app/os_requests.hpp"

namespace zelvo::app {

void watch_os_requests(std::function<void(OsRequest, RequestName)> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        bool stopping = false;
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (signal == SIGHUP) {
                handler(OsRequest::reload, "SIGHUP");
                continue;
            }
            // The owner asks again: no more waiting for anything.
            if (stopping) std::_Exit(128 + signal);
            stopping = true;
            if (signal == SIGINT) {
                handler(OsRequest::interrupt, "SIGINT");
            } else {
                handler(OsRequest::terminate, "SIGTERM");
            }
        }
    }).detach();
}

void os_requests_done() {}

}  // namespace zelvo::app
