// Difficulty, extranonce and job conversions for the Stratum session.
#include "stratum/job_params.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "logging/log.hpp"

namespace zelvo::stratum {

// Computes 65535 * 2^208 / difficulty. Only the float reciprocal is rounded; the rest is integer
// arithmetic on its bits. For difficulty 1 the exponent is 127 and the mantissa 2^23, so v = 65535
// * 2^23 is shifted by 185, which gives 65535 * 2^208.
Result<pow::Uint256> difficulty_to_target(float difficulty) {
    // 1 / 0 is infinite, whose exponent is far too big below; said here without
    // dividing by zero.
    if (difficulty == 0.0f) return Error::msg("Target is too big");
    const float reciprocal = 1.0f / difficulty;
    const auto bits = std::bit_cast<std::uint32_t>(reciprocal);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint64_t fraction = bits & 0x7FFFFF;
    // A normal float has an implied top bit. A subnormal one has none and its scale is that of
    // exponent 1, so doubling the fraction makes the same formula fit exponent 0.
    const std::uint64_t mantissa = exponent != 0 ? (fraction | 0x800000) : (fraction << 1);
    const std::uint64_t v = mantissa * 65535;  // at most 40 bits

    // target = v * 2^(exponent + 58), exactly, in 256 bits.
    pow::Uint256 target;
    // The reciprocal of an infinite difficulty is 0, which gives the zero target.
    if (v == 0) return target;
    const std::uint32_t shift = exponent + 58;
    const std::uint32_t limb = shift / 64;
    const std::uint32_t within = shift % 64;
    // The bits that spill into the next limb. Shifting a 64-bit value by 64 is undefined, hence
    // the case for 0.
    const std::uint64_t carry = within == 0 ? 0 : v >> (64 - within);
    // The target must fit 256 bits: difficulty 2^-32 still does, while 2^-33 carries out of limb 3
    // and is refused. This also keeps limb + 1 below in range.
    if (limb >= 4 || (limb == 3 && carry != 0)) return Error::msg("Target is too big");
    target.limbs[limb] = v << within;
    if (carry != 0) target.limbs[limb + 1] = carry;
    return target;
}

std::string format_difficulty(float difficulty) { return format_f32(difficulty); }

// Splits the 64-bit nonce: the low nonce_size bytes are free to search, the extranonce is fixed
// above them. "abcd" with size 6 gives the mask 2^48 - 1 and the fixed part 0xabcd000000000000.
Result<NonceLimits> nonce_limits(std::string_view extranonce, std::uint32_t nonce_size) {
    auto value = parse_hex_u64(extranonce);
    if (!value) return std::move(value).error();
    // Computed in 64 bits: a size of 2^29 bytes or more must not wrap round to a
    // small number of bits.
    const std::uint64_t bits = 8 * std::uint64_t{nonce_size};
    // From 8 bytes up the whole nonce is free and the extranonce has no place in it; the shifts
    // below would be undefined for 64 bits.
    if (bits >= 64) return NonceLimits{~std::uint64_t{0}, 0};
    return NonceLimits{(std::uint64_t{1} << bits) - 1, *value << bits};
}

Result<std::uint32_t> eth_nonce_size(std::string_view extranonce) {
    // An odd digit count is rounded up to whole bytes: 3 digits take 2 and leave 6, 14 leave 1,
    // and 15 would leave none.
    if (extranonce.size() >= 15) {
        return Error::msg(fmt::format("The extra nonce {} leaves no room for a nonce", debug_quoted(extranonce)));
    }
    return static_cast<std::uint32_t>(8 - (extranonce.size() + 1) / 2);
}

Result<void> JobParams::set_difficulty(float difficulty) {
    auto computed = difficulty_to_target(difficulty);
    if (!computed) return std::move(computed).error();
    // Assigned only on success, so a refused difficulty leaves the previous target in force.
    target = *computed;
    log::get(log::targets::stratum).info("Difficulty: {}, Target: 0x{}", format_difficulty(difficulty), target.to_hex());
    return {};
}

Result<void> JobParams::apply_extranonce(std::string_view text, std::uint32_t nonce_size) {
    extranonce = std::string(text);
    auto limits = nonce_limits(text, nonce_size);
    if (!limits) return std::move(limits).error();
    nonce_mask = limits->nonce_mask;
    nonce_fixed = limits->nonce_fixed;
    return {};
}

Result<void> JobParams::apply(const SetExtranonce& message) {
    if (const auto* plain = std::get_if<SetExtranoncePlain>(&message)) {
        return apply_extranonce(plain->extranonce, plain->nonce_size);
    }
    const auto& eth = std::get<SetExtranoncePlainEth>(message);
    auto size = eth_nonce_size(eth.extranonce);
    if (!size) return std::move(size).error();
    return apply_extranonce(eth.extranonce, *size);
}

Result<void> JobParams::apply(const StratumResult::Subscribe& result) {
    return apply_extranonce(result.extranonce, result.nonce_size);
}

// Combines the notification with the target and nonce range in force now. The job holds its own
// copies, so a difficulty or extranonce applied later affects only jobs built after it.
work::MiningJob JobParams::build_job(const MiningNotifyShort& notify) const {
    work::MiningJob job;
    job.job_id = notify.job_id;
    job.pre_pow_hash = notify.pre_pow_hash;
    job.timestamp = notify.timestamp;
    job.nonce = 0;
    job.target = target;
    job.nonce_mask = nonce_mask;
    job.nonce_fixed = nonce_fixed;
    return job;
}

}  // namespace zelvo::stratum
