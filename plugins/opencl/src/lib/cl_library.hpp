// The OpenCL library, opened at run time.
//
// The plug-in does not link the OpenCL loader: a computer without one must still
// load the plug-in and get a clear message. The library is looked up once per
// process: first every path of OPENCL_DYLIB_PATH (";"-separated), then the
// system's libOpenCL.so.1 (OpenCL.dll on Windows). Every entry point is resolved at that moment, so a
// library that lacks one is refused as a whole instead of failing mid-run.
//
// The process-wide table lives as long as the plug-in library: it is closed when
// the host unloads the plug-in, after the host has destroyed every worker,
// factory and plug-in object, so every OpenCL object is released before the
// library that made it goes.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dynamic_library.hpp"
#include "common/error.hpp"

namespace zelvo::opencl {

// Statuses of the run-time loading, next to the statuses of OpenCL itself.
inline constexpr cl_int kDlopenRuntimeLoadFailed = -2000;
inline constexpr cl_int kDlopenFunctionNotAvailable = -2001;

// The OpenCL status name ("CL_INVALID_VALUE", "DLOPEN_RUNTIME_LOAD_FAILED"), or
// "UNKNOWN_ERROR" for a code without a name.
std::string_view status_name(cl_int status) noexcept;

// clName(args...) entry points used by the plug-in, in one table.
#define ZELVO_CL_FUNCTIONS(X)            \
    X(clGetPlatformIDs)                  \
    X(clGetPlatformInfo)                 \
    X(clGetDeviceIDs)                    \
    X(clGetDeviceInfo)                   \
    X(clCreateContext)                   \
    X(clReleaseContext)                  \
    X(clCreateCommandQueueWithProperties) \
    X(clReleaseCommandQueue)             \
    X(clCreateBuffer)                    \
    X(clReleaseMemObject)                \
    X(clCreateProgramWithSource)         \
    X(clBuildProgram)                    \
    X(clGetProgramInfo)                  \
    X(clGetProgramBuildInfo)             \
    X(clReleaseProgram)                  \
    X(clCreateKernel)                    \
    X(clReleaseKernel)                   \
    X(clGetKernelInfo)                   \
    X(clSetKernelArg)                    \
    X(clEnqueueNDRangeKernel)            \
    X(clEnqueueWriteBuffer)              \
    X(clEnqueueReadBuffer)               \
    X(clEnqueueMapBuffer)                \
    X(clEnqueueUnmapMemObject)           \
    X(clWaitForEvents)                   \
    X(clReleaseEvent)

struct ClApi {
#define ZELVO_CL_MEMBER(name) decltype(&::name) name = nullptr;
    ZELVO_CL_FUNCTIONS(ZELVO_CL_MEMBER)
#undef ZELVO_CL_MEMBER
    std::string path;        // the candidate that was opened
    DynamicLibrary library;  // the entry points above are valid while it is open
};

// A failed load: the status (-2000 or -2001) and what went wrong, for the log.
struct LoadFailure {
    cl_int status = kDlopenRuntimeLoadFailed;
    std::string detail;
};

// The candidates in lookup order: the entries of `dylib_path` (the value of
// OPENCL_DYLIB_PATH, empty entries skipped), then the system library unless
// `with_system` is false.
std::vector<std::string> library_candidates(std::string_view dylib_path, bool with_system = true);

// Opens the first candidate that loads and has every entry point. The failure is
// -2001 when some candidate opened but lacked an entry point, else -2000.
// Each call opens anew; the plug-in itself uses `api()`.
struct LoadResult {
    const ClApi* api = nullptr;  // owned by the caller through `owned` below
    LoadFailure failure;
    std::unique_ptr<ClApi> owned;
};
LoadResult load_library(const std::vector<std::string>& candidates);

// The process-wide table, loaded on first use from OPENCL_DYLIB_PATH and the
// system library; a failure is remembered. Thread-safe.
const ClApi* api() noexcept;
const LoadFailure& api_failure() noexcept;  // meaningful when api() is null

}  // namespace zelvo::opencl
