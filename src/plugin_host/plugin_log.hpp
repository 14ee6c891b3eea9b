// The host's side of a plug-in's log: its lines, filtered and written as the
// miner's own.
#pragma once

#include "zelvo/plugin.hpp"

namespace zelvo::plugin_host {

// Lives until the process ends (plug-in threads may log while it ends).
plugin::LogLines& host_log_lines();

}  // namespace zelvo::plugin_host
