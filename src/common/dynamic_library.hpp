// A shared library opened at run time: the plug-in host's plug-ins and the
// OpenCL plug-in's OpenCL library.
//
// The object owns the library and closes it when it goes, so whatever runs code
// of the library (objects it made, function pointers taken from it) has to go
// first; the owners of such objects state the order where they declare it.
//
// The platform calls live in one file per platform (dynamic_library_posix.cpp,
// dynamic_library_windows.cpp); this interface is the same everywhere.
#pragma once

#include <string>
#include <utility>

#include "common/error.hpp"

namespace zelvo {

class DynamicLibrary {
public:
    DynamicLibrary() = default;  // holds nothing
    ~DynamicLibrary() { close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the library at `path` (a file path, or a bare name the system's
    // search rules resolve) with every symbol bound at once. The error text is
    // the loader's own.
    static Result<DynamicLibrary> open(const std::string& path);

    // The address of an exported symbol; a missing symbol gives the loader's text.
    Result<void*> symbol(const char* name) const;

    // A function exported under `name`, as the function pointer type `Fn`.
    template <class Fn>
    Result<Fn> function(const char* name) const {
        auto address = symbol(name);
        if (!address.ok()) return std::move(address).error();
        return reinterpret_cast<Fn>(address.value());
    }

    bool is_open() const noexcept { return handle_ != nullptr; }

    // Closes the library now; nothing of it may be used afterwards.
    void close() noexcept;

private:
    explicit DynamicLibrary(void* handle) noexcept : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace zelvo
