// The batch entry point: every call goes straight through the table of the variant
// chosen at the first call (see simd/variants.hpp).
#include "pow/batch.hpp"

#include "pow/simd/variants.hpp"

namespace zelvo::pow {

std::size_t batch_width() noexcept { return simd::selected_variant().width; }

const char* batch_variant_name() noexcept { return simd::selected_variant().name; }

void calculate_pow_many(const BlockState& state, const std::uint64_t* nonces, std::size_t count,
                        Uint256* values) noexcept {
    // The interface takes up to kMaxBatch nonces whatever the variant's width.
    const simd::Variant& variant = simd::selected_variant();
    for (std::size_t done = 0; done < count; done += variant.width) {
        const std::size_t n = count - done < variant.width ? count - done : variant.width;
        variant.pow_many(state, nonces + done, n, values + done);
    }
}

}  // namespace zelvo::pow
