// Samples every worker's hash count into the status store once a second, on the
// runtime (never on a mining thread), so that the store can tell the rates over
// its windows whether or not anybody asks.
#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "status/status_store.hpp"

namespace zelvo::status {

class Sampler {
public:
    static constexpr std::chrono::seconds kPeriod{1};

    // The first sample is taken at once; later ones keep to the schedule (a late
    // tick does not shift it).
    static std::unique_ptr<Sampler> start(asio::any_io_executor executor, std::shared_ptr<StatusStore> store,
                                          std::chrono::steady_clock::duration period = kPeriod);

    ~Sampler();  // stops
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Ends the task at its next opportunity; callable from any thread, more than once.
    void stop();

    struct State;
    explicit Sampler(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace zelvo::status
