// Plug-in discovery, loading and configuration. What the system is asked for
// (the executable's folder, the directory listing) is in plugin_files_*.cpp.
#include "plugin_host/plugin_host.hpp"

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "plugin_host/plugin_files.hpp"
#include "plugin_host/plugin_log.hpp"

namespace zelvo::plugin_host {

namespace {

constexpr std::string_view kStems[] = {"libzelvoopencl", "zelvoopencl"};

// A name is a candidate when its stem is one of ours and its extension (after the
// last "."; a leading "." alone does not start one) begins with the library extension.
bool is_candidate_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto stem = name.substr(0, dot);
    const auto extension = name.substr(dot + 1);
    if (!valid_utf8(extension) || !extension.starts_with(platform::library_extension())) return false;
    for (auto s : kStems) {
        if (stem == s) return true;
    }
    return false;
}

void print_warning(PluginStep step, std::string_view plugin, std::string_view reason) {
    const std::string line = plugin_warning(step, plugin, reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The display form of an error a plug-in handed over; the error is released.
std::string take_display(plugin::PluginErrorPtr error) {
    if (!error) return "unknown error";
    try {
        return error->display();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string safe_display_name(const plugin::MinerPlugin& p) {
    try {
        const char* name = p.display_name();
        return name != nullptr ? name : "";
    } catch (...) {
        return "";
    }
}

}  // namespace

std::string plugin_warning(PluginStep step, std::string_view plugin, std::string_view reason) {
    const char* what = step == PluginStep::Loading ? "loading plugin" : "processing options for";
    return fmt::format("WARNING: Failed {} {} (ignore if you do not intend to use): {}", what, plugin, reason);
}

// ---- PluginRegistry --------------------------------------------------------

PluginRegistry::PluginRegistry(PluginRegistry&& other) noexcept
    : libraries_(std::move(other.libraries_)), plugins_(std::move(other.plugins_)) {
    other.plugins_.clear();
    other.libraries_.clear();
}

PluginRegistry& PluginRegistry::operator=(PluginRegistry&& other) noexcept {
    if (this != &other) {
        reset();
        libraries_ = std::move(other.libraries_);
        plugins_ = std::move(other.plugins_);
        other.plugins_.clear();
        other.libraries_.clear();
    }
    return *this;
}

PluginRegistry::~PluginRegistry() { reset(); }

DynamicLibrary& PluginRegistry::keep(DynamicLibrary library) {
    libraries_.push_back(std::move(library));
    return libraries_.back();
}

void PluginRegistry::reset() noexcept {
    // Steps 2 and 3 of the release order (see the header), each in load order.
    for (auto& p : plugins_) p.reset();
    plugins_.clear();
    for (auto& library : libraries_) library.close();
    libraries_.clear();
}

std::vector<std::unique_ptr<plugin::WorkerFactory>> PluginRegistry::worker_factories() const {
    std::vector<std::unique_ptr<plugin::WorkerFactory>> all;
    for (const auto& p : plugins_) {
        if (!p->is_enabled()) continue;
        auto list = p->worker_factories();
        for (auto& f : list) all.push_back(std::move(f));
    }
    return all;
}

// ---- discovery -------------------------------------------------------------

std::vector<std::string> discover_plugins() {
    std::string directory = platform::executable_directory();
    // Assigned as a string, not a literal: g++ 12 at -O2 warns wrongly about
    // overlapping copies (-Wrestrict) when a short literal replaces a string.
    if (!directory.empty() && !valid_utf8(directory)) directory = std::string(".");
    return discover_plugins_in(directory);
}

std::vector<std::string> discover_plugins_in(const std::string& directory) {
    if (directory.empty()) return {};
    return platform::regular_files(directory, is_candidate_name);
}

// ---- loading ---------------------------------------------------------------

PluginRegistry load_plugins(const std::vector<std::string>& candidates, CommandDefinition& definition) {
    PluginRegistry registry;
    for (const auto& path : candidates) {
        auto opened = DynamicLibrary::open(path);
        if (!opened.ok()) {
            print_warning(PluginStep::Loading, path, opened.error().display());
            continue;
        }
        const DynamicLibrary& library = registry.keep(std::move(opened).value());

        auto create = library.function<plugin::PluginCreateFn>(ZELVO_PLUGIN_CREATE_SYMBOL);
        if (!create.ok()) {
            print_warning(PluginStep::Loading, path, create.error().display());
            continue;
        }

        // The plug-in gets its own copy, so that the host's definition survives a
        // plug-in that throws instead of handing the definition back.
        plugin::PluginCreateResult result{};
        try {
            result = create.value()(new CommandDefinition(definition));
        } catch (const std::exception& e) {
            print_warning(PluginStep::Loading, path, e.what());
            continue;
        } catch (...) {
            print_warning(PluginStep::Loading, path, "unknown error");
            continue;
        }

        if (result.abi_version != plugin::kAbiVersion) {
            // Objects built against another contract are released through their own
            // destructors; the returned definition may have another layout, so it is
            // left alone and the host keeps its own.
            std::unique_ptr<plugin::MinerPlugin> stray_plugin(result.plugin);
            plugin::PluginErrorPtr stray_error(result.error);
            stray_plugin.reset();
            stray_error.reset();
            print_warning(PluginStep::Loading, path,
                          "plugin interface version " + std::to_string(result.abi_version) +
                              " does not match the miner's version " + std::to_string(plugin::kAbiVersion));
            continue;
        }

        if (result.definition != nullptr) {
            std::unique_ptr<CommandDefinition> returned(result.definition);
            definition = std::move(*returned);
        }

        if (result.plugin != nullptr) {
            result.plugin->attach_log(host_log_lines());
            registry.keep(std::unique_ptr<plugin::MinerPlugin>(result.plugin));
            delete result.error;  // not expected alongside a plug-in
        } else {
            print_warning(PluginStep::Loading, path, take_display(plugin::PluginErrorPtr(result.error)));
        }
    }
    return registry;
}

// ---- options ---------------------------------------------------------------

std::uint64_t apply_plugin_options(PluginRegistry& registry, const ParsedOptions& options) {
    std::uint64_t total_workers = 0;
    for (const auto& p : registry.plugins()) {
        std::string reason;
        try {
            auto result = p->apply_options(options);
            if (auto* count = std::get_if<std::size_t>(&result)) {
                total_workers += *count;
                continue;
            }
            reason = take_display(std::move(std::get<plugin::PluginErrorPtr>(result)));
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown error";
        }
        print_warning(PluginStep::Options, safe_display_name(*p), reason);
    }
    return total_workers;
}

}  // namespace zelvo::plugin_host
