/*
 * Turns the parsed options into a list of chosen devices, from which workers are built later.
 * apply_options drives the steps in order: read the options, get the table, list the platforms,
 * choose one, pick its devices, make the factories. A step that can fail returns a variant of its
 * value or an error, and the first error ends the call. The result stays in factories_, which
 * worker_factories copies out; each copy then builds a worker from its own fields alone.
 */
#include "lib/plugin.hpp"

#include <CL/cl_ext.h>
#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "cli/opencl_options.hpp"
#include "lib/cl_info.hpp"
#include "logging/log.hpp"
#include "worker/worker.hpp"
#include "zelvo/value_check.hpp"

namespace zelvo::opencl {
namespace {

// Shares its name with the namespace zelvo::log. Lookup of a name before `::` ignores functions,
// so `log::forward_to` further down still finds the namespace.
spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl); }

plugin::PluginErrorPtr error(std::string message) {
    return std::make_unique<plugin::MessageError>(std::move(message));
}

// A failed text query must not stop the platform listing, so the log shows "Unk" in its place.
std::string text_or_unk(const ClResult<std::string>& text) { return text.ok() ? text.value : std::string("Unk"); }

// What the options ask for: the indices, workloads, flags and nonce generation.
struct Choices {
    // Empty when no index was given; choose_platform then decides by vendor.
    std::optional<std::uint16_t> platform_index;
    // Empty means every device of the platform, see pick_devices.
    std::optional<std::vector<std::uint16_t>> device_indices;
    // Empty means launches sized by time; otherwise one value per chosen device, the last one
    // serving the devices beyond the list.
    std::optional<std::vector<float>> workloads;
    bool workload_absolute = false;
    bool enable = false;
    bool amd_disable = false;
    bool experimental_amd = false;
    NonceGenMode nonce_gen = NonceGenMode::lean;
};

// Every value of option `id` as read by `parse`, or the error naming `name`.
template <class T>
std::variant<std::optional<std::vector<T>>, plugin::PluginErrorPtr> parse_all(
    const ParsedOptions& options, const char* id, const char* name,
    value_check::Checked<T> (*parse)(std::string_view)) {
    auto texts = options.values_of(id);
    // An option that was not given yields an empty optional, which callers treat differently from
    // a list of values.
    if (!texts) return std::optional<std::vector<T>>{};
    std::vector<T> values;
    for (const auto& text : *texts) {
        auto parsed = parse(text);
        // The first text that does not parse ends the reading, and the values before it are
        // dropped with it.
        if (!parsed) return error(fmt::format("Invalid value for {}: {}", name, parsed.reason));
        values.push_back(*parsed.value);
    }
    return std::optional<std::vector<T>>(std::move(values));
}

// Reads in a fixed order, so of several bad options only the first is reported: platform, devices,
// workloads, then nonce generation.
std::variant<Choices, plugin::PluginErrorPtr> read_choices(const ParsedOptions& options) {
    namespace vc = zelvo::value_check;
    Choices c;
    if (auto text = options.value_of(cli::kPlatform)) {
        auto parsed = vc::parse_u16(*text);
        if (!parsed) return error(fmt::format("Invalid value for opencl-platform: {}", parsed.reason));
        c.platform_index = *parsed.value;
    }
    auto devices = parse_all(options, cli::kDevice, "opencl-device", vc::parse_u16);
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&devices)) return std::move(*failed);
    c.device_indices = std::move(std::get<0>(devices));
    auto workloads = parse_all(options, cli::kWorkload, "opencl-workload", vc::parse_f32);
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&workloads)) return std::move(*failed);
    c.workloads = std::move(std::get<0>(workloads));

    c.workload_absolute = options.is_present(cli::kWorkloadAbsolute);
    c.enable = options.is_present(cli::kEnable);
    c.amd_disable = options.is_present(cli::kAmdDisable);
    c.experimental_amd = options.is_present(cli::kExperimentalAmd);
    const auto nonce_text = options.value_of(cli::kNonceGen);
    // A missing value is an error here; the `lean` default in Choices does not stand in for it.
    if (!nonce_text) return error("The following required argument was not provided: opencl-nonce-gen");
    const auto nonce_gen = nonce_gen_from_text(*nonce_text);
    if (!nonce_gen) return error(fmt::format("Invalid value for opencl-nonce-gen: {}", vc::kUnknownString));
    c.nonce_gen = *nonce_gen;
    return c;
}

// The platform handles, or why there are none.
std::variant<std::vector<cl_platform_id>, plugin::PluginErrorPtr> platform_ids(const ClApi& cl) {
    cl_uint count = 0;
    cl_int status = cl.clGetPlatformIDs(0, nullptr, &count);
    // An ICD loader reports the lack of platforms as CL_PLATFORM_NOT_FOUND_KHR, where another
    // implementation may succeed with a count of zero. Both lead to the same message, and an empty
    // list never reaches choose_platform.
    if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && count == 0)) return error(kNoPlatformMessage);
    if (status != CL_SUCCESS) return error(std::string(status_name(status)));
    std::vector<cl_platform_id> platforms(count);
    // The first call asked only for the count that sizes the array. This one fills it and writes
    // the count again, so the same outcomes are tested a second time.
    status = cl.clGetPlatformIDs(count, platforms.data(), &count);
    if (status == CL_PLATFORM_NOT_FOUND_KHR || (status == CL_SUCCESS && count == 0)) return error(kNoPlatformMessage);
    if (status != CL_SUCCESS) return error(std::string(status_name(status)));
    platforms.resize(count);
    return platforms;
}

// Vendor and name keep their query status, so that a failed vendor query cannot pass for a match.
struct ListedPlatform {
    cl_platform_id id = nullptr;
    ClResult<std::string> vendor;
    ClResult<std::string> name;
    bool amd = false;  // the AMD vendor, with at least one device
};

// Logs every platform with its device count.
std::vector<ListedPlatform> list_platforms(const ClApi& cl, const std::vector<cl_platform_id>& platforms) {
    log().info("OpenCL Found Platforms:");
    log().info("=======================");
    std::vector<ListedPlatform> listed;
    for (cl_platform_id platform : platforms) {
        ListedPlatform entry{platform, platform_text(cl, platform, CL_PLATFORM_VENDOR),
                             platform_text(cl, platform, CL_PLATFORM_NAME)};
        cl_uint devices = 0;
        // A platform without devices answers CL_DEVICE_NOT_FOUND rather than a zero count. This
        // and other failures count as no devices, and the listing goes on.
        if (cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices) != CL_SUCCESS) devices = 0;
        log().info("{}: {} ({} devices available)", text_or_unk(entry.vendor), text_or_unk(entry.name), devices);
        // The vendor text must match exactly. Requiring a device keeps an AMD platform with
        // nothing to mine on from being chosen by default.
        entry.amd = entry.vendor.ok() && entry.vendor.value == "Advanced Micro Devices, Inc." && devices > 0;
        // Platforms without devices are kept too, so a position in this list is the platform index
        // a user gives.
        listed.push_back(std::move(entry));
    }
    return listed;
}

// The platform to mine on, and whether that enables the plug-in: the one asked
// for, else the first AMD platform unless that is switched off, else the first
// (which mines only with --opencl-enable).
struct PlatformChoice {
    std::size_t index = 0;
    bool enables = false;
};

// With a non-AMD platform at 0 and an AMD one with a device at 1, no index gives {1, true}.
// Switching AMD off gives {0, false}, and asking for index 0 gives {0, true}.
std::variant<PlatformChoice, plugin::PluginErrorPtr> choose_platform(const Choices& c,
                                                                     const std::vector<ListedPlatform>& listed) {
    if (c.platform_index) {
        // Indices count from 0, so with two platforms 0 and 1 pass and 2 is refused.
        if (*c.platform_index >= listed.size())
            return error(fmt::format("OpenCL platform {} does not exist: {} platform{} found (counted from 0)",
                                     *c.platform_index, listed.size(), listed.size() == 1 ? "" : "s"));
        return PlatformChoice{*c.platform_index, true};
    }
    if (!c.amd_disable) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i].amd) return PlatformChoice{i, true};
        }
    }
    // Index 0 exists because platform_ids turns an empty list into an error.
    return PlatformChoice{0, false};
}

// The chosen devices of the platform, in the asked order.
std::variant<std::vector<cl_device_id>, plugin::PluginErrorPtr> pick_devices(const ClApi& cl, const Choices& c,
                                                                             cl_platform_id platform,
                                                                             std::size_t platform_index) {
    auto devices = platform_devices(cl, platform);
    if (!devices.ok())
        return error(fmt::format("cannot list the devices of OpenCL platform {}: {}", platform_index,
                                 status_name(devices.status)));
    if (!c.device_indices) return devices.value;
    std::vector<cl_device_id> picked;
    // Order and repeats are kept: the indices 1, 0, 1 give three entries, two of them for the same
    // device. One index out of range fails the whole choice.
    for (std::uint16_t index : *c.device_indices) {
        if (index >= devices.value.size())
            return error(
                fmt::format("OpenCL device {} does not exist on platform {}: {} device{} found (counted "
                            "from 0)",
                            index, platform_index, devices.value.size(), devices.value.size() == 1 ? "" : "s"));
        picked.push_back(devices.value[index]);
    }
    return picked;
}

// One factory per chosen device. Without --opencl-workload the launches are sized
// by time.
std::vector<OpenClFactory> make_factories(const Choices& c, cl_platform_id platform,
                                          const std::vector<cl_device_id>& devices) {
    std::vector<OpenClFactory> factories;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        OpenClFactory factory;
        factory.platform = platform;
        factory.index = i;
        factory.device = devices[i];
        const auto& given = c.workloads;
        // With workloads 256 and 512 for three devices, the factories get 256, 512 and 512. back()
        // needs a given list to hold at least one value.
        factory.workload = !given ? kDefaultWorkload : (i < given->size() ? (*given)[i] : given->back());
        factory.workload_absolute = c.workload_absolute;
        factory.experimental_amd = c.experimental_amd;
        factory.nonce_gen = c.nonce_gen;
        // Set only when no workload was given; the factory then still carries kDefaultWorkload
        // beside the flag.
        factory.sized_by_time = !given;
        factories.push_back(factory);
    }
    return factories;
}

}  // namespace

plugin::TypeIdentity OpenClFactory::type_identity() const { return {0x7a656c766f6f7063, 0x6c2d666163746f72}; }

// Asks the process-wide table through api(), not the plug-in's library_, because a factory carries
// no table of its own. Without a library the label reads, for example, "#0 Unknown Device".
std::string OpenClFactory::label() const {
    const ClApi* cl = api();
    return fmt::format("#{} {}", index,
                       cl != nullptr ? device_display_name(*cl, device) : std::string("Unknown Device"));
}

// The return type has no room for an error, so a failed creation is thrown with its display text.
// Of `index`, the worker sees only what the label shows; `platform` is not passed on.
std::unique_ptr<plugin::DeviceWorker> OpenClFactory::create_worker() {
    WorkerSettings settings;
    settings.device = device;
    settings.workload = workload;
    settings.workload_absolute = workload_absolute;
    settings.experimental_amd = experimental_amd;
    settings.nonce_gen = nonce_gen;
    settings.sized_by_time = sized_by_time;
    settings.label = label();
    auto worker = OpenClWorker::create(settings);
    if (!worker.ok()) throw std::runtime_error(worker.error().display());
    return std::move(worker).value();
}

void OpenClPlugin::attach_log(plugin::LogLines& lines) {
    // The callback holds `lines` by reference, so `lines` must stay alive as long as lines are
    // forwarded. The cast relies on the logger's level numbers matching plugin::LogLevel.
    log::forward_to([&lines](int level, std::string_view target, std::string_view message) {
        lines.line(static_cast<plugin::LogLevel>(level), target, message);
    });
}

plugin::TypeIdentity OpenClPlugin::type_identity() const { return {0x7a656c766f6f7063, 0x6c2d706c7567696e}; }

std::vector<std::unique_ptr<plugin::WorkerFactory>> OpenClPlugin::worker_factories() const {
    std::vector<std::unique_ptr<plugin::WorkerFactory>> out;
    out.reserve(factories_.size());
    // Hands out copies, so a later apply_options does not change factories already given away.
    for (const auto& factory : factories_) out.push_back(std::make_unique<OpenClFactory>(factory));
    return out;
}

plugin::ApplyResult OpenClPlugin::apply_options(const ParsedOptions& options) {
    auto read = read_choices(options);
    // Bad option values return before any member is touched: enabled_ and factories_ keep what an
    // earlier call left.
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&read)) return std::move(*failed);
    const Choices& choices = std::get<Choices>(read);

    // Decided before the platform query, so that it stands if the query fails.
    enabled_ = choices.enable;

    const ClApi* table = library_();
    if (table == nullptr) return error(kNoLibraryMessage);
    const ClApi& cl = *table;
    auto ids = platform_ids(cl);
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&ids)) return std::move(*failed);
    // Runs before the decision to mine, so the platforms are logged even when the plug-in stays
    // disabled.
    const std::vector<ListedPlatform> listed = list_platforms(cl, std::get<0>(ids));

    auto chosen = choose_platform(choices, listed);
    if (choices.platform_index) enabled_ = true;  // an index enables, even one that does not exist
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&chosen)) return std::move(*failed);
    const PlatformChoice platform = std::get<PlatformChoice>(chosen);
    // Either source is enough: --opencl-enable alone mines on the fallback platform 0, and an
    // automatically found AMD platform needs no flag.
    enabled_ = enabled_ || platform.enables;
    // Leaves factories_ alone; on a first call the count returned is 0.
    if (!enabled_) return factories_.size();

    const ListedPlatform& mined = listed[platform.index];
    log().info("Chose to mine on {}: {}.", text_or_unk(mined.vendor), text_or_unk(mined.name));
    auto devices = pick_devices(cl, choices, mined.id, platform.index);
    if (auto* failed = std::get_if<plugin::PluginErrorPtr>(&devices)) return std::move(*failed);
    // Replaced only after every step has succeeded, so a failure above keeps the earlier
    // factories.
    factories_ = make_factories(choices, mined.id, std::get<0>(devices));
    return factories_.size();
}

}  // namespace zelvo::opencl
