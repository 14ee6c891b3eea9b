// A plug-in library for the tests of the plug-in host and of the device threads.
//
// Options select what it does; build-time variants (ZELVO_TEST_PLUGIN_VARIANT)
// break _plugin_create in the ways a foreign library might. When the environment
// variable ZELVO_TEST_PLUGIN_TRACE names a file, the library appends one line per
// lifecycle event to it ("create NAME", "destroy NAME", "unload NAME"), NAME being
// the library's own file name, so that tests can check the host's ordering.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pow/pow.hpp"
#include "zelvo/plugin_entry.hpp"

#ifdef ZELVO_TEST_PLUGIN_LOGGING
#include "logging/log.hpp"
#endif

// Plays the part of a mining plug-in whose devices are computed on the processor. _plugin_create
// adds the test options to the host's command definition and normally returns a plug-in object.
// apply_options turns the parsed options into a Script and a worker count, worker_factories copies
// that script into one factory per worker, and a factory makes the ScriptedWorker that does the
// hashing. Options must be applied before factories are requested, because the count starts at
// zero. A worker needs upload_job before run_batch or run_check, and read_results hands out what
// the last run_batch stored.
#define ZELVO_VARIANT_NORMAL 0
#define ZELVO_VARIANT_CREATE_FAILS 1
#define ZELVO_VARIANT_CREATE_THROWS 2
#define ZELVO_VARIANT_OTHER_ABI 3

#ifndef ZELVO_TEST_PLUGIN_VARIANT
#define ZELVO_TEST_PLUGIN_VARIANT ZELVO_VARIANT_NORMAL
#endif

namespace {

using namespace zelvo;
using namespace zelvo::plugin;

// dladdr finds the loaded object that contains an address, so passing this function's own address
// yields the library's path rather than the host's. Everything up to the last slash is cut, so
// "/tmp/a/libx.so" becomes "libx.so"; a failed lookup gives "?".
std::string own_file_name() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&own_file_name), &info) == 0 || info.dli_fname == nullptr) return "?";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file is opened for append and closed again for each event, so libraries that share it add
// their lines in the order of the events. An unset or empty variable turns tracing off, and a file
// that cannot be opened is skipped silently.
void trace(const char* event) {
    const char* file = std::getenv("ZELVO_TEST_PLUGIN_TRACE");
    if (file == nullptr || *file == '\0') return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %s\n", event, own_file_name().c_str());
        std::fclose(f);
    }
}

// Runs when the library is closed, or at process exit if it is still loaded. A "destroy" line
// ahead of "unload" therefore shows that the plug-in object was deleted while its code was still
// mapped.
__attribute__((destructor)) void on_unload() { trace("unload"); }

// search:       reports every nonce of the run that meets the target (checked
//               with the processor reference); the check values are right
// wrong-nonce:  reports the first nonce of the run that does not meet it
// wait-fail, read-fail: those calls fail on every run
// throw-create: create_worker throws
// wrong-check:  the check values come out with one bit of nonce 0's value
//               flipped, with either build
// wrong-vendor: the same until use_generic_build, right after it
// no-check:     the worker has no check (neither self-check nor benchmark)
enum class Mode { search, wrong_nonce, wait_fail, read_fail, throw_create, wrong_check, wrong_vendor, no_check };

Mode parse_mode(const std::string& text) {
    if (text == "wrong-check") return Mode::wrong_check;
    if (text == "wrong-vendor") return Mode::wrong_vendor;
    if (text == "no-check") return Mode::no_check;
    if (text == "wrong-nonce") return Mode::wrong_nonce;
    if (text == "wait-fail") return Mode::wait_fail;
    if (text == "read-fail") return Mode::read_fail;
    if (text == "throw-create") return Mode::throw_create;
    return Mode::search;
}

struct Script {
    Mode mode = Mode::search;
    // Nonces tried by one run_batch, and also the largest count that run_check accepts.
    std::uint64_t batch = 256;
};

class ScriptedWorker final : public DeviceWorker {
public:
    // Each device starts its search elsewhere, so that two devices do not report
    // the same nonces (the offset stays inside a 32-bit nonce mask).
    ScriptedWorker(Script script, std::string name, std::size_t index)
        : script_(script), name_(std::move(name)), counter_(1 + (std::uint64_t{index} << 26)) {}

    std::string device_name() override { return name_; }

    void upload_job(std::span<const std::uint64_t, 9> header, std::span<const std::uint16_t, 64 * 64> matrix,
                    const std::array<std::uint64_t, 4>& target) override {
        keccak_state_ = pow::kPowP;
        for (std::size_t i = 0; i < header.size(); ++i) keccak_state_[i] ^= header[i];
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t c = 0; c < 64; ++c) matrix_.rows[r][c] = matrix[r * 64 + c];
        target_.limbs = target;
        results_.clear();
        uploaded_ = true;
    }

    void run_batch(const std::vector<std::uint64_t>* nonces, std::uint64_t nonce_mask,
                   std::uint64_t nonce_fixed) override {
        if (nonces != nullptr) throw std::logic_error("the host passed a nonce list");
        if (!uploaded_) throw std::logic_error("run before any job was uploaded");
        results_.clear();
        const bool wrong_nonce = script_.mode == Mode::wrong_nonce;
        for (std::uint64_t i = 0; i < script_.batch; ++i, ++counter_) {
            const std::uint64_t nonce = (counter_ & nonce_mask) | nonce_fixed;
            if (nonce == 0) continue;  // never a result
            if (meets(nonce) != wrong_nonce) {
                results_.push_back(nonce);
                if (wrong_nonce) {
                    ++counter_;
                    break;
                }
            }
        }
    }

    // run_batch finishes its work before it returns, so there is nothing to wait for; null means
    // success.
    PluginErrorPtr wait_idle() override {
        if (script_.mode == Mode::wait_fail) return std::make_unique<MessageError>("test device lost");
        return nullptr;
    }

    std::uint64_t batch_size() override { return script_.batch; }

    PluginErrorPtr read_results(RunResults& out) override {
        if (script_.mode == Mode::read_fail) return std::make_unique<MessageError>("test results unreadable");
        out = RunResults{results_, 0};
        return nullptr;
    }

    bool has_check() override { return script_.mode != Mode::no_check; }

    PluginErrorPtr run_check(std::uint64_t base, std::uint64_t count, std::array<std::uint64_t, 4>& value) override {
        if (!uploaded_) throw std::logic_error("check before any job was uploaded");
        if (count == 0 || count > script_.batch) throw std::logic_error("check of a count outside 1 .. batch_size");
        value = {};
        for (std::uint64_t i = 0; i < count; ++i) {
            pow::Uint256 v = value_of(base + i);
            const bool wrong = script_.mode == Mode::wrong_check || (script_.mode == Mode::wrong_vendor && !generic_);
            if (wrong && base + i == 0) v.limbs[2] ^= 0x100;
            for (std::size_t k = 0; k < 4; ++k) value[k] ^= v.limbs[k];
        }
        return nullptr;
    }

    std::string build_name() override { return generic_ ? "the generic test build" : "the test build"; }
    PluginErrorPtr use_generic_build() override {
        generic_ = true;
        return nullptr;
    }

private:
    pow::Uint256 value_of(std::uint64_t nonce) const {
        const pow::Hash32 keccak = pow::keccak_stage(keccak_state_, nonce);
        const pow::Hash32 mixed = matrix_.heavy_hash(keccak);
        return pow::Uint256::from_bytes(pow::zelvo_heavy_hash(mixed));
    }
    bool meets(std::uint64_t nonce) const { return pow::Uint256::meets(value_of(nonce), target_); }

    Script script_;
    std::string name_;
    pow::KeccakState keccak_state_{};
    pow::PowMatrix matrix_;
    pow::Uint256 target_;
    std::uint64_t counter_;
    std::vector<std::uint64_t> results_;
    bool uploaded_ = false;
    bool generic_ = false;
};

constexpr TypeIdentity kFactoryIdentity{0x7a656c766f746573, 0x74666163746f7279};
constexpr TypeIdentity kPluginIdentity{0x7a656c766f746573, 0x74706c7567696e00};

class TestFactory final : public WorkerFactory {
public:
    TestFactory(Script script, std::size_t index) : script_(script), index_(index) {}
    TypeIdentity type_identity() const override { return kFactoryIdentity; }
    std::string label() const override { return "#" + std::to_string(index_) + " " + device(); }
    std::unique_ptr<DeviceWorker> create_worker() override {
        if (script_.mode == Mode::throw_create) throw std::runtime_error("test device refused to start");
#ifdef ZELVO_TEST_PLUGIN_LOGGING
        // A line at info and one at debug, for the tests of where the library's lines go.
        auto& log = zelvo::log::get("zelvotestplugin");
        log.info("{}: ready", device());
        log.debug("{}: scripted", device());
#endif
        return std::make_unique<ScriptedWorker>(script_, device(), index_);
    }

private:
    std::string device() const { return "Test Device " + std::to_string(index_); }
    Script script_;
    std::size_t index_;
};

class TestPlugin final : public MinerPlugin {
public:
    TestPlugin() { trace("create"); }
    ~TestPlugin() override { trace("destroy"); }

#ifdef ZELVO_TEST_PLUGIN_LOGGING
    // As a real plug-in does: its lines go to the miner's log.
    void attach_log(LogLines& lines) override {
        zelvo::log::forward_to([&lines](int level, std::string_view target, std::string_view message) {
            lines.line(static_cast<LogLevel>(level), target, message);
        });
    }
#endif
    TypeIdentity type_identity() const override { return kPluginIdentity; }
    const char* display_name() const override { return "Test Worker"; }
    bool is_enabled() const override { return workers_ > 0; }

    // Each call builds a fresh set owned by the caller, with indices from 0 to workers_ - 1.
    std::vector<std::unique_ptr<WorkerFactory>> worker_factories() const override {
        std::vector<std::unique_ptr<WorkerFactory>> out;
        for (std::size_t i = 0; i < workers_; ++i) out.push_back(std::make_unique<TestFactory>(script_, i));
        return out;
    }

    ApplyResult apply_options(const ParsedOptions& options) override {
        // The outcome is looked at before "test-enable", so a refusal or an exception can be
        // provoked without enabling any device.
        const auto apply = options.value_of("test-apply").value_or("ok");
        if (apply == "throw") throw std::runtime_error("test plugin threw from apply_options");
        if (apply == "fail") {
            std::string tags;
            // Tags "a" and "b" give "test options refused [a,b]"; with no tags the brackets are
            // empty.
            for (const auto& t : options.values_of("test-tag").value_or(std::vector<std::string>{}))
                tags += (tags.empty() ? "" : ",") + t;
            return std::make_unique<MessageError>("test options refused [" + tags + "]");
        }
        if (!options.is_present("test-enable")) return std::size_t{0};
        script_.mode = parse_mode(options.value_of("test-mode").value_or("search"));
        workers_ = std::stoul(options.value_of("test-workers").value_or("1"));
        return workers_;
    }

private:
    Script script_;
    std::size_t workers_ = 0;
};

void add_options(CommandDefinition& definition) {
    auto add = [&](OptionSpec option) { definition.options.push_back(std::move(option)); };
    {
        OptionSpec o;
        o.id = o.long_name = "test-enable";
        o.help = "Mine with the test devices";
        add(o);
    }
    {
        OptionSpec o;
        o.id = o.long_name = "test-workers";
        o.value_name = "COUNT";
        o.default_value = "1";
        o.check = ValueCheck::u16;
        o.help = "Number of test devices";
        o.long_help = "Number of test devices, each driven by a device thread of its own";
        add(o);
    }
    {
        OptionSpec o;
        o.id = o.long_name = "test-mode";
        o.value_name = "MODE";
        o.default_value = "search";
        o.check = ValueCheck::one_of;
        o.choices = {"search",       "wrong-nonce", "wait-fail",    "read-fail",
                     "throw-create", "wrong-check", "wrong-vendor", "no-check"};
        o.help = "What the test devices do";
        add(o);
    }
    {
        OptionSpec o;
        o.id = o.long_name = "test-tag";
        o.value_name = "TAG";
        o.multiple = true;
        o.help = "Tags echoed in the refusal message";
        add(o);
    }
    {
        OptionSpec o;
        o.id = o.long_name = "test-apply";
        o.value_name = "OUTCOME";
        o.check = ValueCheck::one_of;
        o.choices = {"ok", "fail", "throw"};
        o.help = "Outcome of applying the options";
        add(o);
    }
}

}  // namespace

ZELVO_PLUGIN_ENTRY PluginCreateResult _plugin_create(CommandDefinition* raw) {
#ifdef ZELVO_TEST_PLUGIN_LOGGING
    zelvo::log::init(zelvo::log::Settings::from_environment(false));
#endif
    // From here the definition has an owner in this function. The options are added before the
    // variants part ways, so a failed creation also hands back an extended definition.
    auto definition = adopt_definition(raw);
    add_options(*definition);
#if ZELVO_TEST_PLUGIN_VARIANT == ZELVO_VARIANT_CREATE_FAILS
    return creation_failed("test plugin cannot start", std::move(definition));
#elif ZELVO_TEST_PLUGIN_VARIANT == ZELVO_VARIANT_CREATE_THROWS
    // Thrown after the definition was adopted, so the caller gets neither a result nor its
    // definition back.
    throw std::runtime_error("test plugin threw while starting");
#elif ZELVO_TEST_PLUGIN_VARIANT == ZELVO_VARIANT_OTHER_ABI
    // A host of another contract version leaves the definition alone, so this
    // library keeps it until it is unloaded.
    static std::unique_ptr<CommandDefinition> kept;
    kept = std::move(definition);
    auto result = created(std::make_unique<TestPlugin>(), nullptr);
    // The result only borrows the pointer, which `kept` still owns. A second call would replace
    // `kept` and free the earlier definition.
    result.definition = kept.get();
    result.abi_version = kAbiVersion + 1;
    return result;
#else
    return created(std::make_unique<TestPlugin>(), std::move(definition));
#endif
}
