/*
 * Turns OpenCL information calls, made through the ClApi table, into a value paired with a status.
 * The text queries share one helper that asks for the size and then fetches; each wrapper supplies
 * a lambda fixing the object and the key. Device listing follows the same two steps but counts
 * handles instead of bytes. A failed call leaves the value empty.
 */
#include "lib/cl_info.hpp"

#include <CL/cl_ext.h>

namespace zelvo::opencl {
namespace {

// OpenCL texts end in a NUL that belongs to the call, not to the text.
std::string trim_nul(std::vector<char> raw) {
    std::string text(raw.begin(), raw.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

template <class Query>
ClResult<std::string> text_query(Query query) {
    ClResult<std::string> out;
    std::size_t size = 0;
    // With no buffer the call reports only the byte count, terminator included: "GPU" gives 4, and
    // trimming brings the text back to 3 characters.
    out.status = query(0, nullptr, &size);
    if (!out.ok()) return out;
    std::vector<char> raw(size);
    out.status = query(size, raw.data(), nullptr);
    if (out.ok()) out.value = trim_nul(std::move(raw));
    return out;
}

}  // namespace

ClResult<std::string> platform_text(const ClApi& cl, cl_platform_id platform, cl_platform_info what) {
    return text_query([&](std::size_t size, void* data, std::size_t* size_ret) {
        return cl.clGetPlatformInfo(platform, what, size, data, size_ret);
    });
}

ClResult<std::string> device_text(const ClApi& cl, cl_device_id device, cl_device_info what) {
    return text_query([&](std::size_t size, void* data, std::size_t* size_ret) {
        return cl.clGetDeviceInfo(device, what, size, data, size_ret);
    });
}

ClResult<std::string> program_text(const ClApi& cl, cl_program program, cl_program_info what) {
    return text_query([&](std::size_t size, void* data, std::size_t* size_ret) {
        return cl.clGetProgramInfo(program, what, size, data, size_ret);
    });
}

ClResult<std::string> program_build_text(const ClApi& cl, cl_program program, cl_device_id device,
                                         cl_program_build_info what) {
    return text_query([&](std::size_t size, void* data, std::size_t* size_ret) {
        return cl.clGetProgramBuildInfo(program, device, what, size, data, size_ret);
    });
}

ClResult<std::vector<cl_device_id>> platform_devices(const ClApi& cl, cl_platform_id platform) {
    ClResult<std::vector<cl_device_id>> out;
    cl_uint count = 0;
    out.status = cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count);
    // OpenCL reports a platform without devices as an error; turning it into success lets callers
    // loop over nothing, while other failures keep their status.
    if (out.status == CL_DEVICE_NOT_FOUND || (out.ok() && count == 0)) {
        out.status = CL_SUCCESS;
        return out;
    }
    if (!out.ok()) return out;
    out.value.resize(count);
    out.status = cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, out.value.data(), nullptr);
    // The resize above filled the list with null handles, which must not reach a caller after a
    // failure.
    if (!out.ok()) out.value.clear();
    return out;
}

std::string device_display_name(const ClApi& cl, cl_device_id device) {
    // A device that does not know this vendor key answers with an error status, which moves on to
    // the standard name.
    if (auto board = device_text(cl, device, CL_DEVICE_BOARD_NAME_AMD); board.ok()) return board.value;
    if (auto name = device_text(cl, device, CL_DEVICE_NAME); name.ok()) return name.value;
    return "Unknown Device";
}

}  // namespace zelvo::opencl
