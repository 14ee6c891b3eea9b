// Helpers for writing a plug-in's _plugin_create.
//
//   ZELVO_PLUGIN_ENTRY zelvo::plugin::PluginCreateResult _plugin_create(zelvo::CommandDefinition* raw) {
//       auto definition = zelvo::plugin::adopt_definition(raw);
//       add_my_options(*definition);
//       return zelvo::plugin::created(std::make_unique<MyPlugin>(), std::move(definition));
//   }
//
// Build the library with -fvisibility=hidden: _plugin_create is then its only export,
// and the library's copies of shared code (logging, inline classes) stay its own.
// On Windows the library is a DLL (zelvoopencl.dll) and the same holds.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "zelvo/command.hpp"
#include "zelvo/plugin.hpp"

// Unmangled, C calling convention, exported despite hidden default visibility (a
// DLL exports only what is marked, which also keeps the rest private).
#if defined(_WIN32)
#define ZELVO_PLUGIN_ENTRY extern "C" __declspec(dllexport)
#else
#define ZELVO_PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace zelvo::plugin {

// Takes ownership of the definition the host handed over.
inline std::unique_ptr<CommandDefinition> adopt_definition(CommandDefinition* definition) {
    return std::unique_ptr<CommandDefinition>(definition);
}

// A successful creation: the host owns the plug-in and the definition afterwards.
inline PluginCreateResult created(std::unique_ptr<MinerPlugin> plugin, std::unique_ptr<CommandDefinition> definition) {
    return PluginCreateResult{plugin.release(), kAbiVersion, definition.release(), nullptr};
}

// A failed creation; the definition goes back all the same.
inline PluginCreateResult creation_failed(PluginErrorPtr error, std::unique_ptr<CommandDefinition> definition) {
    return PluginCreateResult{nullptr, kAbiVersion, definition.release(), error.release()};
}

inline PluginCreateResult creation_failed(std::string message, std::unique_ptr<CommandDefinition> definition) {
    return creation_failed(std::make_unique<MessageError>(std::move(message)), std::move(definition));
}

}  // namespace zelvo::plugin
