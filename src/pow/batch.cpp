// The batch entry point: the variant is chosen once, at the first call, from the
// processor's features and ZELVO_CPU_FEATURES, and every later call goes straight
// through its table.
#include "pow/batch.hpp"

#include <cstdlib>

#include "logging/log.hpp"
#include "pow/simd/variants.hpp"

namespace zelvo::pow {

namespace simd {

namespace {

const Variant& choose() noexcept {
    const Level detected = detected_level();
    const char* cap = std::getenv(kCpuFeaturesVariable);
    auto& log = zelvo::log::get(zelvo::log::targets::pow);
    if (cap != nullptr && !parse_level(cap)) {
        log.warn("{}=\"{}\" is not one of portable, avx2, avx512; ignored", kCpuFeaturesVariable, cap);
    }
    const Variant* variant = variant_for(choose_level(detected, cap));
    if (variant == nullptr) variant = variant_for(Level::Portable);
    if (cap != nullptr) {
        log.debug("proof of work: {} variant, {} nonces per call (processor supports {}, {}={})", variant->name,
                  variant->width, level_name(detected), kCpuFeaturesVariable, cap);
    } else {
        log.debug("proof of work: {} variant, {} nonces per call (processor supports {})", variant->name,
                  variant->width, level_name(detected));
    }
    return *variant;
}

}  // namespace

const Variant& selected_variant() noexcept {
    static const Variant& variant = choose();
    return variant;
}

}  // namespace simd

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
