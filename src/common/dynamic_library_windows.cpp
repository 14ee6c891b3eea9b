// DynamicLibrary on Windows: LoadLibraryExW, GetProcAddress, FreeLibrary.
//
// Error texts start with the failing call, as users of the Windows loader know
// them ("LoadLibraryExW failed"), followed by the system's message and code.
#include "common/dynamic_library.hpp"

#include <windows.h>

#include "common/windows_text.hpp"

namespace zelvo {
namespace {

Error loader_error(const char* call) {
    const DWORD code = ::GetLastError();
    if (code == 0) return Error::msg(std::string(call) + " failed, but system did not report the error");
    return Error::msg(std::string(call) + " failed: " + windows::error_text(code));
}

// Suppresses the system's critical-error dialog boxes (a missing drive, a
// broken file) for one load, and restores the thread's previous mode after it.
class QuietErrorMode {
public:
    QuietErrorMode() { ok_ = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_) != 0; }
    ~QuietErrorMode() {
        if (ok_) ::SetThreadErrorMode(previous_, nullptr);
    }
    QuietErrorMode(const QuietErrorMode&) = delete;
    QuietErrorMode& operator=(const QuietErrorMode&) = delete;

private:
    DWORD previous_ = 0;
    bool ok_ = false;
};

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::string& path) {
    const auto wide = windows::to_utf16(path);
    if (!wide) return Error::msg("LoadLibraryExW failed: the path is not valid UTF-8: " + path);
    // A library named by its path finds the DLLs it needs beside itself first;
    // a bare name ("OpenCL.dll") goes through the system's search order.
    const bool has_folder = path.find_first_of("\\/:") != std::string::npos;
    HMODULE handle = nullptr;
    {
        QuietErrorMode quiet;
        ::SetLastError(0);
        handle = ::LoadLibraryExW(wide->c_str(), nullptr, has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
        if (handle == nullptr) return loader_error("LoadLibraryExW");
    }
    return DynamicLibrary(reinterpret_cast<void*>(handle));
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return Error::msg(std::string("no library is open to look up ") + name);
    ::SetLastError(0);
    FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr) return loader_error("GetProcAddress");
    return reinterpret_cast<void*>(address);
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

}  // namespace zelvo
