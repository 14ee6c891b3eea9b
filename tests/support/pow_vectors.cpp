/*
 * Reads the vector file and turns its "pow" section into typed records, while other sections are
 * handed out as plain JSON. Each vector_section call reads the file afresh; only the converted
 * "pow" list is kept.
 */
#include "support/pow_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/hex.hpp"

namespace zelvo::test {
namespace {

const std::string kFile = std::string(ZELVO_TEST_DATA_DIR) + "/pow_vectors.json";

nlohmann::json load_file() {
    std::ifstream in(kFile);
    if (!in) {
        ADD_FAILURE() << "cannot read the test vectors " << kFile;
        // An empty object has no sections, so vector_section goes on to report the missing section
        // too and returns an empty array.
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(in);
}

std::uint64_t word(const nlohmann::json& j) { return hex64(j.get<std::string>()); }

}  // namespace

// The first 8 bytes of the hash are its limb 0 as it lies in memory.
std::string PowVector::label() const {
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(job.pre_pow_hash.data()), 8)) + " nonce " +
           std::to_string(nonce);
}

nlohmann::json vector_section(std::string_view name) {
    const nlohmann::json file = load_file();
    const auto section = file.find(name);
    if (section == file.end()) {
        ADD_FAILURE() << kFile << " has no section " << name;
        return nlohmann::json::array();
    }
    return *section;
}

const std::vector<PowVector>& pow_vectors() {
    // Built on the first call and kept, even when empty. If parsing or a missing field throws,
    // nothing is kept and the next call tries again.
    static const std::vector<PowVector> vectors = [] {
        std::vector<PowVector> out;
        for (const auto& v : vector_section("pow")) {
            PowVector x;
            for (std::size_t i = 0; i < 4; ++i) x.job.pre_pow_hash[i] = word(v.at("pre_pow_hash").at(i));
            x.job.timestamp = word(v.at("timestamp"));
            x.nonce = word(v.at("nonce"));
            x.matrix_attempts = v.at("matrix_attempts").get<int>();
            x.matrix_row0 = v.at("matrix_row0").get<std::vector<int>>();
            x.matrix_sha256 = v.at("matrix_sha256").get<std::string>();
            x.keccak_stage = v.at("keccak_stage").get<std::string>();
            x.heavy_hash = v.at("heavy_hash").get<std::string>();
            x.pow_value = v.at("pow_value").get<std::string>();
            x.value = hex256(x.pow_value);
            out.push_back(std::move(x));
        }
        return out;
    }();
    return vectors;
}

}  // namespace zelvo::test
