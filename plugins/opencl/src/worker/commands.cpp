/*
 * Wraps the OpenCL calls of a worker so that the handles they return are owned before their status
 * is looked at. Buffer creation reports failure as a Result, while writes and kernel runs throw
 * through check. Both end in finish, which waits for the event and releases it, except write_kept,
 * which hands its event to the caller.
 */
#include "worker/commands.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace zelvo::opencl {

Error status_error(cl_int status) { return Error::msg(std::string(status_name(status))); }

void check(std::string_view what, cl_int status) {
    if (status != CL_SUCCESS) throw std::runtime_error(fmt::format("{} failed: {}", what, status_name(status)));
}

Error allocation_failed(cl_int status) {
    return Error::msg(fmt::format("Buffer allocation failed: {}", status_name(status)));
}

Result<ClBuffer> create_buffer(const ClApi& cl, cl_context context, cl_mem_flags flags, std::size_t size) {
    cl_int status = CL_SUCCESS;
    ClBuffer buffer(cl, cl.clCreateBuffer(context, flags, size, nullptr, &status));
    if (status != CL_SUCCESS) return allocation_failed(status);
    return buffer;
}

cl_int finish(const ClApi& cl, ClEvent event) {
    const cl_int status = cl.clWaitForEvents(1, event.address());
    // The event was taken by value, so it is released even when the wait failed; the wait's status
    // then takes precedence.
    const cl_int released = event.reset();
    return status != CL_SUCCESS ? status : released;
}

ClEvent write_kept(const ClApi& cl, cl_command_queue queue, cl_mem buffer, const void* data, std::size_t size) {
    cl_event event = nullptr;
    const cl_int status = cl.clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, size, data, 0, nullptr, &event);
    // Owned before the check, so an event returned beside a failure is released when check throws.
    ClEvent written(cl, event);
    check("clEnqueueWriteBuffer", status);
    return written;
}

void write_blocking(const ClApi& cl, cl_command_queue queue, cl_mem buffer, const void* data, std::size_t size) {
    check("clWaitForEvents", finish(cl, write_kept(cl, queue, buffer, data, size)));
}

void run_kernel(const ClApi& cl, cl_command_queue queue, cl_kernel kernel, std::size_t global, const std::size_t* local,
                const cl_event* wait) {
    cl_event event = nullptr;
    // The wait count must agree with the pointer: OpenCL rejects a null list with a nonzero count,
    // and the reverse.
    const cl_int status =
        cl.clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, local, wait ? 1 : 0, wait, &event);
    ClEvent launched(cl, event);
    check("clEnqueueNDRangeKernel", status);
    check("clWaitForEvents", finish(cl, std::move(launched)));
}

}  // namespace zelvo::opencl
