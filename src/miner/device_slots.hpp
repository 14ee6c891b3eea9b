// Who drives each device, across connections. A device thread that the shutdown
// watchdog leaves behind still holds its worker (context, buffers) until it ends;
// the next connection's thread for the same device waits for it before building a
// worker of its own, so that a device never carries two workers at once.
//
// The connection loop keeps one DeviceSlots for the life of the process; each
// device thread keeps its own slot for as long as it runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace zelvo::miner {

class DeviceSlot {
public:
    // Holds the device until it goes; the slot must outlive it.
    class Claim {
    public:
        Claim(Claim&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        ~Claim();

    private:
        friend class DeviceSlot;
        explicit Claim(DeviceSlot* slot) : slot_(slot) {}
        DeviceSlot* slot_;
    };

    explicit DeviceSlot(std::string label) : label_(std::move(label)) {}

    // Waits until no earlier thread holds the device, then holds it. Logs "Waiting
    // for the previous thread of GPU <label> to end" when it has to wait. Nothing
    // when `stop` is requested first.
    std::optional<Claim> claim(std::stop_token stop);

    bool held() const;
    // Threads waiting in claim().
    std::size_t waiting() const;

private:
    void release();

    const std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::size_t waiting_ = 0;
};

class DeviceSlots {
public:
    // The slot of the `ordinal`-th factory labelled `label` in a connection's list
    // (labels should be distinct, but a plug-in may repeat one).
    std::shared_ptr<DeviceSlot> slot(const std::string& label, std::size_t ordinal);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::size_t>, std::shared_ptr<DeviceSlot>> slots_;
};

}  // namespace zelvo::miner
