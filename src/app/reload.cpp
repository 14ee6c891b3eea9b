#include "app/reload.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "app/service_notify.hpp"
#include "cli/config_file.hpp"
#include "cli/miner_options.hpp"
#include "logging/log.hpp"

namespace zelvo::app {

namespace {

constexpr const char* kTokenChange = "api token";

// The miner's own options that a running process cannot take up.
const std::set<std::string_view> kRestartOnly = {cli::kApiBind, cli::kLogFile, cli::kLogFileSize, cli::kLogFileCount,
                                                 cli::kConfig,  cli::kBench,   cli::kBenchJson};

bool is_miners_own(std::string_view id) {
    const CommandDefinition own = cli::command_definition();
    return std::any_of(own.options.begin(), own.options.end(), [&](const OptionSpec& o) { return o.id == id; });
}

const OptionSpec* by_name(const CommandDefinition& definition, std::string_view name) {
    for (const auto& o : definition.options) {
        if (o.long_name == name) return &o;
    }
    return nullptr;
}

std::string listed(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

}  // namespace

std::vector<std::string> changed_options(const CommandDefinition& definition, const ParsedOptions& before,
                                         const ParsedOptions& after, const RunSettings& run_before,
                                         const RunSettings& run_after) {
    std::vector<std::string> names;
    const auto values = [](const ParsedOptions& p, const std::string& id) {
        const auto it = p.entries.find(id);
        return it == p.entries.end() ? std::optional<std::vector<std::string>>() : it->second.values;
    };
    for (const auto& o : definition.options) {
        const bool flag = o.value_name.empty();
        const bool differs =
            flag ? before.is_present(o.id) != after.is_present(o.id) : values(before, o.id) != values(after, o.id);
        if (differs) names.push_back(o.long_name);
    }
    if (run_before.options.api_token_file && run_before.options.api_token_file == run_after.options.api_token_file &&
        run_before.options.api_token != run_after.options.api_token) {
        names.emplace_back(kTokenChange);
    }
    return names;
}

bool needs_restart(std::string_view name, const CommandDefinition& definition) {
    const OptionSpec* option = by_name(definition, name);
    if (!option) return false;
    return kRestartOnly.count(option->id) != 0 || !is_miners_own(option->id);
}

Reloader::Reloader(const CommandDefinition& definition, std::vector<std::string> args, ParsedOptions parsed,
                   RunSettings run, std::shared_ptr<status::StatusStore> status, ApiHost* api, LoopControl& loop)
    : definition_(definition),
      args_(std::move(args)),
      parsed_(std::move(parsed)),
      run_(std::move(run)),
      status_(std::move(status)),
      api_(api),
      loop_(loop) {}

void Reloader::reload(std::string_view why) {
    // Nothing a file can hold may end the miner: whatever escapes is a failed reload.
    try {
        reload_file(why);
    } catch (const std::exception& e) {
        log::get(log::targets::app).error("The settings stay as they are: {}", e.what());
        notify_service("READY=1");
    }
}

void Reloader::reload_file(std::string_view why) {
    auto& log = log::get(log::targets::app);
    notify_reloading();
    const std::optional<std::string>& file = run_.options.service.config;
    if (!file) {
        log.warn("{}: no config file to read again (--config FILE names one); the settings stay", why);
        notify_service("READY=1");
        return;
    }
    log.info("{}: reading {} again", why, *file);
    auto parsed = cli::parse_with_config(definition_, args_, cli::kConfig);
    if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
        std::string text = exit->text.substr(0, exit->text.find('\n'));
        log.error("The settings stay as they are: {}", text);
        notify_service("READY=1");
        return;
    }
    ParsedOptions next = std::get<ParsedOptions>(std::move(parsed));
    auto run = read_run_settings(next);
    if (!run) {
        log.error("The settings stay as they are: {}", run.error().display());
        notify_service("READY=1");
        return;
    }

    std::vector<std::string> changed = changed_options(definition_, parsed_, next, run_, *run);
    std::vector<std::string> kept;
    for (const auto& name : changed) {
        if (!needs_restart(name, definition_)) continue;
        kept.push_back(name);
        // What runs keeps its value, so that the next reload compares with it.
        const OptionSpec* option = by_name(definition_, name);
        if (const auto it = parsed_.entries.find(option->id); it != parsed_.entries.end()) {
            next.entries[option->id] = it->second;
        } else {
            next.entries.erase(option->id);
        }
    }
    std::erase_if(changed, [&](const std::string& name) { return needs_restart(name, definition_); });
    run->options.api_bind = run_.options.api_bind;
    run->options.service.log_file = run_.options.service.log_file;
    if (!kept.empty()) log.warn("{} can only change with a restart: kept as they are", listed(kept));

    // What takes effect at once does so before the line that says it has.
    const bool logging =
        run->options.debug != run_.options.debug || run->options.service.log_filter != run_.options.service.log_filter;
    if (logging) init_logging(run->options);
    if (api_ && run->options.api_token != run_.options.api_token) api_->set_token(run->options.api_token);
    if (changed.empty()) {
        log.info("Settings reloaded: nothing changed");
    } else {
        log.info("Settings reloaded: {} changed", listed(changed));
    }

    const MiningSettings before = mining_settings(run_, status_);
    const MiningSettings after = mining_settings(*run, status_);
    const bool mining = before.pools != after.pools || before.mining_address != after.mining_address ||
                        before.num_threads != after.num_threads ||
                        before.placement.priority != after.placement.priority ||
                        before.placement.processors != after.placement.processors ||
                        run->options.pool_timeout != run_.options.pool_timeout ||
                        run->options.pool_connect_timeout != run_.options.pool_connect_timeout ||
                        run->options.pool_retries != run_.options.pool_retries ||
                        run->options.pool_primary_retry != run_.options.pool_primary_retry ||
                        run->options.tls_fingerprints != run_.options.tls_fingerprints ||
                        run->options.tls_insecure != run_.options.tls_insecure ||
                        run->options.service.shutdown_timeout != run_.options.service.shutdown_timeout;
    parsed_ = std::move(next);
    run_ = std::move(run).value();
    if (mining) loop_.renew(after);
    notify_service("READY=1");
}

}  // namespace zelvo::app
