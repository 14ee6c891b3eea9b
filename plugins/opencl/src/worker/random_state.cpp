/*
 * Gives the kernel of a worker its starting point for nonces, in one of two forms picked by the
 * mode. Lean mode keeps a single random 64-bit word in the buffer, which can be replaced later;
 * xoshiro mode computes a separate generator state for each work item on the host and copies them
 * to the device through a mapping. In both, the buffer is created first and then filled through
 * the queue, which must belong to the same context. Creation reports failure as a Result, while
 * write_lean_base throws.
 */
#include "worker/random_state.hpp"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "logging/log.hpp"
#include "worker/commands.hpp"

namespace zelvo::opencl {
namespace {

spdlog::logger& log() { return zelvo::log::get(zelvo::log::targets::opencl_worker); }

Result<ClBuffer> lean_state(const ClApi& cl, cl_context context, cl_command_queue queue) {
    log().info("Using lean nonce-generation");
    auto buffer = create_buffer(cl, context, CL_MEM_READ_WRITE, 8);
    if (!buffer.ok()) return buffer;
    // write_lean_base reports failure by throwing, so the exception is turned into the Error that
    // callers of make_random_state look for.
    try {
        write_lean_base(cl, queue, buffer->get());
    } catch (const std::exception& e) {
        return Error::msg(e.what());
    }
    return buffer;
}

// Maps the buffer, copies `states` in and unmaps it, waiting for each step.
Result<void> upload_states(const ClApi& cl, cl_command_queue queue, cl_mem buffer,
                           const std::vector<std::uint64_t>& states, std::size_t bytes, std::string_view name) {
    cl_int status = CL_SUCCESS;
    cl_event mapped_event = nullptr;
    void* mapped =
        cl.clEnqueueMapBuffer(queue, buffer, CL_TRUE, CL_MAP_WRITE, 0, bytes, 0, nullptr, &mapped_event, &status);
    // The event is wrapped before the status is looked at, so the early returns release it too.
    ClEvent map_done(cl, mapped_event);
    if (status != CL_SUCCESS) return status_error(status);
    if (cl_int waited = finish(cl, std::move(map_done)); waited != CL_SUCCESS) return status_error(waited);
    if (mapped == nullptr)
        return Error::msg(fmt::format(
            "{}::could not load random state vector to memory. Consider changing random or lowering workload", name));
    std::memcpy(mapped, states.data(), bytes);
    cl_event unmapped_event = nullptr;
    // The mapped pointer must not be used from here on. The device may rely on the copied data
    // only once the unmap has completed, hence the second wait.
    status = cl.clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, &unmapped_event);
    ClEvent unmap_done(cl, unmapped_event);
    if (status != CL_SUCCESS) return status_error(status);
    if (cl_int waited = finish(cl, std::move(unmap_done)); waited != CL_SUCCESS) return status_error(waited);
    return {};
}

Result<ClBuffer> xoshiro_state(const ClApi& cl, cl_context context, cl_command_queue queue, std::uint64_t n,
                               std::string_view name) {
    log().info("Using xoshiro for nonce-generation");
    // 32 bytes a work item; a count whose size overflows cannot be allocated either.
    const std::size_t bytes = n > std::numeric_limits<std::size_t>::max() / 32 ? 0 : static_cast<std::size_t>(n) * 32;
    // With a 64-bit size_t, n = 2^59 would need 2^64 bytes and wrap to 0, so bytes == 0 marks the
    // overflow; a real n of 0 is told apart here and goes on to create_buffer.
    if (bytes == 0 && n != 0) return allocation_failed(CL_INVALID_BUFFER_SIZE);
    // Allocated before the states are computed: a refusal then comes before the slow part, which
    // needs a host vector of the same size.
    auto buffer = create_buffer(cl, context, CL_MEM_READ_WRITE, bytes);
    if (!buffer.ok()) return buffer;

    std::array<std::uint8_t, 32> seed{};
    thread_rng().fill(seed.data(), seed.size());
    const auto states = xoshiro_states(n, seed);
    log().info("{}: Generating initial seed. This may take some time.", name);
    if (auto uploaded = upload_states(cl, queue, buffer->get(), states, bytes, name); !uploaded.ok())
        return std::move(uploaded).error();
    log().info("{}: Done generating initial seed", name);
    return buffer;
}

}  // namespace

std::vector<std::uint64_t> xoshiro_states(std::uint64_t count, const std::array<std::uint8_t, 32>& seed) {
    std::vector<std::uint64_t> states(static_cast<std::size_t>(count) * 4);
    Xoshiro256 generator;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t word = 0;
        // Shifting keeps the result independent of the host's byte order: seed[8] = 0x02 and
        // seed[9] = 0x01, with the rest of that word zero, make s[1] 0x0102.
        for (std::size_t b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(seed[8 * i + b]) << (8 * b);
        generator.s[i] = word;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        // The generator is carried from one item to the next, and the jump comes before the copy,
        // so the seed state itself is not handed out. Item 2 has three jumps behind it and fills
        // words 8 to 11.
        generator.long_jump();
        std::memcpy(&states[k * 4], generator.s.data(), 32);
    }
    return states;
}

Result<ClBuffer> make_random_state(const ClApi& cl, cl_context context, cl_command_queue queue, NonceGenMode mode,
                                   std::uint64_t workload_nonces, std::string_view name) {
    if (mode == NonceGenMode::lean) return lean_state(cl, context, queue);
    return xoshiro_state(cl, context, queue, workload_nonces, name);
}

void write_lean_base(const ClApi& cl, cl_command_queue queue, cl_mem random_state) {
    const std::uint64_t base = thread_rng().next_u64();
    write_blocking(cl, queue, random_state, &base, sizeof(base));
}

}  // namespace zelvo::opencl
