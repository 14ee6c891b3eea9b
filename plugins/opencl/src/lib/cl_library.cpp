/*
 * Finds an OpenCL library at run time and binds its entry points into a ClApi table. The first
 * call of api() or api_failure() triggers the search: the environment's paths are split into
 * candidates, tried in order, and the first library with every required function wins. The
 * outcome, good or bad, is kept in one static object that both accessors read. status_name stands
 * apart and turns status codes, including the loader's own two, into text for messages.
 */
#include "cl_library.hpp"

#include <cstdlib>

#include "logging/log.hpp"

namespace zelvo::opencl {

// The views refer to string literals, so callers need not copy them. An unlisted status loses its
// number here; a message that needs it must print the number as well.
std::string_view status_name(cl_int status) noexcept {
    switch (status) {
// The # operator takes its argument unexpanded, so NAME(CL_INVALID_VALUE) returns that name
// although the case label becomes -30. A status listed twice would not compile.
#define NAME(code) \
    case code:     \
        return #code;
        NAME(CL_SUCCESS)
        NAME(CL_DEVICE_NOT_FOUND)
        NAME(CL_DEVICE_NOT_AVAILABLE)
        NAME(CL_COMPILER_NOT_AVAILABLE)
        NAME(CL_MEM_OBJECT_ALLOCATION_FAILURE)
        NAME(CL_OUT_OF_RESOURCES)
        NAME(CL_OUT_OF_HOST_MEMORY)
        NAME(CL_PROFILING_INFO_NOT_AVAILABLE)
        NAME(CL_MEM_COPY_OVERLAP)
        NAME(CL_IMAGE_FORMAT_MISMATCH)
        NAME(CL_IMAGE_FORMAT_NOT_SUPPORTED)
        NAME(CL_BUILD_PROGRAM_FAILURE)
        NAME(CL_MAP_FAILURE)
        NAME(CL_MISALIGNED_SUB_BUFFER_OFFSET)
        NAME(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
        NAME(CL_COMPILE_PROGRAM_FAILURE)
        NAME(CL_LINKER_NOT_AVAILABLE)
        NAME(CL_LINK_PROGRAM_FAILURE)
        NAME(CL_DEVICE_PARTITION_FAILED)
        NAME(CL_KERNEL_ARG_INFO_NOT_AVAILABLE)
        NAME(CL_INVALID_VALUE)
        NAME(CL_INVALID_DEVICE_TYPE)
        NAME(CL_INVALID_PLATFORM)
        NAME(CL_INVALID_DEVICE)
        NAME(CL_INVALID_CONTEXT)
        NAME(CL_INVALID_QUEUE_PROPERTIES)
        NAME(CL_INVALID_COMMAND_QUEUE)
        NAME(CL_INVALID_HOST_PTR)
        NAME(CL_INVALID_MEM_OBJECT)
        NAME(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
        NAME(CL_INVALID_IMAGE_SIZE)
        NAME(CL_INVALID_SAMPLER)
        NAME(CL_INVALID_BINARY)
        NAME(CL_INVALID_BUILD_OPTIONS)
        NAME(CL_INVALID_PROGRAM)
        NAME(CL_INVALID_PROGRAM_EXECUTABLE)
        NAME(CL_INVALID_KERNEL_NAME)
        NAME(CL_INVALID_KERNEL_DEFINITION)
        NAME(CL_INVALID_KERNEL)
        NAME(CL_INVALID_ARG_INDEX)
        NAME(CL_INVALID_ARG_VALUE)
        NAME(CL_INVALID_ARG_SIZE)
        NAME(CL_INVALID_KERNEL_ARGS)
        NAME(CL_INVALID_WORK_DIMENSION)
        NAME(CL_INVALID_WORK_GROUP_SIZE)
        NAME(CL_INVALID_WORK_ITEM_SIZE)
        NAME(CL_INVALID_GLOBAL_OFFSET)
        NAME(CL_INVALID_EVENT_WAIT_LIST)
        NAME(CL_INVALID_EVENT)
        NAME(CL_INVALID_OPERATION)
        NAME(CL_INVALID_GL_OBJECT)
        NAME(CL_INVALID_BUFFER_SIZE)
        NAME(CL_INVALID_MIP_LEVEL)
        NAME(CL_INVALID_GLOBAL_WORK_SIZE)
        NAME(CL_INVALID_PROPERTY)
        NAME(CL_INVALID_IMAGE_DESCRIPTOR)
        NAME(CL_INVALID_COMPILER_OPTIONS)
        NAME(CL_INVALID_LINKER_OPTIONS)
        NAME(CL_INVALID_DEVICE_PARTITION_COUNT)
        NAME(CL_INVALID_PIPE_SIZE)
        NAME(CL_INVALID_DEVICE_QUEUE)
        NAME(CL_INVALID_SPEC_ID)
        NAME(CL_MAX_SIZE_RESTRICTION_EXCEEDED)
#undef NAME
        // Extension statuses, by the names their headers give them.
        case -1000: return "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR";
        case -1001: return "CL_PLATFORM_NOT_FOUND_KHR";
        case -1002: return "CL_INVALID_D3D10_DEVICE_KHR";
        case -1003: return "CL_INVALID_D3D10_RESOURCE_KHR";
        case -1004: return "CL_D3D10_RESOURCE_ALREADY_ACQUIRED_KHR";
        case -1005: return "CL_D3D10_RESOURCE_NOT_ACQUIRED_KHR";
        case -1006: return "CL_INVALID_D3D11_DEVICE_KHR";
        case -1007: return "CL_INVALID_D3D11_RESOURCE_KHR";
        case -1008: return "CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR";
        case -1009: return "CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR";
        case -1010: return "CL_INVALID_DX9_MEDIA_ADAPTER_KHR";
        case -1011: return "CL_INVALID_DX9_MEDIA_SURFACE_KHR";
        case -1012: return "CL_DX9_MEDIA_SURFACE_ALREADY_ACQUIRED_KHR";
        case -1013: return "CL_DX9_MEDIA_SURFACE_NOT_ACQUIRED_KHR";
        // The numbers are not contiguous: a status in a gap, such as -1020, ends in the default
        // branch.
        case -1057: return "CL_DEVICE_PARTITION_FAILED_EXT";
        case -1058: return "CL_INVALID_PARTITION_COUNT_EXT";
        case -1059: return "CL_INVALID_PARTITION_NAME_EXT";
        case -1092: return "CL_EGL_RESOURCE_NOT_ACQUIRED_KHR";
        case -1093: return "CL_INVALID_EGL_OBJECT_KHR";
        case -1094: return "CL_INVALID_ACCELERATOR_INTEL";
        case -1095: return "CL_INVALID_ACCELERATOR_TYPE_INTEL";
        case -1096: return "CL_INVALID_ACCELERATOR_DESCRIPTOR_INTEL";
        case -1097: return "CL_ACCELERATOR_TYPE_NOT_SUPPORTED_INTEL";
        case -1098: return "CL_INVALID_VA_API_MEDIA_ADAPTER_INTEL";
        case -1099: return "CL_INVALID_VA_API_MEDIA_SURFACE_INTEL";
        case -1100: return "CL_VA_API_MEDIA_SURFACE_ALREADY_ACQUIRED_INTEL";
        case -1101: return "CL_VA_API_MEDIA_SURFACE_NOT_ACQUIRED_INTEL";
        case -1121: return "CL_CONTEXT_TERMINATED_KHR";
        case -1138: return "CL_INVALID_COMMAND_BUFFER_KHR";
        case -1139: return "CL_INVALID_SYNC_POINT_WAIT_LIST_KHR";
        case -1140: return "CL_INCOMPATIBLE_COMMAND_QUEUE_KHR";
        case -1141: return "CL_INVALID_MUTABLE_COMMAND_KHR";
        case -1142: return "CL_INVALID_SEMAPHORE_KHR";
        // These two come from load_library, not from OpenCL. They share the switch, so their
        // values must differ from every status above.
        case kDlopenRuntimeLoadFailed: return "DLOPEN_RUNTIME_LOAD_FAILED";
        case kDlopenFunctionNotAvailable: return "DLOPEN_FUNCTION_NOT_AVAILABLE";
        default: return "UNKNOWN_ERROR";
    }
}

// List order is search order, so explicit paths come before the system library. "a.so;;b.so" gives
// a.so and b.so, as empty entries are dropped; an empty path without the system library gives an
// empty list.
std::vector<std::string> library_candidates(std::string_view dylib_path, bool with_system) {
    std::vector<std::string> out;
    while (!dylib_path.empty()) {
        const auto cut = dylib_path.find(';');
        const auto entry = dylib_path.substr(0, cut);
        if (!entry.empty()) out.emplace_back(entry);
        // Without this exit the last entry would repeat forever: npos + 1 wraps to 0, so
        // remove_prefix would remove nothing.
        if (cut == std::string_view::npos) break;
        dylib_path.remove_prefix(cut + 1);
    }
    if (with_system) out.emplace_back(ZELVO_OPENCL_SYSTEM_LIBRARY);
    return out;
}

// Returns at the first complete library, leaving later candidates unopened. When none qualifies,
// the owned table stays unset and the failure holds a status with a text for the user.
LoadResult load_library(const std::vector<std::string>& candidates) {
    auto& log = zelvo::log::get(zelvo::log::targets::opencl);
    LoadResult result;
    std::string unopened;  // candidates that did not open
    std::string lacking;   // candidates that opened without every entry point
    for (const auto& path : candidates) {
        auto opened = DynamicLibrary::open(path);
        if (!opened.ok()) {
            log.debug("cannot open {}: {}", path, opened.error().display());
            unopened += (unopened.empty() ? "" : ", ") + path;
            continue;
        }
        auto table = std::make_unique<ClApi>();
        // The handle moves into the table before any lookup, so the function pointers and the
        // library they point into live and die together.
        table->library = std::move(opened).value();
        table->path = path;
        const char* missing = nullptr;
// Expanded once per function in ZELVO_CL_FUNCTIONS; the field's own type gives the pointer type to
// look up. After the first miss the remaining lookups are skipped, so the name reported is the
// first one missing in list order.
#define ZELVO_CL_RESOLVE(name)                                                  \
    if (missing == nullptr) {                                                   \
        auto entry = table->library.function<decltype(table->name)>(#name);     \
        if (entry.ok()) table->name = entry.value();                            \
        else missing = #name;                                                   \
    }
        ZELVO_CL_FUNCTIONS(ZELVO_CL_RESOLVE)
#undef ZELVO_CL_RESOLVE
        if (missing != nullptr) {
            // Not an OpenCL library, or too old: the next candidate may serve.
            // Dropping the table closes the library.
            log.debug("{} has no {}", path, missing);
            lacking += (lacking.empty() ? "" : ", ") + path + " has no " + missing;
            continue;
        }
        log.debug("OpenCL library {}", path);
        result.owned = std::move(table);
        // The table is on the heap, so this pointer stays valid when the result is moved, as long
        // as the owner lives.
        result.api = result.owned.get();
        return result;
    }
    // An incomplete library outranks paths that did not open. If a.so fails to open and b.so lacks
    // a function, the detail names only b.so; a.so appears just in the debug log.
    if (!lacking.empty()) {
        result.failure = {kDlopenFunctionNotAvailable, lacking};
    } else {
        // With no candidates at all the text reads "could not open anything".
        result.failure = {kDlopenRuntimeLoadFailed, "could not open " + (unopened.empty() ? std::string("anything") : unopened)};
    }
    log.debug("{}: {}", status_name(result.failure.status), result.failure.detail);
    return result;
}

namespace {

struct ProcessLibrary {
    LoadResult loaded;
    ProcessLibrary() {
        // getenv returns null for an unset variable, and a string_view must not be built from
        // null, hence the empty text below.
        const char* env = std::getenv("OPENCL_DYLIB_PATH");
        loaded = load_library(library_candidates(env != nullptr ? env : ""));
    }
};

const ProcessLibrary& process_library() {
    // A failed search is kept too: later calls do not retry, and changing the environment variable
    // after the first call has no effect.
    static const ProcessLibrary library;  // initialised once, thread-safe
    return library;
}

}  // namespace

const ClApi* api() noexcept { return process_library().loaded.api; }
// Works without a prior api() call, since it runs the same first-use search. Its content is
// meaningful only after a failed search, because load_library fills it in on that path alone.
const LoadFailure& api_failure() noexcept { return process_library().loaded.failure; }

}  // namespace zelvo::opencl
