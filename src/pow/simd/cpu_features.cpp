// What the processor offers, and the choice of variant from it: cpuid and xgetbv,
// the cap from ZELVO_CPU_FEATURES, and the debug line naming the choice. Built for
// the baseline processor: nothing here may use an instruction it tests for.
#include <cstdlib>

#include "logging/log.hpp"
#include "pow/simd/tables.hpp"

#if defined(ZELVO_POW_X86_VARIANTS)
#include <cpuid.h>
#endif

namespace zelvo::pow::simd {

namespace {

#if defined(ZELVO_POW_X86_VARIANTS)

// XCR0: which register state the operating system saves on a context switch. The
// instructions exist whatever it says, but registers it does not save get lost.
std::uint64_t read_xcr0() noexcept {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

constexpr std::uint64_t kXcr0SseAvx = 0x6;        // XMM, YMM upper halves
constexpr std::uint64_t kXcr0Avx512 = 0x6 | 0xE0; // and opmask, ZMM upper halves, ZMM16-31

Level probe() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return Level::Portable;
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    if (!osxsave || !avx) return Level::Portable;
    const std::uint64_t xcr0 = read_xcr0();
    if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return Level::Portable;

    if (__get_cpuid_max(0, nullptr) < 7) return Level::Portable;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool avx2 = ebx & (1u << 5);
    if (!avx2) return Level::Portable;

    const bool avx512f = ebx & (1u << 16);
    const bool avx512dq = ebx & (1u << 17);
    const bool avx512bw = ebx & (1u << 30);
    const bool avx512vl = ebx & (1u << 31);
    const bool avx512vnni = ecx & (1u << 11);
    if (avx512f && avx512dq && avx512bw && avx512vl && avx512vnni && (xcr0 & kXcr0Avx512) == kXcr0Avx512) {
        return Level::Avx512;
    }
    return Level::Avx2;
}

#else

Level probe() noexcept { return Level::Portable; }

#endif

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

std::optional<Level> parse_level(std::string_view name) noexcept {
    for (Level level : kLevels) {
        if (name == level_name(level)) return level;
    }
    return std::nullopt;
}

const char* level_name(Level level) noexcept {
    switch (level) {
        case Level::Portable: return "portable";
        case Level::Avx2: return "avx2";
        case Level::Avx512: return "avx512";
    }
    return "portable";
}

Level detected_level() noexcept {
    static const Level level = probe();
    return level;
}

const Variant* variant_for(Level level) noexcept {
    if (static_cast<int>(level) > static_cast<int>(detected_level())) return nullptr;
    switch (level) {
        case Level::Portable: return &kPortableVariant;
#if defined(ZELVO_POW_X86_VARIANTS)
        case Level::Avx2: return &kAvx2Variant;
        case Level::Avx512: return &kAvx512Variant;
#else
        default: return nullptr;
#endif
    }
    return nullptr;
}

Level choose_level(Level detected, const char* cap) noexcept {
    if (cap == nullptr) return detected;
    const std::optional<Level> limit = parse_level(cap);
    if (!limit || static_cast<int>(*limit) >= static_cast<int>(detected)) return detected;
    return *limit;
}

const Variant& selected_variant() noexcept {
    static const Variant& variant = choose();
    return variant;
}

}  // namespace zelvo::pow::simd
