// The shared test vectors (tests/data/pow_vectors.json), computed by an independent
// reference implementation: the proof of work stage by stage, and the Stratum job
// parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pow/pow.hpp"

namespace zelvo::test {

struct PowVector {
    pow::BlockInput job;  // pre-PoW hash and timestamp
    std::uint64_t nonce = 0;
    int matrix_attempts = 0;
    std::vector<int> matrix_row0;
    // As the file writes them: lowercase hex, byte 0 first ...
    std::string matrix_sha256;
    std::string keccak_stage;
    std::string heavy_hash;
    // ... and the final value, most significant digit first.
    std::string pow_value;
    pow::Uint256 value;  // pow_value as a number

    // Names the vector in test traces.
    std::string label() const;
};

// The "pow" section, read once per test program. A missing or unreadable file
// fails the calling test and gives no vectors.
const std::vector<PowVector>& pow_vectors();

// Any section as it stands in the file ("difficulty", "extranonce", ...).
nlohmann::json vector_section(std::string_view name);

}  // namespace zelvo::test
