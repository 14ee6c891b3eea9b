#include "worker/random_state.hpp"

#include <fmt/format.h>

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
    auto buffer = create_buffer(cl, context, CL_MEM_READ_WRITE, 8);
    if (!buffer.ok()) return buffer;
    try {
        write_lean_base(cl, queue, buffer->get());
    } catch (const std::exception& e) {
        return Error::msg(e.what());
    }
    return buffer;
}

Result<ClBuffer> xoshiro_state(const ClApi& cl, cl_context context, cl_command_queue queue, std::uint64_t n,
                               cl_kernel seed_kernel, std::string_view name) {
    // 32 bytes a work item; a count whose size overflows cannot be allocated either.
    const std::size_t bytes = n > std::numeric_limits<std::size_t>::max() / 32 ? 0 : static_cast<std::size_t>(n) * 32;
    if (bytes == 0 && n != 0) return allocation_failed(CL_INVALID_BUFFER_SIZE);
    auto buffer = create_buffer(cl, context, CL_MEM_READ_WRITE, bytes);
    if (!buffer.ok()) return buffer;

    std::array<std::uint32_t, 8> key{};
    for (auto& word : key) word = thread_rng().next_u32();
    // The device seeds its states in moments now; the lines stay, as logs are read for them.
    log().info("{}: Generating initial seed. This may take some time.", name);
    try {
        seed_xoshiro_states(cl, queue, seed_kernel, buffer->get(), n, key);
    } catch (const std::exception& e) {
        // Runtimes allocate a buffer's memory at its first use: a buffer too big
        // for the device fails here.
        return Error::msg(
            fmt::format("{}::could not load random state vector to memory. Consider changing random "
                        "or lowering workload ({})",
                        name, e.what()));
    }
    log().debug("{}: {} xoshiro states seeded on the device", name, n);
    log().info("{}: Done generating initial seed", name);
    return buffer;
}

}  // namespace

void seed_xoshiro_states(const ClApi& cl, cl_command_queue queue, cl_kernel seed_kernel, cl_mem states,
                         std::uint64_t count, const std::array<std::uint32_t, 8>& key, std::uint64_t first) {
    if (count == 0) return;
    cl_uint8 key_words;
    for (std::size_t i = 0; i < key.size(); ++i) key_words.s[i] = key[i];
    const cl_ulong first_block = first;
    check("clSetKernelArg", cl.clSetKernelArg(seed_kernel, 0, sizeof(cl_mem), &states));
    check("clSetKernelArg", cl.clSetKernelArg(seed_kernel, 1, sizeof(key_words), &key_words));
    check("clSetKernelArg", cl.clSetKernelArg(seed_kernel, 2, sizeof(first_block), &first_block));
    run_kernel(cl, queue, seed_kernel, static_cast<std::size_t>(count));
}

Result<ClBuffer> make_random_state(const ClApi& cl, cl_context context, cl_command_queue queue, NonceGenMode mode,
                                   std::uint64_t work_items, cl_kernel seed_kernel, std::string_view name) {
    if (mode == NonceGenMode::lean) return lean_state(cl, context, queue);
    return xoshiro_state(cl, context, queue, work_items, seed_kernel, name);
}

void write_lean_base(const ClApi& cl, cl_command_queue queue, cl_mem random_state) {
    const std::uint64_t base = thread_rng().next_u64();
    write_blocking(cl, queue, random_state, &base, sizeof(base));
}

}  // namespace zelvo::opencl
