#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "common/cpu_placement.hpp"

namespace zelvo {

namespace {
// The nice value of a low-priority thread: well below normal work, above SCHED_IDLE.
constexpr int kLowNice = 10;

std::string reason(int error) { return std::strerror(error); }
}  // namespace

std::vector<unsigned> usable_processors() {
    std::vector<unsigned> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    }
    return out;
}

std::optional<std::string> set_thread_priority(CpuPriority priority) {
    switch (priority) {
        case CpuPriority::normal: return std::nullopt;
        case CpuPriority::low:
            // On Linux the nice value belongs to the thread named by its id.
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowNice) != 0) return reason(errno);
            return std::nullopt;
        case CpuPriority::idle: {
            sched_param param{};
            if (const int error = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param)) return reason(error);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> pin_thread(unsigned processor) {
    if (processor >= CPU_SETSIZE) return reason(EINVAL);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set)) return reason(error);
    return std::nullopt;
}

}  // namespace zelvo
