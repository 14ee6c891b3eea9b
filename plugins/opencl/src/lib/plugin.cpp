/*
 * Turns the parsed command line into a list of chosen OpenCL devices and gives the host one
 * factory for each. apply_options reads and checks the values, then queries the platforms, picks
 * one, lists its devices and stores the factories. worker_factories hands out copies of that list,
 * so it is empty until apply_options has succeeded with the plug-in enabled. Each copy carries
 * what create_worker needs to build the worker for its device.
 */
#include "lib/plugin.hpp"

#include <CL/cl_ext.h>
#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "cli/opencl_options.hpp"
#include "lib/cl_info.hpp"
#include "logging/log.hpp"
#include "worker/worker.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::opencl {
namespace {

spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl); }

plugin::PluginErrorPtr error(std::string message) {
    return std::make_unique<plugin::MessageError>(std::move(message));
}

// Lets a platform whose text cannot be read stay in the listing, shown as "Unk".
std::string text_or_unk(const ClResult<std::string>& text) { return text.ok() ? text.value : std::string("Unk"); }

}  // namespace

plugin::TypeIdentity OpenClFactory::type_identity() const { return {0x7a656c766f6f7063, 0x6c2d666163746f72}; }

// Uses the process-wide table, not the plug-in's library_; when that table is null, the first
// factory reads "#0 Unknown Device".
std::string OpenClFactory::label() const {
    const ClApi* cl = api();
    return fmt::format("#{} {}", index, cl != nullptr ? device_display_name(*cl, device) : std::string("Unknown Device"));
}

// Turns the error result of OpenClWorker::create into an exception, because this interface can
// return only a worker.
std::unique_ptr<plugin::DeviceWorker> OpenClFactory::create_worker() {
    auto worker = OpenClWorker::create({device, workload, workload_absolute, experimental_amd, nonce_gen});
    if (!worker.ok()) throw std::runtime_error(worker.error().display());
    return std::move(worker).value();
}

plugin::TypeIdentity OpenClPlugin::type_identity() const { return {0x7a656c766f6f7063, 0x6c2d706c7567696e}; }

std::vector<std::unique_ptr<plugin::WorkerFactory>> OpenClPlugin::worker_factories() const {
    std::vector<std::unique_ptr<plugin::WorkerFactory>> out;
    out.reserve(factories_.size());
    // The host gets copies, so a later apply_options does not change factories it already holds.
    for (const auto& factory : factories_) out.push_back(std::make_unique<OpenClFactory>(factory));
    return out;
}

// Returns the number of factories, or the first error met. The new list replaces factories_ only
// at the very end, so an error on the way keeps the earlier list.
plugin::ApplyResult OpenClPlugin::apply_options(const ParsedOptions& options) {
    namespace vc = zelvo::value_check;

    // 1-3: values.
    std::optional<std::uint16_t> platform_index;
    // An absent option stays empty instead of becoming 0, because naming platform 0 also enables
    // the plug-in further down.
    if (auto text = options.value_of(cli::kPlatform)) {
        auto parsed = vc::parse_u16(*text);
        if (!parsed) return error(fmt::format("Invalid value for opencl-platform: {}", parsed.reason));
        platform_index = *parsed.value;
    }
    // The outer optional separates "no list given", which takes every device of the platform, from
    // a list of indices.
    std::optional<std::vector<std::uint16_t>> device_indices;
    if (auto texts = options.values_of(cli::kDevice)) {
        device_indices.emplace();
        for (const auto& text : *texts) {
            auto parsed = vc::parse_u16(text);
            if (!parsed) return error(fmt::format("Invalid value for opencl-device: {}", parsed.reason));
            device_indices->push_back(*parsed.value);
        }
    }
    std::optional<std::vector<float>> workloads;
    if (auto texts = options.values_of(cli::kWorkload)) {
        workloads.emplace();
        for (const auto& text : *texts) {
            auto parsed = vc::parse_f32(text);
            if (!parsed) return error(fmt::format("Invalid value for opencl-workload: {}", parsed.reason));
            workloads->push_back(*parsed.value);
        }
    }

    // 4-5: flags and the nonce generation.
    const bool workload_absolute = options.is_present(cli::kWorkloadAbsolute);
    const bool enable = options.is_present(cli::kEnable);
    const bool amd_disable = options.is_present(cli::kAmdDisable);
    const bool experimental_amd = options.is_present(cli::kExperimentalAmd);
    const auto nonce_text = options.value_of(cli::kNonceGen);
    // Checked even when the plug-in ends up disabled: the option must have a value by this point,
    // from the user or from a default.
    if (!nonce_text) return error("The following required argument was not provided: opencl-nonce-gen");
    const auto nonce_gen = nonce_gen_from_text(*nonce_text);
    if (!nonce_gen) return error(fmt::format("Invalid value for opencl-nonce-gen: {}", vc::kUnknownString));

    // 6: decided before the platform query, so that it stands if the query fails.
    enabled_ = enable;

    // 7: platforms.
    const ClApi* table = library_();
    // With the default source, this call is what loads the OpenCL library if nothing has used the
    // table yet.
    if (table == nullptr) return error(kNoLibraryMessage);
    const ClApi& cl = *table;
    cl_uint count = 0;
    // The first call asks only for the count; the second fills a vector of that size.
    cl_int status = cl.clGetPlatformIDs(0, nullptr, &count);
    // "No platform" can arrive in two forms, as a status of its own or as success with a count of
    // zero. Both give the same message to the user.
    if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && count == 0)) return error(kNoPlatformMessage);
    if (status != CL_SUCCESS) return error(std::string(status_name(status)));
    std::vector<cl_platform_id> platforms(count);
    status = cl.clGetPlatformIDs(count, platforms.data(), &count);
    if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && count == 0)) return error(kNoPlatformMessage);
    if (status != CL_SUCCESS) return error(std::string(status_name(status)));
    // If fewer platforms answered the second time, this drops the unfilled tail.
    platforms.resize(count);

    // 8-10: listing, and the AMD platforms.
    log().info("OpenCL Found Platforms:");
    log().info("=======================");
    // These two run parallel to `platforms`, one entry for each, so `chosen` indexes all three.
    std::vector<ClResult<std::string>> vendors, names;
    std::vector<cl_platform_id> amd_platforms;
    for (cl_platform_id platform : platforms) {
        auto vendor = platform_text(cl, platform, CL_PLATFORM_VENDOR);
        auto name = platform_text(cl, platform, CL_PLATFORM_NAME);
        cl_uint devices = 0;
        // A failed count, which includes a platform without devices, is taken as zero, so one bad
        // platform does not stop the listing.
        if (cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS) devices = 0;
        log().info("{}: {} ({} devices available)", text_or_unk(vendor), text_or_unk(name), devices);
        // The vendor text must match exactly, and a platform without devices does not count, so
        // automatic selection never lands on an empty one.
        if (vendor.ok() && vendor.value == "Advanced Micro Devices, Inc." && devices > 0) amd_platforms.push_back(platform);
        vendors.push_back(std::move(vendor));
        names.push_back(std::move(name));
    }

    // 11: the platform.
    std::size_t chosen = 0;
    // A platform named by the user wins over the automatic AMD choice. With neither, `chosen`
    // stays 0, which matters only if the enable flag was given.
    if (platform_index) {
        enabled_ = true;
        // With two platforms, 0 and 1 pass and 2 is refused.
        if (*platform_index >= platforms.size())
            return error(fmt::format("OpenCL platform {} does not exist: {} platform{} found (counted from 0)",
                                     *platform_index, platforms.size(), platforms.size() == 1 ? "" : "s"));
        chosen = *platform_index;
    } else if (!amd_disable && !amd_platforms.empty()) {
        enabled_ = true;
        // Only the handle was kept, so its position is found again by comparing; the first AMD
        // platform in listing order is taken.
        for (std::size_t i = 0; i < platforms.size(); ++i) {
            if (platforms[i] == amd_platforms.front()) {
                chosen = i;
                break;
            }
        }
    }

    // 12
    if (!enabled_) return factories_.size();

    // 13-15: the devices.
    log().info("Chose to mine on {}: {}.", text_or_unk(vendors[chosen]), text_or_unk(names[chosen]));
    auto devices = platform_devices(cl, platforms[chosen]);
    if (!devices.ok())
        return error(fmt::format("cannot list the devices of OpenCL platform {}: {}", chosen, status_name(devices.status)));
    // The order and repeats of the user's list are kept: indices 1,0,1 give three entries, and the
    // first two are devices 1 and 0.
    std::vector<cl_device_id> picked;
    if (device_indices) {
        for (std::uint16_t index : *device_indices) {
            if (index >= devices.value.size())
                return error(fmt::format("OpenCL device {} does not exist on platform {}: {} device{} found (counted "
                                         "from 0)",
                                         index, chosen, devices.value.size(), devices.value.size() == 1 ? "" : "s"));
            picked.push_back(devices.value[index]);
        }
    } else {
        picked = devices.value;
    }

    // 16-17: one factory per chosen device.
    std::vector<OpenClFactory> factories;
    for (std::size_t i = 0; i < picked.size(); ++i) {
        OpenClFactory factory;
        factory.platform = platforms[chosen];
        factory.index = i;
        factory.device = picked[i];
        // Workloads go by position among the chosen devices, not by device number on the platform.
        // The last value covers the rest: 64,128 with three devices gives 64, 128 and 128. Without
        // the option each device gets 512.
        factory.workload = !workloads ? 512.0f : (i < workloads->size() ? (*workloads)[i] : workloads->back());
        factory.workload_absolute = workload_absolute;
        factory.experimental_amd = experimental_amd;
        factory.nonce_gen = *nonce_gen;
        factories.push_back(factory);
    }
    factories_ = std::move(factories);
    return factories_.size();
}

}  // namespace zelvo::opencl
