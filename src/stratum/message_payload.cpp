// Decoding of a line's payload from the values the reader collected: the command
// forms by method name, then the result forms, each tried in declaration order.
#include "stratum/message_payload.hpp"

#include <limits>

namespace zelvo::stratum::payload {
namespace {

using json = nlohmann::json;

bool is_string(const json& v) { return v.is_string(); }
// Needs a string value, since get_ref throws on another type; callers test is_string first. The
// reference points into the JSON value, so it lasts no longer than that value.
const std::string& str(const json& v) { return v.get_ref<const std::string&>(); }

// The parser stores integers without a minus sign as unsigned, so -1 and 1.0 both fail this test.
bool is_u64(const json& v) { return v.is_number_unsigned(); }

// Comes first in the conditions below, because indexing a const JSON array past its end is
// undefined; the length test keeps p[0], p[1] and so on in range.
bool array_of(const json& v, std::size_t n) { return v.is_array() && v.size() == n; }

// The two forms differ in length, so no array fits both.
std::optional<SetExtranonce> read_set_extranonce(const json& p) {
    // A nonce size above 32 bits, such as 4294967296, makes the whole form fail; it is not
    // truncated.
    if (array_of(p, 2) && is_string(p[0]) && is_u32(p[1])) {
        return SetExtranoncePlain{str(p[0]), static_cast<std::uint32_t>(p[1].get<std::uint64_t>())};
    }
    if (array_of(p, 1) && is_string(p[0])) return SetExtranoncePlainEth{str(p[0])};
    return std::nullopt;
}

// Accepts any sign and size of number, zero included; whether it makes a usable target is decided
// later by difficulty_to_target. Integers beyond 24 bits may round: 16777217 becomes 16777216.
std::optional<float> read_difficulty(const json& p) {
    if (!array_of(p, 1)) return std::nullopt;
    const json& d = p[0];
    // Must precede the is_number_integer test, which is also true for unsigned values; read as
    // int64, a number of 2^63 or more would turn negative.
    if (d.is_number_unsigned()) return static_cast<float>(d.get<std::uint64_t>());
    if (d.is_number_integer()) return static_cast<float>(d.get<std::int64_t>());
    if (d.is_number_float()) return static_cast<float>(d.get<double>());
    return std::nullopt;
}

// Tries the three-element form, then the nine-element one. A wrong element gives an empty result,
// never a partly filled record.
std::optional<MiningNotify> read_notify(const json& p) {
    if (array_of(p, 3) && is_string(p[0]) && array_of(p[1], 4) && is_u64(p[2])) {
        // The hash words start at zero and are filled by the loop; the record is returned only
        // when all four were unsigned numbers.
        MiningNotifyShort n{str(p[0]), {}, p[2].get<std::uint64_t>()};
        bool words_ok = true;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!is_u64(p[1][i])) {
                words_ok = false;
                break;
            }
            n.pre_pow_hash[i] = p[1][i].get<std::uint64_t>();
        }
        if (words_ok) return n;
    }
    // List and flag are tested up front and the texts one by one afterwards, so a mismatch found
    // in the loops can return at once: no further form follows.
    if (array_of(p, 9) && p[4].is_array() && p[8].is_boolean()) {
        MiningNotifyLong n;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!is_string(p[i])) return std::nullopt;
            n.leading[i] = str(p[i]);
        }
        // An empty list is accepted and leaves n.list empty.
        for (const auto& item : p[4]) {
            if (!is_string(item)) return std::nullopt;
            n.list.push_back(str(item));
        }
        for (std::size_t i = 0; i < 3; ++i) {
            // Covers elements 5, 6 and 7, between the list at 4 and the flag at 8.
            if (!is_string(p[5 + i])) return std::nullopt;
            n.trailing[i] = str(p[5 + i]);
        }
        n.flag = p[8].get<bool>();
        return n;
    }
    return std::nullopt;
}

// The array's length selects the form, and one element that is not text rejects it.
std::optional<MiningSubscribe> read_subscribe(const json& p) {
    if (array_of(p, 1) && is_string(p[0])) return MiningSubscribeDefault{str(p[0])};
    if (array_of(p, 2) && is_string(p[0]) && is_string(p[1])) return MiningSubscribeOptions{str(p[0]), str(p[1])};
    return std::nullopt;
}

std::optional<StratumCommand::Authorize> read_authorize(const json& p) {
    if (array_of(p, 2) && is_string(p[0]) && is_string(p[1])) return StratumCommand::Authorize{str(p[0]), str(p[1])};
    return std::nullopt;
}

// Checks only that the elements are texts; the nonce's digits are not examined here.
std::optional<MiningSubmit> read_submit(const json& p) {
    if (array_of(p, 3) && is_string(p[0]) && is_string(p[1]) && is_string(p[2])) {
        return MiningSubmitShort{str(p[0]), str(p[1]), str(p[2])};
    }
    if (array_of(p, 5)) {
        MiningSubmitLong s;
        for (std::size_t i = 0; i < 5; ++i) {
            if (!is_string(p[i])) return std::nullopt;
            s.texts[i] = str(p[i]);
        }
        return s;
    }
    return std::nullopt;
}

// The one value of `key`; null when the key is absent or appears more than once.
const json* single(const Entries& entries, std::string_view key) {
    const json* found = nullptr;
    for (const auto& [k, v] : entries) {
        if (k != key) continue;
        // A second occurrence cancels the first even when the values are equal, so a line with two
        // "method" keys cannot become a command.
        if (found) return nullptr;
        found = &v;
    }
    // Points into entries, so the caller must not change the collection while using it.
    return found;
}

}  // namespace

// 4294967295 passes and 4294967296 does not. The line reader uses the same test for "id".
bool is_u32(const json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// An unknown method, or parameters that do not fit it, gives an empty result and not an error,
// which lets the line reader go on to try the line as a result. Other collected keys are ignored.
std::optional<StratumCommand> read_command(const Entries& entries) {
    const json* method = single(entries, "method");
    const json* params = single(entries, "params");
    if (!method || !params || !method->is_string()) return std::nullopt;
    const std::string& m = str(*method);
    if (m == "mining.set_extranonce" || m == "set_extranonce") {
        if (auto p = read_set_extranonce(*params)) return StratumCommand{StratumCommand::SetExtranonce{std::move(*p)}};
    } else if (m == "mining.set_difficulty") {
        if (auto d = read_difficulty(*params)) return StratumCommand{StratumCommand::MiningSetDifficulty{*d}};
    } else if (m == "mining.notify") {
        if (auto p = read_notify(*params)) return StratumCommand{StratumCommand::MiningNotify{std::move(*p)}};
    } else if (m == "mining.subscribe") {
        if (auto p = read_subscribe(*params)) return StratumCommand{StratumCommand::Subscribe{std::move(*p)}};
    } else if (m == "mining.authorize") {
        // Authorize has no separate parameter type, so the decoded value is already the command
        // alternative and needs no wrapping.
        if (auto p = read_authorize(*params)) return StratumCommand{std::move(*p)};
    } else if (m == "mining.submit") {
        if (auto p = read_submit(*params)) return StratumCommand{StratumCommand::MiningSubmit{std::move(*p)}};
    }
    return std::nullopt;
}

std::optional<StratumResult> read_result(const Entries& entries) {
    const json* r = single(entries, "result");
    if (!r) return std::nullopt;
    // A "result" that is present but null is a valid Plain with no value; only a missing or
    // repeated key counts as no result.
    if (r->is_null()) return StratumResult{StratumResult::Plain{}};
    if (r->is_boolean()) return StratumResult{StratumResult::Plain{r->get<bool>()}};
    if (array_of(*r, 2) && (*r)[0].is_boolean() && is_string((*r)[1])) {
        return StratumResult{StratumResult::Eth{(*r)[0].get<bool>(), str((*r)[1])}};
    }
    // Lengths 2 and 3 tell Eth from Subscribe, so the order of these two tests does not affect the
    // outcome.
    if (array_of(*r, 3) && (*r)[0].is_array() && is_string((*r)[1]) && is_u32((*r)[2])) {
        StratumResult::Subscribe s;
        for (const auto& pair : (*r)[0]) {
            // One malformed pair rejects the whole result. An empty list of pairs is accepted.
            if (!array_of(pair, 2) || !is_string(pair[0]) || !is_string(pair[1])) return std::nullopt;
            s.subscriptions.emplace_back(str(pair[0]), str(pair[1]));
        }
        s.extranonce = str((*r)[1]);
        s.nonce_size = static_cast<std::uint32_t>((*r)[2].get<std::uint64_t>());
        return StratumResult{std::move(s)};
    }
    return std::nullopt;
}

}  // namespace zelvo::stratum::payload
