// SIGHUP: the command line and its config file read again, and what changed put
// to work without ending the process. The pool settings, time limits, thread count
// and placement take effect at a new connection, which starts at once (the
// current one ends in order, its shares answered first); the log filter and the
// API token at once. What only a restart can change (the API address, the log
// file, every plug-in option) is named in a warning and keeps its value. A file
// that does not read or check as a whole changes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/api_host.hpp"
#include "app/loop_control.hpp"
#include "app/run_settings.hpp"
#include "status/status_store.hpp"
#include "zelvo/command.hpp"

namespace zelvo::app {

// The names (long option names, and "api token" for a token file whose content
// changed) of what differs between two runs' settings, in definition order.
std::vector<std::string> changed_options(const CommandDefinition& definition, const ParsedOptions& before,
                                         const ParsedOptions& after, const RunSettings& run_before,
                                         const RunSettings& run_after);

// Of those, what only a restart can change: the API address, the log file, the
// benchmark, the config file's name, and every option a plug-in declared.
bool needs_restart(std::string_view name, const CommandDefinition& definition);

class Reloader {
public:
    // `definition` and `api` (none without an API) outlive the reloader.
    Reloader(const CommandDefinition& definition, std::vector<std::string> args, ParsedOptions parsed, RunSettings run,
             std::shared_ptr<status::StatusStore> status, ApiHost* api, LoopControl& loop);

    // `why` names what asked ("SIGHUP"). Blocks while the file is read; one at a time.
    void reload(std::string_view why);

private:
    void reload_file(std::string_view why);

    const CommandDefinition& definition_;
    const std::vector<std::string> args_;
    ParsedOptions parsed_;  // what runs now
    RunSettings run_;
    std::shared_ptr<status::StatusStore> status_;
    ApiHost* api_;
    LoopControl& loop_;
};

}  // namespace zelvo::app
