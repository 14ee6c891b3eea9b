// Which of the plug-ins found beside the miner to load, from ZELVO_PLUGINS.
//
// A way around a plug-in that cannot even be loaded or configured on this
// computer (a broken OpenCL installation can end the process while the OpenCL
// plug-in lists its platforms), without deleting any file:
//
//   unset or empty    every plug-in found
//   off, none         no plug-in (either word alone, in any letter case)
//   a,b               only the plug-ins of these names, e.g. zelvoopencl
//
// A plug-in's name is its file name without the extension and a leading "lib"
// (libzelvoopencl.so -> zelvoopencl); names compare without regard to ASCII
// letter case, and a listed name may carry the "lib" too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::plugin_host {

inline constexpr const char* kPluginsVariable = "ZELVO_PLUGINS";

class PluginSelection {
public:
    // Every plug-in.
    PluginSelection() = default;
    static PluginSelection parse(std::string_view text);
    static PluginSelection from_environment();  // ZELVO_PLUGINS

    bool loads_all() const noexcept { return mode_ == Mode::all; }
    bool loads(std::string_view plugin_name) const;
    // The names of a list, as given (trimmed, "lib" and letter case kept).
    const std::vector<std::string>& names() const noexcept { return names_; }
    // The setting as messages show it: "off" or the list joined by ",".
    std::string describe() const;

private:
    enum class Mode { all, none, listed };
    Mode mode_ = Mode::all;
    std::vector<std::string> names_;
};

// "/opt/zelvo/libzelvoopencl.so" -> "zelvoopencl".
std::string plugin_name(std::string_view path);

// The candidates the selection keeps, in their order. Each skipped candidate,
// and each listed name that matches no candidate, is reported with one line on
// the error stream, as everything before logging is set up:
//   "INFO: Skipping plugin <path> (ZELVO_PLUGINS=<setting>)"
//   "WARNING: ZELVO_PLUGINS names <name>, but no plugin of that name is beside the miner"
std::vector<std::string> select_plugins(const std::vector<std::string>& candidates, const PluginSelection& selection);

}  // namespace zelvo::plugin_host
