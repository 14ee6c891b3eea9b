// The contract between zelvo_miner and a plug-in library (such as zelvoopencl).
//
// A plug-in is a shared library that exports one C function, _plugin_create. Both
// sides are built from this header with the same toolchain, so the interfaces are
// abstract classes and owned values are standard library types; all memory comes
// from the one process heap.
//
// Ownership, in one place:
//  * _plugin_create takes ownership of the CommandDefinition it is handed and
//    returns one (the same or a new allocation) that the host owns afterwards.
//  * The MinerPlugin, a PluginError, every WorkerFactory and DeviceWorker returned
//    to the host is owned by the host and destroyed through its virtual destructor.
//  * Every object whose code lives in a plug-in library is destroyed before that
//    library is unloaded; the host never unloads a library while mining.
//
// Calling order (host side): _plugin_create once per library, then attach_log;
// parse the command line; apply_options once; display_name when apply_options failed; then at every
// connection is_enabled and, when true, worker_factories and label of each
// factory. Each factory is moved into its own device thread, which calls
// create_worker once, then proves the device (below), then, run after run:
// upload_job, run_batch, wait_idle, read_results, batch_size. The worker and the
// factory die on that thread. The benchmark (--bench) takes the factories once
// instead of connections, and its device thread calls create_worker, device_name,
// has_check, batch_size, upload_job, then run_check call after call.
//
// The proof, before a device first mines in a process: has_check; upload_job with
// the benchmark's job; run_check over a fixed range, whose value the host compares
// with the processor's. On a mismatch the host logs build_name, calls
// use_generic_build and checks again; a device that stays wrong does not mine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvo/command.hpp"

namespace zelvo::plugin {

// Raised when the contract changes in a way that old libraries cannot follow.
// 2: DeviceWorker::has_check and run_check, OptionSpec::required_unless.
// 3: read_results hands over every nonce of a run that met the target (RunResults)
//    in place of one result word; batch_size is the size of the last run (a
//    device may size its runs by time); build_name and use_generic_build.
// 4: MinerPlugin::attach_log: the plug-in's log lines go to the host's log.
inline constexpr std::uintptr_t kAbiVersion = 4;

struct TypeIdentity {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
};

class PluginError {
public:
    virtual ~PluginError() = default;
    virtual std::string diagnostic() const = 0;
    virtual std::string display() const = 0;
};

// A plain message; its display form is the message, its diagnostic form the
// message in double quotes.
class MessageError final : public PluginError {
public:
    explicit MessageError(std::string message) : message_(std::move(message)) {}
    std::string diagnostic() const override {
        std::string out = "\"";
        for (char c : message_) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    }
    std::string display() const override { return message_; }

private:
    std::string message_;
};

using PluginErrorPtr = std::unique_ptr<PluginError>;

// What the device found in its last run.
struct RunResults {
    // The nonces whose value met the target, in no particular order, at most as
    // many as the device has room for in one run. The host takes a 0 among them
    // for no result: it is neither checked nor sent.
    std::vector<std::uint64_t> nonces;
    // Further nonces that met the target but found no room: lost to the pool.
    std::uint64_t beyond_room = 0;
};

// One mining device, used by exactly one thread from creation to destruction.
class DeviceWorker {
public:
    virtual ~DeviceWorker() = default;  // releases the device resources
    virtual std::string device_name() = 0;
    // Inputs of the following runs; clears the results.
    //   header: the nine 64-bit header words; matrix: 64 rows of 64 entries 0..15,
    //   row-major; target: four 64-bit limbs, least significant first.
    virtual void upload_job(std::span<const std::uint64_t, 9> header,
                            std::span<const std::uint16_t, 64 * 64> matrix,
                            const std::array<std::uint64_t, 4>& target) = 0;
    // Searches one run of nonces, each with only the bits of nonce_mask varied and
    // the bits of nonce_fixed set. The host always passes no nonce list (nullptr).
    virtual void run_batch(const std::vector<std::uint64_t>* nonces, std::uint64_t nonce_mask,
                           std::uint64_t nonce_fixed) = 0;
    virtual PluginErrorPtr wait_idle() = 0;  // null on success
    // The nonces the last run covered; before the first run, the most a run will
    // cover (which also bounds the checks below). A device that sizes its runs by
    // time may change it between runs.
    virtual std::uint64_t batch_size() = 0;
    // Replaces `out` with what the last run found. Null on success.
    virtual PluginErrorPtr read_results(RunResults& out) = 0;

    // The benchmark's check of the device's hashing. A worker that cannot run it
    // keeps these defaults, and the host reports "no benchmark support".
    virtual bool has_check() { return false; }
    // Hashes exactly the nonces base .. base + count - 1 of the uploaded job (the
    // target and nonce limits play no part) and sets `value` to the XOR of their
    // proof-of-work values, four 64-bit limbs, least significant first. Blocks
    // until done. The host passes 1 <= count <= batch_size() and never lets
    // base + count wrap. Null on success.
    virtual PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count, std::array<std::uint64_t, 4>& value) {
        (void)base;
        (void)count;
        value = {};
        return std::make_unique<MessageError>("no benchmark support");
    }

    // The code the device runs, in a few words for log lines ("the build with
    // -D NVIDIA_CUDA ...").
    virtual std::string build_name() { return "its build"; }
    // Replaces the device's code with the build that leaves out every
    // vendor-specific path, for a device whose check came out wrong; later runs
    // and checks use it. Null on success; an error when there is no such build or
    // it failed (the worker is then unusable).
    virtual PluginErrorPtr use_generic_build() {
        return std::make_unique<MessageError>("no other build of the device's code");
    }
};

// Builds the worker for one device; plain data, safe to move between threads.
class WorkerFactory {
public:
    virtual ~WorkerFactory() = default;
    virtual TypeIdentity type_identity() const = 0;
    virtual std::string label() const = 0;  // distinct per factory; keys the device hash counters
    // Called once on the device thread. There is no error result: a worker that
    // cannot be built throws (std::exception with the reason); the host reports the
    // thread as crashed.
    virtual std::unique_ptr<DeviceWorker> create_worker() = 0;
};

// The number of workers configured, or the reason the options were refused.
using ApplyResult = std::variant<std::size_t, PluginErrorPtr>;

// Numbered as the shared logging code numbers its levels (log::forward_to).
enum class LogLevel : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// The host's log, for a plug-in's lines: the host filters them by level and target
// as its own (--debug, --log-filter, ZELVO_LOG) and writes them where its own lines
// go (the error stream, the journal, the log file). Owned by the host, alive until
// the process ends; callable from any thread.
class LogLines {
public:
    virtual void line(LogLevel level, std::string_view target, std::string_view message) = 0;

protected:
    ~LogLines() = default;
};

class MinerPlugin {
public:
    virtual ~MinerPlugin() = default;
    // Right after _plugin_create: from now on the plug-in hands every line it logs,
    // at every level, to `lines`. A plug-in that keeps its own log ignores it.
    virtual void attach_log(LogLines& lines) { (void)lines; }
    virtual TypeIdentity type_identity() const = 0;
    virtual const char* display_name() const = 0;  // valid while the library is loaded
    virtual bool is_enabled() const = 0;
    virtual std::vector<std::unique_ptr<WorkerFactory>> worker_factories() const = 0;  // fresh copies
    virtual ApplyResult apply_options(const ParsedOptions& options) = 0;
};

// What _plugin_create returns: four machine words.
struct PluginCreateResult {
    MinerPlugin* plugin;                // owned by the host; null when creation failed
    std::uintptr_t abi_version;         // kAbiVersion of the library's build
    CommandDefinition* definition;      // always set; owned by the host
    PluginError* error;                 // owned by the host; set only when plugin is null
};

using PluginCreateFn = PluginCreateResult (*)(CommandDefinition* definition);

}  // namespace zelvo::plugin

// Exported by every plug-in library, unmangled:
//   extern "C" zelvo::plugin::PluginCreateResult _plugin_create(zelvo::CommandDefinition*);
#define ZELVO_PLUGIN_CREATE_SYMBOL "_plugin_create"
