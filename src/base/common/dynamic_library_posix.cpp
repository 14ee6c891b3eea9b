// DynamicLibrary on POSIX systems: dlopen, dlsym, dlclose.
#include "common/dynamic_library.hpp"

#include <dlfcn.h>

namespace zelvo {
namespace {

// dlerror's text, which also clears it; the fallback when the loader kept none.
Error loader_error(const char* fallback) {
    const char* text = ::dlerror();
    return Error::msg(text != nullptr ? std::string(text) : std::string(fallback));
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::string& path) {
    ::dlerror();  // a stale text must not be taken for this call's
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return loader_error("dlopen failed, but system did not report the error");
    return DynamicLibrary(handle);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return Error::msg(std::string("no library is open to look up ") + name);
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    // A symbol whose value is null is of no use to any caller here.
    if (address == nullptr) return loader_error("dlsym failed, but system did not report the error");
    return address;
}

void DynamicLibrary::close() noexcept {
    if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace zelvo
