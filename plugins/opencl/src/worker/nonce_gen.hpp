// Random state behind the kernel's nonces.
//
// lean:    one random 64-bit base per launch; work item k tests base XOR k.
// xoshiro: every work item walks its own xoshiro256** sequence; the states are
//          seeded on the device from a key drawn from the thread's generator
//          (random_state.hpp) and advanced there by one step per launch.
//
// The host-side random source is a ChaCha20 keystream, one per thread, keyed
// from the operating system (getrandom, BCryptGenRandom) on first use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::opencl {

// Passed to the kernel as random_type.
enum class NonceGenMode : std::uint8_t { lean = 0, xoshiro = 1 };

// "lean" or "xoshiro"; nothing else (case-sensitive).
std::optional<NonceGenMode> nonce_gen_from_text(std::string_view text);

// xoshiro256** 1.0, as the kernel runs it.
struct Xoshiro256 {
    std::array<std::uint64_t, 4> s{};

    std::uint64_t next() noexcept;
};

// ChaCha20 keystream (20 rounds, 64-byte blocks, 64-bit block counter).
class ChaCha20Rng {
public:
    explicit ChaCha20Rng(const std::array<std::uint32_t, 8>& key, std::uint64_t stream = 0) noexcept;
    std::uint32_t next_u32() noexcept;
    std::uint64_t next_u64() noexcept;  // low word first
    void fill(std::uint8_t* out, std::size_t size) noexcept;
    // The raw block function: 16 output words for a key, counter and nonce (tests).
    static std::array<std::uint32_t, 16> block(const std::array<std::uint32_t, 8>& key, std::uint32_t counter,
                                               const std::array<std::uint32_t, 3>& nonce) noexcept;

private:
    void refill() noexcept;
    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;
    std::uint64_t stream_ = 0;
    std::array<std::uint32_t, 16> buffer_{};
    unsigned used_ = 16;
};

// The calling thread's generator, keyed from the operating system on first use.
ChaCha20Rng& thread_rng();

}  // namespace zelvo::opencl
