#include "miner/device_slots.hpp"

#include "common/stop_wait.hpp"
#include "logging/log.hpp"

namespace zelvo::miner {

DeviceSlot::Claim::~Claim() {
    // A moved-from claim has a null slot, so the device is released once.
    if (slot_) slot_->release();
}

std::optional<DeviceSlot::Claim> DeviceSlot::claim(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (held_) {
        log::get(log::targets::miner).warn("Waiting for the previous thread of GPU {} to end", label_);
        ++waiting_;
        const bool released = wait_unless_stopped(released_, lock, stop, [this] { return !held_; });
        --waiting_;
        if (!released) return std::nullopt;
    }
    held_ = true;
    return Claim(this);
}

bool DeviceSlot::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t DeviceSlot::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void DeviceSlot::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::shared_ptr<DeviceSlot> DeviceSlots::slot(const std::string& label, std::size_t ordinal) {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[{label, ordinal}];
    if (!slot) slot = std::make_shared<DeviceSlot>(label);
    return slot;
}

}  // namespace zelvo::miner
