#include <windows.h>

#include "common/cpu_placement.hpp"
#include "common/windows_text.hpp"

namespace zelvo {

std::vector<unsigned> usable_processors() {
    std::vector<unsigned> out;
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return out;
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu) {
        if (process & (DWORD_PTR{1} << cpu)) out.push_back(cpu);
    }
    return out;
}

Result<void> set_thread_priority(CpuPriority priority) {
    int level = THREAD_PRIORITY_NORMAL;
    switch (priority) {
        case CpuPriority::normal: return {};
        case CpuPriority::low: level = THREAD_PRIORITY_BELOW_NORMAL; break;
        case CpuPriority::idle: level = THREAD_PRIORITY_IDLE; break;
    }
    if (!::SetThreadPriority(::GetCurrentThread(), level)) return Error::msg(windows::error_text(::GetLastError()));
    return {};
}

Result<void> pin_thread(unsigned processor) {
    if (processor >= sizeof(DWORD_PTR) * 8) return Error::msg(windows::error_text(ERROR_INVALID_PARAMETER));
    if (!::SetThreadAffinityMask(::GetCurrentThread(), DWORD_PTR{1} << processor))
        return Error::msg(windows::error_text(::GetLastError()));
    return {};
}

}  // namespace zelvo
