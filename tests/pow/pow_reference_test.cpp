// The proof of work against independent references: the shared test vectors,
// OpenSSL's SHA3-256 (for the permutation) and SHA-256 (for whole matrices), and the
// b3sum tool (for the keyed BLAKE3 compression).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "pow/batch.hpp"
#include "pow/pow.hpp"
#include "stream.hpp"
#include "support/hex.hpp"
#include "support/pow_vectors.hpp"

namespace zelvo::pow {
namespace {

using test::hex;

// Compares each step of the proof of work with a result computed elsewhere. The vector tests go
// from the matrix through the hash stages to the final value and the batch call, so the earliest
// failure points to the step at fault. This helper supplies OpenSSL digests both for the matrix
// entries and for the sponge that exercises the bare permutation. The keyed hash is compared with
// an external command, and that test is skipped where the command is absent.
std::vector<std::uint8_t> digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
    out.resize(len);
    return out;
}

// ---- Shared vectors ------------------------------------------------------------

class PowVectorsTest : public ::testing::Test {
protected:
    // The tests loop over the vectors, so an empty list would let them pass without checking
    // anything.
    void SetUp() override { ASSERT_FALSE(vectors().empty()); }
    static const std::vector<test::PowVector>& vectors() { return test::pow_vectors(); }
};

TEST_F(PowVectorsTest, Matrix) {
    for (const test::PowVector& v : vectors()) {
        SCOPED_TRACE(v.label());
        auto matrix = PowMatrix::generate(v.job.pre_pow_hash);
        ASSERT_TRUE(matrix) << matrix.error().display();

        // Widened to int because vectors of different element types cannot be compared.
        std::vector<int> row0(matrix->rows[0].begin(), matrix->rows[0].end());
        EXPECT_EQ(row0, v.matrix_row0);

        // The digest covers the entries row by row, one byte each, so both the order and the
        // narrowing affect the result.
        std::vector<std::uint8_t> entries;
        for (const auto& row : matrix->rows)
            for (std::uint16_t e : row) entries.push_back(static_cast<std::uint8_t>(e));
        EXPECT_EQ(hex(digest(EVP_sha256(), entries)), v.matrix_sha256);

        // Candidates consumed: replay the stream and count the rejections.
        test::Xoshiro rng{v.job.pre_pow_hash};
        // Counts the accepted candidate too, so a stream whose first matrix has full rank gives 1.
        // The cap of 100 keeps a broken generator or rank function from looping forever.
        int attempts = 0;
        test::Candidate candidate;
        do {
            candidate = test::next_candidate(rng);
            ++attempts;
        } while (PowMatrix::rank(candidate) != 64 && attempts < 100);
        EXPECT_EQ(attempts, v.matrix_attempts);
        // The replay stops at the first candidate of rank 64, so equality shows that generate took
        // that one and not a later one.
        EXPECT_EQ(candidate, matrix->rows);
    }
}

TEST_F(PowVectorsTest, Stages) {
    for (const test::PowVector& v : vectors()) {
        SCOPED_TRACE(v.label());
        auto state = BlockState::create(v.job);
        ASSERT_TRUE(state) << state.error().display();
        // Each stage is fed the output of the one before, so an error here also shows up in the
        // later comparisons; look at the first mismatch.
        const Hash32 keccak = keccak_stage(state->keccak_state, v.nonce);
        EXPECT_EQ(hex(keccak), v.keccak_stage);
        const Hash32 mixed = state->matrix->heavy_hash(keccak);
        EXPECT_EQ(hex(mixed), v.heavy_hash);
        EXPECT_EQ(state->calculate_pow(v.nonce).to_hex(), v.pow_value);
    }
}

TEST_F(PowVectorsTest, BatchGivesTheSameValues) {
    for (const test::PowVector& v : vectors()) {
        SCOPED_TRACE(v.label());
        auto state = BlockState::create(v.job);
        ASSERT_TRUE(state);
        std::array<std::uint64_t, kMaxBatch> nonces;
        for (std::size_t i = 0; i < nonces.size(); ++i) nonces[i] = v.nonce + i;  // the vector's nonce first
        std::array<Uint256, kMaxBatch> values;
        calculate_pow_many(*state, nonces.data(), nonces.size(), values.data());
        // Only the first entry has a reference value; the others are there to fill the batch.
        EXPECT_EQ(values[0].to_hex(), v.pow_value);
    }
}

// ---- Keccak-f[1600] as SHA3-256 ------------------------------------------------

// The SHA3-256 sponge (rate 136 bytes, domain padding 0x06 ... 0x80) on our permutation.
std::vector<std::uint8_t> sha3_256(std::span<const std::uint8_t> message) {
    // The 200-byte state less a capacity of twice the 32-byte digest.
    constexpr std::size_t kRate = 136;
    std::vector<std::uint8_t> padded(message.begin(), message.end());
    // The padding byte is added even when the message already fills a block, so 136 bytes of
    // message take two blocks.
    padded.push_back(0x06);
    while (padded.size() % kRate != 0) padded.push_back(0);
    // Combined with OR because both padding marks can share a byte: a 135-byte message ends in
    // 0x86.
    padded.back() |= 0x80;

    KeccakState state{};
    for (std::size_t block = 0; block < padded.size(); block += kRate) {
        // Bytes enter each 64-bit word lowest first: byte 9 goes into word 1, shifted left by 8.
        for (std::size_t i = 0; i < kRate; ++i)
            state[i / 8] ^= std::uint64_t{padded[block + i]} << (8 * (i % 8));
        keccak_f1600(state);
    }
    // The digest is shorter than the rate, so one read of the state is enough, with no further
    // permutation.
    std::vector<std::uint8_t> out(32);
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
    return out;
}

TEST(KeccakF1600Test, Sha3OnThePermutationMatchesOpenSsl) {
    // The lengths lie on both sides of the block edges at 136 and 272, where the padding changes
    // shape or adds a block.
    for (std::size_t length : {0, 1, 3, 8, 80, 135, 136, 137, 200, 271, 272, 1000}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> message(length);
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 131 + length);
        EXPECT_EQ(hex(sha3_256(message)), hex(digest(EVP_sha3_256(), message)));
    }
}

// ---- Keyed BLAKE3 against b3sum ------------------------------------------------

bool have_b3sum() { return std::system("command -v b3sum >/dev/null 2>&1") == 0; }

// The tool takes the key from standard input, so the message has to come from a file. The process
// id in the directory name keeps test processes running at the same time apart.
std::string b3sum_keyed(const Hash32& key, const Hash32& input) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zelvo_pow_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto key_file = dir / "key";
    const auto input_file = dir / "input";
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // both files before the command reads them.
    std::ofstream(key_file, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
    std::ofstream(input_file, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());

    const std::string command =
        "b3sum --keyed --no-names '" + input_file.string() + "' < '" + key_file.string() + "'";
    // Stays empty if the command cannot be started, which the caller then sees as a mismatch.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(ZelvoHeavyHashTest, MatchesB3sumKeyedHash) {
    if (!have_b3sum()) GTEST_SKIP() << "b3sum is not installed";

    // The 14 characters of the text are followed by 18 zero bytes, which fill the key to 32 bytes.
    Hash32 key{};
    const std::string text = "ZelvoHeavyHash";
    std::copy(text.begin(), text.end(), key.begin());

    std::vector<Hash32> inputs;
    inputs.push_back({});
    Hash32 ones;
    ones.fill(0xFF);
    inputs.push_back(ones);
    Hash32 counting;
    // Every byte is different, so a mistake in byte or word order changes the hash.
    for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
    inputs.push_back(counting);
    Hash32 last_byte{};
    last_byte[31] = 0x80;  // the top byte of the last message word
    inputs.push_back(last_byte);
    // An input of the kind the first stage produces, next to the regular patterns above.
    inputs.push_back(keccak_stage(kPowP, 0x0123456789abcdef));

    for (const Hash32& input : inputs) {
        SCOPED_TRACE(hex(input));
        EXPECT_EQ(hex(zelvo_heavy_hash(input)), b3sum_keyed(key, input));
    }
}

}  // namespace
}  // namespace zelvo::pow
