// The benchmark's two kinds of worker: the processor threads together, with the
// variant mining uses, and one device through the plug-in contract. Each hashes
// the nonces 0 .. count - 1 of `state` and reports its time and check value; a
// failure is a result with a reason, never an exception.
#pragma once

#include <cstdint>
#include <memory>

#include "bench/results.hpp"
#include "pow/pow.hpp"
#include "zelvo/plugin.hpp"

namespace zelvo::bench {

// pow::calculate_pow_many on `threads` threads (at least one).
WorkerResult run_processor(const pow::BlockState& state, std::uint64_t count, unsigned threads, Tally& tally);

// Builds the device's worker, uploads the job and calls run_check over the range,
// a launch at a time; everything of the device happens on the calling thread,
// where the worker is also destroyed.
WorkerResult run_device(plugin::WorkerFactory& factory, const pow::BlockState& state, std::uint64_t count,
                        Tally& tally);

// Nonces per run_check call: about a twentieth of the range (the progress moves in
// steps of 5 %), at least 4096 (launch costs stay small), never more than the
// device's mining launch (batch_size, taken as 1 when it is 0) nor the range.
std::uint64_t device_chunk(std::uint64_t count, std::uint64_t batch_size) noexcept;

}  // namespace zelvo::bench
