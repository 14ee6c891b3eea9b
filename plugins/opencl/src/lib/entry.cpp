// The library's only export.
#include "cli/opencl_options.hpp"
#include "lib/plugin.hpp"
#include "logging/log.hpp"
#include "zelvo/plugin_entry.hpp"

ZELVO_PLUGIN_ENTRY zelvo::plugin::PluginCreateResult _plugin_create(zelvo::CommandDefinition* raw) {
    // This library's own logging, set up like the miner's without --debug.
    zelvo::log::init(zelvo::log::Settings::from_environment(false));
    auto definition = zelvo::plugin::adopt_definition(raw);
    zelvo::opencl::cli::add_options(*definition);
    return zelvo::plugin::created(std::make_unique<zelvo::opencl::OpenClPlugin>(), std::move(definition));
}
