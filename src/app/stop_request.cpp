#include "app/stop_request.hpp"

#include <utility>

namespace zelvo::app {

Broadcast::Subscription::Subscription(Subscription&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

Broadcast::Subscription& Broadcast::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void Broadcast::Subscription::reset() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->actions_.erase(id_);
    owner_ = nullptr;
}

Broadcast::Subscription Broadcast::subscribe(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    actions_.emplace(id, std::move(action));
    return Subscription(this, id);
}

void Broadcast::fire() {
    // Held while the actions run: a subscription cannot end under a running action.
    std::lock_guard lock(mutex_);
    for (auto& [id, action] : actions_) action();
}

bool StopRequest::request(std::string reason) {
    // One firing, under the same lock as on_stop(): an action subscribed meanwhile
    // runs exactly once, here or there.
    std::lock_guard sequence(sequence_);
    if (requested_.load()) return false;
    {
        std::lock_guard lock(reason_mutex_);
        reason_ = std::move(reason);
    }
    requested_.store(true);
    stops_.fire();
    return true;
}

std::string StopRequest::reason() const {
    std::lock_guard lock(reason_mutex_);
    return reason_;
}

Broadcast::Subscription StopRequest::on_stop(std::function<void()> action) {
    std::lock_guard sequence(sequence_);
    if (requested()) {
        action();
        return {};
    }
    return stops_.subscribe(std::move(action));
}

}  // namespace zelvo::app
