// The random_state buffer of a worker: created and filled for its nonce
// generation mode, and renewed before every launch in lean mode.
//
// xoshiro: one 32-byte state per work item, seeded on the device in one launch of
// xoshiro_seed (the states are ChaCha20 blocks under a key drawn from the calling
// thread's generator), so that seeding costs next to nothing however many work
// items there are.
//
// Log lines go to zelvoopencl::worker.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "lib/cl_objects.hpp"
#include "worker/nonce_gen.hpp"

namespace zelvo::opencl {

// Creates the buffer on `context` and fills it through `queue`: one base (lean),
// or `work_items` states seeded with `seed_kernel` (xoshiro). `name` is the
// device's display name, for the failure texts.
Result<ClBuffer> make_random_state(const ClApi& cl, cl_context context, cl_command_queue queue, NonceGenMode mode,
                                   std::uint64_t work_items, cl_kernel seed_kernel, std::string_view name);

// Fills states first .. first + count - 1 of `states` with xoshiro_seed under
// `key`, and waits. Throws on failure.
void seed_xoshiro_states(const ClApi& cl, cl_command_queue queue, cl_kernel seed_kernel, cl_mem states,
                         std::uint64_t count, const std::array<std::uint32_t, 8>& key, std::uint64_t first = 0);

// Writes a fresh base from the calling thread's generator (lean mode, before
// every launch). Throws on failure.
void write_lean_base(const ClApi& cl, cl_command_queue queue, cl_mem random_state);

}  // namespace zelvo::opencl
