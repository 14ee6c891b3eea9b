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

Error refused(int error) { return Error::msg(std::strerror(error)); }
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

Result<void> set_thread_priority(CpuPriority priority) {
    switch (priority) {
        case CpuPriority::normal: return {};
        case CpuPriority::low:
            // On Linux the nice value belongs to the thread named by its id.
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowNice) != 0) return refused(errno);
            return {};
        case CpuPriority::idle: {
            sched_param param{};
            if (const int error = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param)) return refused(error);
            return {};
        }
    }
    return {};
}

Result<void> pin_thread(unsigned processor) {
    if (processor >= CPU_SETSIZE) return refused(EINVAL);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set)) return refused(error);
    return {};
}

}  // namespace zelvo
