// Calls a worker makes on its context and queue: buffer creation, blocking
// writes, kernel runs waited for, and the failure of a call that has no error
// result.
//
// A failure inside an operation without an error result ends the worker thread:
// it throws std::runtime_error("<call> failed: <status name>").
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"

namespace zelvo::opencl {

// A failure whose text is the status name alone.
Error status_error(cl_int status);

// Throws when `status` is not CL_SUCCESS; `what` names the call.
void check(std::string_view what, cl_int status);

// A buffer of `size` bytes with no host pointer, or "Buffer allocation failed: <status>".
Result<ClBuffer> create_buffer(const ClApi& cl, cl_context context, cl_mem_flags flags, std::size_t size);
// The failure text of a buffer that cannot be made.
Error allocation_failed(cl_int status);

// Waits for the event and releases it: the wait's status, else the release's.
cl_int finish(const ClApi& cl, ClEvent event);

// Writes `size` bytes to the start of `buffer`, blocking, and returns the write's
// event (the next launch waits on it). Throws on failure.
ClEvent write_kept(const ClApi& cl, cl_command_queue queue, cl_mem buffer, const void* data, std::size_t size);

// The same, waiting for the event and releasing it.
void write_blocking(const ClApi& cl, cl_command_queue queue, cl_mem buffer, const void* data, std::size_t size);

// Runs `kernel` over `global` work items in one dimension, in groups of `*local`
// (null: the runtime's choice), after `wait` (null: nothing), and waits for it.
// Throws on failure.
void run_kernel(const ClApi& cl, cl_command_queue queue, cl_kernel kernel, std::size_t global,
                const std::size_t* local = nullptr, const cl_event* wait = nullptr);

}  // namespace zelvo::opencl
