#include "miner/self_check.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "pow/benchmark_job.hpp"

namespace zelvo::miner {

namespace {

using status::SelfCheck;

const pow::BlockState& check_state() {
    static const pow::BlockState state = [] {
        auto built = pow::benchmark_state();
        if (!built) throw std::runtime_error(built.error().display());
        return std::move(built).value();
    }();
    return state;
}

// The device's check value of the self-check's range, or why it has none.
struct Measured : DeviceCheck {
    bool agrees() const { return value && *value == self_check_reference(); }
    std::string text() const { return value ? value->to_hex() : "none (" + failure + ")"; }
};

Measured measure(plugin::DeviceWorker& worker) {
    const pow::BlockState& state = check_state();
    worker.upload_job(std::span<const std::uint64_t, 9>(state.hash_header),
                      std::span<const std::uint16_t, 64 * 64>(state.matrix->data(), 64 * 64), state.target.limbs);
    // The device takes at most batch_size() nonces a check.
    const std::uint64_t chunk = std::clamp<std::uint64_t>(worker.batch_size(), 1, kSelfCheckNonces);
    return {device_check_value(worker, kSelfCheckNonces, chunk)};
}

std::string wrong_hashes(const std::string& label, const Measured& measured) {
    return fmt::format("Device {}: its kernel computes wrong hashes (check value {} against {}); not mining on it",
                       label, measured.text(), self_check_reference().to_hex());
}

// Switches to the generic build and checks it. `before`: what the device's own
// build gave, when it was measured in this process.
SelfCheck prove_generic(plugin::DeviceWorker& worker, const std::string& label, const Measured* before) {
    auto& log = log::get(log::targets::miner);
    if (plugin::PluginErrorPtr failed = worker.use_generic_build()) {
        if (before) {
            log.error("Device {}: no generic build: {}", label, failed->display());
            log.error("{}", wrong_hashes(label, *before));
        } else {
            log.error("Device {}: the generic build failed: {}; not mining on it", label, failed->display());
        }
        return SelfCheck::failed;
    }
    const Measured generic = measure(worker);
    if (!generic.agrees()) {
        log.error("{}", wrong_hashes(label, generic));
        return SelfCheck::failed;
    }
    if (before) {
        log.warn("Device {}: the generic build agrees with the processor; mining with it", label);
    } else {
        log.info("Device {}: mining with the generic build (its own failed the self-check)", label);
    }
    return SelfCheck::passed_generic;
}

}  // namespace

const pow::Uint256& self_check_reference() {
    static const pow::Uint256 reference = pow::check_value_of(check_state(), 0, kSelfCheckNonces);
    return reference;
}

DeviceCheck device_check_value(plugin::DeviceWorker& worker, std::uint64_t count, std::uint64_t chunk,
                               const std::function<void(std::uint64_t done)>& progress) {
    pow::Uint256 sum;
    for (std::uint64_t base = 0; base < count;) {
        const std::uint64_t n = std::min(chunk, count - base);
        std::array<std::uint64_t, 4> value{};
        if (plugin::PluginErrorPtr failed = worker.run_check(base, n, value)) {
            std::string why = failed->display();
            return {std::nullopt, why.empty() ? "the device failed without a reason" : std::move(why)};
        }
        sum ^= pow::Uint256{value};
        base += n;
        if (progress) progress(base);
    }
    return {sum, {}};
}

SelfCheck prove_device(plugin::DeviceWorker& worker, const std::string& label, SelfCheck previous) {
    auto& log = log::get(log::targets::miner);
    switch (previous) {
        case SelfCheck::passed:
        case SelfCheck::unavailable:
        case SelfCheck::failed: return previous;
        case SelfCheck::passed_generic: return prove_generic(worker, label, nullptr);
        case SelfCheck::pending: break;
    }
    if (!worker.has_check()) {
        log.warn("Device {}: its plug-in cannot run the self-check; mining without it", label);
        return SelfCheck::unavailable;
    }
    const auto start = std::chrono::steady_clock::now();
    const Measured own = measure(worker);
    if (own.agrees()) {
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        log.info("Device {}: self-check passed ({} nonces, {} ms)", label, kSelfCheckNonces, took.count());
        return SelfCheck::passed;
    }
    log.error("Device {}: {} fails the self-check (check value {} against {}); building it without the vendor paths",
              label, worker.build_name(), own.text(), self_check_reference().to_hex());
    return prove_generic(worker, label, &own);
}

}  // namespace zelvo::miner
