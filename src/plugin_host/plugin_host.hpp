// Finding, loading and configuring plug-in libraries; the registry that keeps them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/dynamic_library.hpp"
#include "zelvo/command.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::plugin_host {

// Libraries and plug-in objects, kept for the whole run.
//
// Release order: code of a plug-in library runs in every object it made, so
// everything it made goes before the library is closed:
//   1. device workers and worker factories: owned by a connection's coordinator
//      and its device threads, which end with the connection; connections run
//      inside the registry's lifetime (the start-up task owns both);
//   2. plug-in objects, destroyed here in load order;
//   3. the libraries, closed here in load order.
// The destructor and the move assignment follow 2 and 3 explicitly; the member
// order below gives the same order to anything that destroys members implicitly.
class PluginRegistry {
public:
    PluginRegistry() = default;
    PluginRegistry(PluginRegistry&&) noexcept;
    PluginRegistry& operator=(PluginRegistry&&) noexcept;
    ~PluginRegistry();

    const std::vector<std::unique_ptr<plugin::MinerPlugin>>& plugins() const { return plugins_; }
    // Libraries kept loaded, including those whose _plugin_create was missing or failed.
    std::size_t library_count() const { return libraries_.size(); }

    // The device list of one connection: worker_factories of every enabled
    // plug-in, in load order.
    std::vector<std::unique_ptr<plugin::WorkerFactory>> worker_factories() const;

private:
    friend PluginRegistry load_plugins(const std::vector<std::string>& candidates, CommandDefinition& definition);
    DynamicLibrary& keep(DynamicLibrary library);
    void keep(std::unique_ptr<plugin::MinerPlugin> p) { plugins_.push_back(std::move(p)); }
    void reset() noexcept;

    std::vector<DynamicLibrary> libraries_;  // declared first: goes last
    std::vector<std::unique_ptr<plugin::MinerPlugin>> plugins_;
};

// What a plug-in that is skipped failed at.
enum class PluginStep { Loading, Options };

// The warning line, without its newline, for a plug-in that is skipped:
// "WARNING: Failed loading plugin <plugin> (ignore if you do not intend to use): <reason>",
// with "processing options for" in place of "loading plugin" for Options.
std::string plugin_warning(PluginStep step, std::string_view plugin, std::string_view reason);

// Candidate plug-in files in the directory of the running executable, in listing order.
std::vector<std::string> discover_plugins();
// Same, for a given directory (tests).
std::vector<std::string> discover_plugins_in(const std::string& directory);

// Loads every candidate, passing the definition through each _plugin_create.
// Failures print "WARNING: Failed loading plugin ..." on stderr and are skipped; a
// library that throws from _plugin_create or was built against another contract
// version leaves the definition as it was.
PluginRegistry load_plugins(const std::vector<std::string>& candidates, CommandDefinition& definition);

// apply_options on every plug-in; returns total_workers. Failures (an error or an
// exception) print "WARNING: Failed processing options for ..." and count 0.
std::uint64_t apply_plugin_options(PluginRegistry& registry, const ParsedOptions& options);

}  // namespace zelvo::plugin_host
