// The API's bearer token, which a reload of the settings may change while the
// server runs: copies share one value, read afresh for every request.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zelvo::api {

class ApiToken {
public:
    ApiToken() : ApiToken(std::optional<std::string>()) {}
    ApiToken(std::optional<std::string> token) : state_(std::make_shared<State>()) { state_->token = std::move(token); }
    ApiToken(std::string token) : ApiToken(std::optional<std::string>(std::move(token))) {}
    ApiToken(const char* token) : ApiToken(std::optional<std::string>(token)) {}

    // Secret: never logged.
    std::optional<std::string> get() const {
        std::lock_guard lock(state_->mutex);
        return state_->token;
    }
    // Every copy sees the new token from the next request on (any thread).
    void set(std::optional<std::string> token) {
        std::lock_guard lock(state_->mutex);
        state_->token = std::move(token);
    }

private:
    struct State {
        std::mutex mutex;
        std::optional<std::string> token;
    };
    std::shared_ptr<State> state_;
};

}  // namespace zelvo::api
