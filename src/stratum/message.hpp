// Stratum messages: one JSON object per line, in both directions.
//
// Every line becomes a `StratumLine`. Reading is strict and never repairs a line:
// the first fault fails the whole line with a one-line description that ends in
// " at line {} column {}". Writing is compact, keys in a fixed order:
//
//   {"id":N|null, "method":..,"params":[..] | "result":.., ["jsonrpc":..,] "error":null|[..]}
//
// Alternatives without a tag (parameter forms, result forms, the payload itself) are
// tried in declaration order; the first one that fits wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/text.hpp"
#include "stratum/number_text.hpp"

namespace zelvo::stratum {

// --- Parameter forms --------------------------------------------------------------

// ["a1b2c3d4", 4]: the extranonce and the bytes of the nonce left to the miner.
struct SetExtranoncePlain {
    std::string extranonce;
    std::uint32_t nonce_size = 0;
    friend bool operator==(const SetExtranoncePlain&, const SetExtranoncePlain&) = default;
};

// ["a1b2"]: the extranonce alone; the nonce size follows from its length.
struct SetExtranoncePlainEth {
    std::string extranonce;
    friend bool operator==(const SetExtranoncePlainEth&, const SetExtranoncePlainEth&) = default;
};

using SetExtranonce = std::variant<SetExtranoncePlain, SetExtranoncePlainEth>;

// ["7d2f", [w0, w1, w2, w3], timestamp]
struct MiningNotifyShort {
    std::string job_id;
    std::array<std::uint64_t, 4> pre_pow_hash{};
    std::uint64_t timestamp = 0;
    friend bool operator==(const MiningNotifyShort&, const MiningNotifyShort&) = default;
};

// Nine elements: four texts, a list of texts, three texts, a boolean. Read and
// written, never acted on.
struct MiningNotifyLong {
    std::array<std::string, 4> leading;
    std::vector<std::string> list;
    std::array<std::string, 3> trailing;
    bool flag = false;
    friend bool operator==(const MiningNotifyLong&, const MiningNotifyLong&) = default;
};

using MiningNotify = std::variant<MiningNotifyShort, MiningNotifyLong>;

// ["zelvo-miner/0.1.0"]
struct MiningSubscribeDefault {
    std::string agent;
    friend bool operator==(const MiningSubscribeDefault&, const MiningSubscribeDefault&) = default;
};

// Two texts. Read and written, never acted on.
struct MiningSubscribeOptions {
    std::string first;
    std::string second;
    friend bool operator==(const MiningSubscribeOptions&, const MiningSubscribeOptions&) = default;
};

using MiningSubscribe = std::variant<MiningSubscribeDefault, MiningSubscribeOptions>;

// [mining address, job id, nonce as sixteen hexadecimal digits]
struct MiningSubmitShort {
    std::string mining_address;
    std::string job_id;
    std::string nonce;
    friend bool operator==(const MiningSubmitShort&, const MiningSubmitShort&) = default;
};

// Five texts. Read and written, never acted on.
struct MiningSubmitLong {
    std::array<std::string, 5> texts;
    friend bool operator==(const MiningSubmitLong&, const MiningSubmitLong&) = default;
};

using MiningSubmit = std::variant<MiningSubmitShort, MiningSubmitLong>;

// --- Commands -----------------------------------------------------------------------

// A request or notification: "method" selects the variant, "params" holds its array.
struct StratumCommand {
    // "mining.set_extranonce" (also read as "set_extranonce")
    struct SetExtranonce {
        stratum::SetExtranonce params;
        friend bool operator==(const SetExtranonce&, const SetExtranonce&) = default;
    };
    // "mining.set_difficulty": a one-element array holding any JSON number.
    struct MiningSetDifficulty {
        float difficulty = 0.0f;
        friend bool operator==(const MiningSetDifficulty&, const MiningSetDifficulty&) = default;
    };
    // "mining.notify"
    struct MiningNotify {
        stratum::MiningNotify params;
        friend bool operator==(const MiningNotify&, const MiningNotify&) = default;
    };
    // "mining.subscribe"
    struct Subscribe {
        MiningSubscribe params;
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };
    // "mining.authorize": [mining address, password]
    struct Authorize {
        std::string mining_address;
        std::string password;
        friend bool operator==(const Authorize&, const Authorize&) = default;
    };
    // "mining.submit"
    struct MiningSubmit {
        stratum::MiningSubmit params;
        friend bool operator==(const MiningSubmit&, const MiningSubmit&) = default;
    };

    using Variant = std::variant<SetExtranonce, MiningSetDifficulty, MiningNotify, Subscribe, Authorize, MiningSubmit>;
    Variant value;

    // The method name written for this command.
    std::string_view method() const noexcept;

    friend bool operator==(const StratumCommand&, const StratumCommand&) = default;
};

// Method names accepted when reading, in the order they are tried.
inline constexpr std::array<std::string_view, 7> kStratumMethods = {
    "mining.set_extranonce", "set_extranonce", "mining.set_difficulty", "mining.notify",
    "mining.subscribe",      "mining.authorize", "mining.submit"};

// --- Results ------------------------------------------------------------------------

// The value of "result": tried as Plain, then Eth, then Subscribe.
struct StratumResult {
    // true, false or null
    struct Plain {
        std::optional<bool> value;
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    // [bool, "text"]
    struct Eth {
        bool value = false;
        std::string text;
        friend bool operator==(const Eth&, const Eth&) = default;
    };
    // [[["a","b"],...], "extranonce", nonce_size]
    struct Subscribe {
        std::vector<std::pair<std::string, std::string>> subscriptions;
        std::string extranonce;
        std::uint32_t nonce_size = 0;
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };

    std::variant<Plain, Eth, Subscribe> value;

    friend bool operator==(const StratumResult&, const StratumResult&) = default;
};

// --- Errors -------------------------------------------------------------------------

// Written and read as its number.
enum class StratumErrorCode : std::uint8_t {
    Unknown = 20,
    JobNotFound = 21,
    DuplicateShare = 22,
    LowDifficultyShare = 23,
    Unauthorized = 24,
    NotSubscribed = 25,
};

// "Unknown", "JobNotFound", ...
std::string_view name(StratumErrorCode code) noexcept;

// [code, "message", data]; `data` is absent when the JSON value is null.
struct StratumError {
    StratumErrorCode code = StratumErrorCode::Unknown;
    std::string message;
    std::optional<nlohmann::json> data;
    friend bool operator==(const StratumError&, const StratumError&) = default;
};

// --- The line -----------------------------------------------------------------------

// What a line says: a command, or (tried second) a result.
struct StratumLinePayload {
    // The response record: {"result": ...}
    struct StratumResult {
        stratum::StratumResult result;
        friend bool operator==(const StratumResult&, const StratumResult&) = default;
    };

    std::variant<StratumCommand, StratumResult> value;

    friend bool operator==(const StratumLinePayload&, const StratumLinePayload&) = default;
};

struct StratumLine {
    std::optional<std::uint32_t> id;
    StratumLinePayload payload;
    std::optional<std::string> jsonrpc;
    std::optional<StratumError> error;

    // The command or the result of the payload, or null when it is the other one.
    const StratumCommand* command() const noexcept { return std::get_if<StratumCommand>(&payload.value); }
    const StratumResult* result() const noexcept {
        const auto* r = std::get_if<StratumLinePayload::StratumResult>(&payload.value);
        return r ? &r->result : nullptr;
    }

    friend bool operator==(const StratumLine&, const StratumLine&) = default;
};

// Convenience constructors for the lines this client builds.
StratumLine make_command_line(std::optional<std::uint32_t> id, StratumCommand::Variant command);
StratumLine make_result_line(std::optional<std::uint32_t> id, StratumResult result,
                             std::optional<StratumError> error = std::nullopt);

// --- Reading (message_reader.cpp) and writing (message_writer.cpp) ------------------

// The one text every payload failure is reported with.
inline constexpr std::string_view kPayloadMismatch =
    "data did not match any variant of untagged enum StratumLinePayload";

// Nesting deeper than this fails the line cleanly.
inline constexpr int kMaxNesting = 128;

// One line of text (without its end-of-line) into a StratumLine. On failure the
// error's display text is the reader's description with its position, e.g.
// "duplicate field `id` at line 1 column 14".
Result<StratumLine> read_line(std::string_view text);

// Appends the compact JSON text of `line` (no end-of-line) to `out`. Fails only when a
// text is not valid UTF-8; `out` is then left as it was.
Result<void> write_line(const StratumLine& line, std::string& out);
Result<std::string> write_line(const StratumLine& line);

// --- Diagnostic rendering (message_diagnostic.cpp) ---------------------------------

// StratumLine { id: Some(3), payload: StratumResult { result: Plain(Some(true)) },
//               jsonrpc: None, error: None }
std::string diagnostic(const StratumLine& line);
std::string diagnostic(const StratumCommand& command);
std::string diagnostic(const StratumResult& result);
std::string diagnostic(const StratumError& error);

}  // namespace zelvo::stratum
