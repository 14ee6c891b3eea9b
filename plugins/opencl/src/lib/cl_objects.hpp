// Owning handles of OpenCL objects, released through the run-time table.
//
// Each handle keeps the table it was made with and releases its object once,
// when it goes or is reset. The table outlives every handle (see
// cl_library.hpp); the order among the objects of one owner is stated by that
// owner.
#pragma once

#include <utility>

#include "lib/cl_library.hpp"

namespace zelvo::opencl {

template <class Handle, auto Release>
class ClObject {
public:
    ClObject() = default;
    // Takes over one reference to `handle` (null holds nothing).
    ClObject(const ClApi& cl, Handle handle) noexcept : cl_(&cl), handle_(handle) {}
    ~ClObject() { reset(); }
    ClObject(ClObject&& other) noexcept : cl_(other.cl_), handle_(std::exchange(other.handle_, nullptr)) {}
    ClObject& operator=(ClObject&& other) noexcept {
        if (this != &other) {
            reset();
            cl_ = other.cl_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ClObject(const ClObject&) = delete;
    ClObject& operator=(const ClObject&) = delete;

    Handle get() const noexcept { return handle_; }
    // The handle's address, for calls that take an array of handles or a kernel
    // argument's bytes.
    const Handle* address() const noexcept { return &handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // Releases the object now; the release's status, or CL_SUCCESS when there was
    // nothing to release. The destructor has no use for the status.
    cl_int reset() noexcept {
        if (handle_ == nullptr) return CL_SUCCESS;
        return (cl_->*Release)(std::exchange(handle_, nullptr));
    }

private:
    const ClApi* cl_ = nullptr;
    Handle handle_ = nullptr;
};

using ClContext = ClObject<cl_context, &ClApi::clReleaseContext>;
using ClQueue = ClObject<cl_command_queue, &ClApi::clReleaseCommandQueue>;
using ClProgram = ClObject<cl_program, &ClApi::clReleaseProgram>;
using ClKernel = ClObject<cl_kernel, &ClApi::clReleaseKernel>;
using ClBuffer = ClObject<cl_mem, &ClApi::clReleaseMemObject>;
using ClEvent = ClObject<cl_event, &ClApi::clReleaseEvent>;

}  // namespace zelvo::opencl
