// The small functions of the message model; reading, writing and diagnostic
// rendering have files of their own (message_reader.cpp, message_writer.cpp,
// message_diagnostic.cpp).
#include "stratum/message.hpp"

namespace zelvo::stratum {

// The names match the enumerator spellings and are string literals, so the returned view stays
// valid for the life of the program.
std::string_view name(StratumErrorCode code) noexcept {
    switch (code) {
        case StratumErrorCode::Unknown: return "Unknown";
        case StratumErrorCode::JobNotFound: return "JobNotFound";
        case StratumErrorCode::DuplicateShare: return "DuplicateShare";
        case StratumErrorCode::LowDifficultyShare: return "LowDifficultyShare";
        case StratumErrorCode::Unauthorized: return "Unauthorized";
        case StratumErrorCode::NotSubscribed: return "NotSubscribed";
    }
    // Reached for a number outside the enumerators, which the enum's 8-bit storage can hold, such
    // as 26.
    return "Unknown";
}

// Maps by position in Variant, so the cases must follow the order of its alternatives; index 5,
// MiningSubmit, takes the default branch.
std::string_view StratumCommand::method() const noexcept {
    switch (value.index()) {
        case 0: return "mining.set_extranonce";
        case 1: return "mining.set_difficulty";
        case 2: return "mining.notify";
        case 3: return "mining.subscribe";
        case 4: return "mining.authorize";
        default: return "mining.submit";
    }
}

// Leaves jsonrpc and error unset. An empty id stays empty in the line.
StratumLine make_command_line(std::optional<std::uint32_t> id, StratumCommand::Variant command) {
    StratumLine line;
    line.id = id;
    line.payload.value = StratumCommand{std::move(command)};
    return line;
}

// Wraps the result in the payload's own StratumResult record, a different type with the same name.
StratumLine make_result_line(std::optional<std::uint32_t> id, StratumResult result,
                             std::optional<StratumError> error) {
    StratumLine line;
    line.id = id;
    line.payload.value = StratumLinePayload::StratumResult{std::move(result)};
    line.error = std::move(error);
    return line;
}

}  // namespace zelvo::stratum
