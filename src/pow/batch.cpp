// The portable batch: the single-nonce path, once per nonce.
#include "pow/batch.hpp"

namespace zelvo::pow {

std::size_t batch_width() noexcept { return 8; }

const char* batch_variant_name() noexcept { return "portable"; }

void calculate_pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                        Uint256* values) noexcept {
    for (std::size_t i = 0; i < count; ++i) values[i] = state.calculate_pow(nonces[i]);
}

}  // namespace zelvo::pow
