// The random_state buffer of a worker: created and filled for its nonce
// generation mode at construction, and renewed before every launch in lean mode.
//
// Log lines go to zelvoopencl::worker.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"
#include "worker/nonce_gen.hpp"

namespace zelvo::opencl {

// The xoshiro states of `count` work items, four words each: work item k starts
// k + 1 long jumps (2^192 steps each) after `seed`, whose 32 bytes are read as four
// little-endian words.
std::vector<std::uint64_t> xoshiro_states(std::uint64_t count, const std::array<std::uint8_t, 32>& seed);

// Creates the buffer on `context` and fills it through `queue`: one base (lean) or
// `workload_nonces` states seeded from the calling thread's generator (xoshiro).
// `name` is the device's display name, for the log and the failure texts.
Result<ClBuffer> make_random_state(const ClApi& cl, cl_context context, cl_command_queue queue, NonceGenMode mode,
                                   std::uint64_t workload_nonces, std::string_view name);

// Writes a fresh base from the calling thread's generator (lean mode, before
// every launch). Throws on failure.
void write_lean_base(const ClApi& cl, cl_command_queue queue, cl_mem random_state);

}  // namespace zelvo::opencl
