// Work records, the matrix derivation, the matrix product and the block state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "pow/keccak_round.hpp"
#include "pow/matrix_detail.hpp"
#include "pow/pow.hpp"
#include "stream.hpp"

namespace zelvo::pow {
namespace {

using test::Candidate;
using test::Xoshiro;

// ---- Uint256 ----------------------------------------------------------------

TEST(Uint256Test, FromBytesReadsLittleEndianLimbsLeastSignificantFirst) {
    struct Case {
        const char* name;
        std::size_t byte;
        std::uint8_t value;
        Uint256 expected;
    };
    // One byte is set in an otherwise zero hash, so a case fixes both the limb (byte / 8) and the
    // place inside it (byte % 8). Byte 7 holding 0x80 lands on bit 7 * 8 + 7 = 63 of limb 0.
    const Case cases[] = {
        {"byte 0 is the low byte of limb 0", 0, 0x01, {{1, 0, 0, 0}}},
        {"byte 7 is the high byte of limb 0", 7, 0x80, {{std::uint64_t{1} << 63, 0, 0, 0}}},
        {"byte 8 is the low byte of limb 1", 8, 0x01, {{0, 1, 0, 0}}},
        {"byte 31 is the high byte of limb 3", 31, 0x80, {{0, 0, 0, std::uint64_t{1} << 63}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hash32 bytes{};
        bytes[c.byte] = c.value;
        EXPECT_EQ(Uint256::from_bytes(bytes), c.expected);
    }

    // Every byte differs from the others here, so swapped bytes or limbs that the single-bit cases
    // happen to miss would show up.
    Hash32 counting;
    for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Uint256::from_bytes(counting),
              (Uint256{{0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110, 0x1f1e1d1c1b1a1918}}));
}

TEST(Uint256Test, HexIsMostSignificantFirstLowercaseZeroFilled) {
    EXPECT_EQ(Uint256{}.to_hex(), std::string(64, '0'));
    EXPECT_EQ((Uint256{{1, 0, 0, 0}}).to_hex(), std::string(63, '0') + "1");
    EXPECT_EQ((Uint256{{0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110, 0x1f1e1d1c1b1a1918}}).to_hex(),
              "1f1e1d1c1b1a1918"
              "1716151413121110"
              "0f0e0d0c0b0a0908"
              "0706050403020100");
    // The value sits in the top of limb 3, so its own trailing zeros and the three zero limbs must
    // all be printed: 6 digits plus 58 zeros make 64.
    EXPECT_EQ((Uint256{{0, 0, 0, 0xABCDEF0000000000}}).to_hex(), "abcdef" + std::string(58, '0'));
}

TEST(Uint256Test, MeetsComparesFromTheMostSignificantLimb) {
    const Uint256 target{{0x10, 0x20, 0x30, 0x40}};
    struct Case {
        const char* name;
        Uint256 value;
        bool meets;
    };
    // The highest limb that differs decides. With limb 2 at 0x2f against 0x30, all-ones limbs
    // below it do not matter; with limb 1 at 0x21 against 0x20, a zero limb 0 does not help.
    const Case cases[] = {
        {"equal to the target", target, true},
        {"one above in limb 0", {{0x11, 0x20, 0x30, 0x40}}, false},
        {"one below in limb 0", {{0x0f, 0x20, 0x30, 0x40}}, true},
        {"smaller in limb 3, lower limbs all ones", {{~0ull, ~0ull, ~0ull, 0x3f}}, true},
        {"larger in limb 3, lower limbs zero", {{0, 0, 0, 0x41}}, false},
        {"larger in limb 1 only", {{0, 0x21, 0x30, 0x40}}, false},
        {"smaller in limb 2, larger below", {{~0ull, ~0ull, 0x2f, 0x40}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Uint256::meets(c.value, target), c.meets);
    }
    // A zero target is the lower edge: zero still meets it because equality counts, and 1 already
    // misses.
    EXPECT_TRUE(Uint256::meets(Uint256{}, Uint256{}));
    EXPECT_FALSE(Uint256::meets(Uint256{{1, 0, 0, 0}}, Uint256{}));
}

// ---- Matrix derivation --------------------------------------------------------

constexpr std::array<std::uint64_t, 4> kSeed = {0x49745537e4e7db68, 0x6389ba8dab94da99, 0x9d0cbad9caf21647,
                                                0x45805eaac1fc22ef};

TEST(PowMatrixGenerateTest, FillsRowsFromTheStreamLeastSignificantNibbleFirst) {
    // A second generator with the same seed predicts the words the matrix is filled from. A 64-bit
    // word yields 16 nibbles, so column 15 is the top nibble of the first word and column 16 the
    // bottom nibble of the second.
    Xoshiro rng{kSeed};
    const std::uint64_t first = rng.next();
    const std::uint64_t second = rng.next();

    auto matrix = PowMatrix::generate(kSeed);
    ASSERT_TRUE(matrix) << matrix.error().display();
    EXPECT_EQ(matrix->rows[0][0], first & 0xF);
    EXPECT_EQ(matrix->rows[0][1], (first >> 4) & 0xF);
    EXPECT_EQ(matrix->rows[0][15], first >> 60);
    EXPECT_EQ(matrix->rows[0][16], second & 0xF);

    // The generator above has already moved on by two outputs, so a whole candidate needs a new
    // one. The comparison also relies on the first candidate of kSeed having full rank; otherwise
    // generation would have gone on to a later one.
    Xoshiro fresh{kSeed};
    EXPECT_EQ(matrix->rows, test::next_candidate(fresh));
}

TEST(PowMatrixGenerateTest, IsDeterministic) {
    auto a = PowMatrix::generate(kSeed);
    auto b = PowMatrix::generate(kSeed);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rows, b->rows);
}

// The xoshiro update is made of shifts, rotations, xors and additions, so a zero state stays zero
// and every candidate would be the zero matrix, of rank 0. Drawing more candidates could never
// succeed.
TEST(PowMatrixGenerateTest, AllZeroSeedFailsAtOnceWithAClearMessage) {
    const auto start = std::chrono::steady_clock::now();
    auto matrix = PowMatrix::generate({0, 0, 0, 0});
    ASSERT_FALSE(matrix);
    EXPECT_THAT(matrix.error().display(), ::testing::StartsWith("Unusable job: its pre-PoW hash"));
    EXPECT_THAT(matrix.error().display(), ::testing::HasSubstr("no full-rank matrix"));
    // Detected from the seed, not by running out of candidates.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Rank functions that reject candidates, to drive the candidate loop with real seeds.
int g_rank_calls = 0;
// Rejects on the first call after a reset and gives the true rank from then on. The count is a
// global because a plain function passed by pointer carries no state of its own, so a test must
// set it to 0 before use.
int reject_first(const Candidate& m) { return ++g_rank_calls == 1 ? 63 : PowMatrix::rank(m); }
// 63 is one short of full rank, so no candidate is ever accepted and the loop ends at its bound.
int reject_all(const Candidate&) {
    ++g_rank_calls;
    return 63;
}

TEST(PowMatrixGenerateTest, RejectedCandidateIsFollowedByTheNextOutputsOfTheSameStream) {
    // A count left over from another test would never equal 1 after the increment, and the first
    // candidate would then be judged by its true rank instead of being rejected.
    g_rank_calls = 0;
    auto matrix = detail::generate_matrix(kSeed, &reject_first);
    ASSERT_TRUE(matrix) << matrix.error().display();
    EXPECT_EQ(g_rank_calls, 2);

    // Both candidates come from one generator, the second starting where the first stopped. A loop
    // that seeded itself again after a rejection would return the first candidate and fail here.
    Xoshiro rng{kSeed};
    const Candidate first = test::next_candidate(rng);
    const Candidate second = test::next_candidate(rng);
    EXPECT_NE(matrix->rows, first);
    EXPECT_EQ(matrix->rows, second);
}

TEST(PowMatrixGenerateTest, GivesUpAfterTheCandidateBound) {
    g_rank_calls = 0;
    auto matrix = detail::generate_matrix(kSeed, &reject_all);
    ASSERT_FALSE(matrix);
    // The count must equal the bound exactly, so stopping one candidate early or late fails too.
    EXPECT_EQ(g_rank_calls, detail::kMaxMatrixCandidates);
    EXPECT_THAT(matrix.error().display(), ::testing::StartsWith("Unusable job: its pre-PoW hash yields no full-rank matrix"));
}

// ---- Rank ---------------------------------------------------------------------

Candidate identity() {
    Candidate m{};
    for (std::size_t i = 0; i < 64; ++i) m[i][i] = 1;
    return m;
}

TEST(PowMatrixRankTest, CountsPivots) {
    struct Case {
        const char* name;
        Candidate m;
        int rank;
    };
    std::vector<Case> cases;
    cases.push_back({"zero", Candidate{}, 0});
    cases.push_back({"identity", identity(), 64});
    {
        Candidate m{};
        for (auto& row : m) row.fill(15);
        cases.push_back({"all fifteens", m, 1});
    }
    {
        // Pivots found in reverse row order: the scan must look past used and zero rows.
        Candidate m{};
        for (std::size_t i = 0; i < 64; ++i) m[63 - i][i] = 1;
        cases.push_back({"anti-diagonal", m, 64});
    }
    {
        Candidate m{};
        // The diagonal entry of row r is 1 + 8r % 15, which lies between 1 and 15. It is never
        // zero, so the triangle has 64 pivots whatever stands above the diagonal.
        for (std::size_t r = 0; r < 64; ++r)
            for (std::size_t c = r; c < 64; ++c) m[r][c] = static_cast<std::uint16_t>(1 + (r * 7 + c) % 15);
        cases.push_back({"upper triangular", m, 64});
    }
    {
        Candidate m = identity();
        // Row 40 loses its own 1 and becomes 2 in column 3, 3 in column 17 and 0 elsewhere. It
        // depends on two other rows, and column 40 is left without a pivot.
        for (std::size_t c = 0; c < 64; ++c) m[40][c] = static_cast<std::uint16_t>(2 * m[3][c] + 3 * m[17][c]);
        cases.push_back({"row 40 a combination of rows 3 and 17", m, 63});
    }
    {
        Xoshiro rng{kSeed};
        const Candidate full = test::next_candidate(rng);
        // The untouched candidate is kept because the edits below build on each other: the second
        // repeated row is added to the first, giving 62, while the zero column needs a full-rank
        // start again.
        Candidate m = full;
        m[20] = m[5];
        cases.push_back({"stream candidate with a repeated row", m, 63});
        m[30] = m[6];
        cases.push_back({"and a second repeated row", m, 62});
        m = full;
        // Clearing one column of a full-rank matrix leaves the other 63 columns independent, so
        // the rank falls by exactly one.
        for (auto& row : m) row[9] = 0;
        cases.push_back({"stream candidate with a zero column", m, 63});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PowMatrix::rank(c.m), c.rank);
    }
}

// ---- Matrix product -----------------------------------------------------------

TEST(PowMatrixHeavyHashTest, ZeroInputIsReturnedUnchanged) {
    auto matrix = PowMatrix::generate(kSeed);
    ASSERT_TRUE(matrix);
    // With zero input every row sum is 0, and the final xor with the input then combines zero with
    // zero.
    const Hash32 zero{};
    EXPECT_EQ(matrix->heavy_hash(zero), zero);
}

// 15 is the largest nibble, and both the matrix and the input hold it everywhere, so no valid pair
// gives a larger row sum. 14400 is also below 32767, the limit of a signed 16-bit lane.
TEST(PowMatrixHeavyHashTest, LargestSumsStayExactIn16Bits) {
    PowMatrix m;
    for (auto& row : m.rows) row.fill(15);
    Hash32 input;
    input.fill(0xFF);
    Hash32 expected;
    expected.fill(0x11);  // 64 * 15 * 15 = 14400, >> 10 = 14; 0xFF ^ 0xEE
    EXPECT_EQ(m.heavy_hash(input), expected);
}

TEST(PowMatrixHeavyHashTest, HighNibbleFirstAndEvenRowsGiveTheHighNibble) {
    // Input bytes 0xF0: the even-numbered nibbles are 15, the odd ones 0. A row with 15
    // in its even columns sums to 32 * 225 = 7200 (>> 10 = 7); any other reading of the
    // nibbles gives 0.
    Hash32 input;
    input.fill(0xF0);
    struct Case {
        std::size_t row;
        std::size_t byte;
        std::uint8_t expected;
    };
    // Rows 2b and 2b + 1 give the high and low nibble of byte b, so rows 62 and 63 both belong to
    // byte 31. A nibble of 7 turns 0xF0 into 0x80 from an even row and into 0xF7 from an odd one.
    const Case cases[] = {{0, 0, 0xF0 ^ 0x70}, {1, 0, 0xF0 ^ 0x07}, {62, 31, 0xF0 ^ 0x70}, {63, 31, 0xF0 ^ 0x07}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        PowMatrix m;
        for (std::size_t col = 0; col < 64; col += 2) m.rows[c.row][col] = 15;
        // One row is filled per case, so the other bytes must come back equal to the input. A row
        // feeding the wrong byte would fail in two places.
        Hash32 expected = input;
        expected[c.byte] = c.expected;
        EXPECT_EQ(m.heavy_hash(input), expected);
    }
}

// ---- Block state --------------------------------------------------------------

BlockInput sample_job() {
    BlockInput job;
    job.pre_pow_hash = kSeed;
    job.timestamp = 0x00000127569dce09;
    job.target = Uint256{{0x1111, 0x2222, 0x3333, 0x0000ffff00000000}};
    // The mask covers the low 56 bits and the fixed part lies in the top byte, so the two do not
    // overlap.
    job.nonce_mask = 0x00ffffffffffffff;
    job.nonce_fixed = 0xab00000000000000;
    return job;
}

TEST(BlockStateTest, CopiesTheJobFieldsAndPrecomputesTheKeccakState) {
    const BlockInput job = sample_job();
    auto state = BlockState::create(job);
    ASSERT_TRUE(state) << state.error().display();

    EXPECT_EQ(state->target, job.target);
    EXPECT_EQ(state->nonce_mask, job.nonce_mask);
    EXPECT_EQ(state->nonce_fixed, job.nonce_fixed);
    EXPECT_EQ(state->hash_header,
              (std::array<std::uint64_t, 9>{kSeed[0], kSeed[1], kSeed[2], kSeed[3], job.timestamp, 0, 0, 0, 0}));
    for (std::size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        // Header words take lanes 0 to 8. From lane 9 on the state is still plain kPowP, which
        // leaves lane 9 ready for the nonce to be xored in for each attempt.
        const std::uint64_t header = i < 9 ? state->hash_header[i] : 0;
        EXPECT_EQ(state->keccak_state[i], kPowP[i] ^ header);
    }
    ASSERT_TRUE(state->keccak_first_round);
    // The stored part must belong to this very Keccak state, since hashing that starts from it no
    // longer looks at the lanes it was made from.
    EXPECT_EQ(*state->keccak_first_round, keccak::first_round_shared(state->keccak_state));
    auto matrix = PowMatrix::generate(job.pre_pow_hash);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(state->matrix->rows, matrix->rows);
}

TEST(BlockStateTest, JobsDifferingInTimestampDifferOnlyInLane4) {
    BlockInput a = sample_job();
    BlockInput b = a;
    // Flipping the top and the bottom bit together would reveal a timestamp cut to fewer bits at
    // either end.
    b.timestamp ^= 0x8000000000000001;
    auto sa = BlockState::create(a);
    auto sb = BlockState::create(b);
    ASSERT_TRUE(sa && sb);
    for (std::size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sa->keccak_state[i] == sb->keccak_state[i], i != 4);
    }
    // The matrix is derived from the pre-PoW hash alone, so a new timestamp must not change it.
    EXPECT_EQ(sa->matrix->rows, sb->matrix->rows);
}

TEST(BlockStateTest, CopiesShareTheMatrix) {
    auto state = BlockState::create(sample_job());
    ASSERT_TRUE(state);
    const BlockState copy = *state;
    // The pointers are compared, not the contents: a copied state must refer to the same matrix
    // object and not duplicate its 64 by 64 entries.
    EXPECT_EQ(copy.matrix.get(), state->matrix.get());
}

TEST(BlockStateTest, AllZeroPrePowHashIsRefused) {
    BlockInput job = sample_job();
    job.pre_pow_hash = {0, 0, 0, 0};
    auto state = BlockState::create(job);
    ASSERT_FALSE(state);
    EXPECT_THAT(state.error().display(), ::testing::StartsWith("Unusable job"));
}

TEST(BlockStateTest, KeccakStageOfPowPItselfIsOnePermutation) {
    // The state of all-zero header words, nonce 0.
    KeccakState permuted = kPowP;
    keccak_f1600(permuted);
    Hash32 expected;
    // Lanes are written out low byte first: byte 9, for example, is lane 9 / 8 = 1 shifted right
    // by 8 * (9 % 8) = 8 bits.
    for (std::size_t i = 0; i < 32; ++i) expected[i] = static_cast<std::uint8_t>(permuted[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(keccak_stage(kPowP, 0), expected);
}

TEST(BlockStateTest, NonceGoesIntoLane9) {
    const std::uint64_t nonce = 0x8000000000000001;
    KeccakState state = kPowP;
    state[9] ^= nonce;
    keccak_f1600(state);
    const Hash32 stage = keccak_stage(kPowP, nonce);
    // Reading the hash back as little-endian limbs undoes the byte order of the stage, so limbs 0
    // to 3 can be compared with lanes 0 to 3 directly.
    EXPECT_EQ(Uint256::from_bytes(stage), (Uint256{{state[0], state[1], state[2], state[3]}}));
}

TEST(BlockStateTest, CalculatePowChainsTheThreeStages) {
    auto state = BlockState::create(sample_job());
    ASSERT_TRUE(state);
    for (std::uint64_t nonce : {0ull, 1ull, 0x8000000000000000ull, ~0ull}) {
        SCOPED_TRACE(nonce);
        // The expected value is rebuilt from the separate stages, each taking the whole output of
        // the one before: Keccak with the nonce, the matrix product, then the last hash.
        const Hash32 mixed = state->matrix->heavy_hash(keccak_stage(state->keccak_state, nonce));
        EXPECT_EQ(state->calculate_pow(nonce), Uint256::from_bytes(zelvo_heavy_hash(mixed)));
    }
    // The loop would also pass if the nonce were ignored on both sides; two nonces giving
    // different values rules that out.
    EXPECT_NE(state->calculate_pow(0), state->calculate_pow(1));
}

TEST(BlockStateTest, ValueEqualToTheTargetIsAShare) {
    BlockInput job = sample_job();
    auto probe = BlockState::create(job);
    ASSERT_TRUE(probe);
    // The target takes no part in the value, so the result from this first state can serve as the
    // target of a second job with the same hash and timestamp.
    const Uint256 value = probe->calculate_pow(42);

    job.target = value;
    auto state = BlockState::create(job);
    ASSERT_TRUE(state);
    EXPECT_TRUE(Uint256::meets(state->calculate_pow(42), state->target));

    Uint256 below = value;
    for (auto& limb : below.limbs) {
        // The test reads the limb before the decrement. Limbs {0, 5, ...} become {all ones, 4,
        // ...}: limb 0 was zero, so it wraps and the borrow goes on, and limb 1 was not, so the
        // loop stops.
        if (limb-- != 0) break;  // subtract one with borrow
    }
    EXPECT_FALSE(Uint256::meets(state->calculate_pow(42), below));
}

// The shortened permutation the vector variants run (first round from the part all
// nonces share, last round for lanes 0 to 3 only), on plain 64-bit lanes: whatever
// the state and the nonce, its lanes 0 to 3 are those of the whole permutation. Also
// with several states taking turns (each must keep its own lanes and parities) and
// with the column parities carried from round to round.
struct CarryingOps : keccak::PlainOps {
    static constexpr bool kCarryParities = true;
};

// A typed test receives a single type, so the lane operations and the number of states run
// together are packed into one.
template <class Ops, std::size_t N>
struct Shortcut {
    using KeccakOps = Ops;
    static constexpr std::size_t kStates = N;
};

template <class T>
class KeccakShortcutTest : public ::testing::Test {};

using Shortcuts = ::testing::Types<Shortcut<keccak::PlainOps, 1>, Shortcut<keccak::PlainOps, 3>,
                                   Shortcut<CarryingOps, 1>, Shortcut<CarryingOps, 4>>;
// The type list is passed through an alias because the commas inside it would otherwise be split
// into separate macro arguments.
TYPED_TEST_SUITE(KeccakShortcutTest, Shortcuts);

TYPED_TEST(KeccakShortcutTest, LanesZeroToThreeMatchTheWholePermutation) {
    constexpr std::size_t kStates = TypeParam::kStates;
    std::mt19937_64 rng(2024);
    // Two fixed states, the one the real hash starts from and all zeros, are joined by six random
    // ones. The generator has a fixed seed, so a failure can be repeated.
    std::vector<KeccakState> states = {kPowP, KeccakState{}};
    for (int i = 0; i < 6; ++i) {
        KeccakState random;
        for (auto& lane : random) lane = rng();
        states.push_back(random);
    }
    std::vector<std::uint64_t> nonces = {0, 1, ~std::uint64_t{0}, std::uint64_t{1} << 63, 0x8000000000000001};
    for (int i = 0; i < 11; ++i) nonces.push_back(rng());

    for (std::size_t s = 0; s < states.size(); ++s) {
        // The nonce is not part of this, so it is computed once per state and reused for every
        // group of nonces below.
        const std::array<std::uint64_t, 25> shared_b = keccak::first_round_shared(states[s]);
        // Only whole groups are run. There are 5 + 11 = 16 nonces, so groups of 1 and 4 use them
        // all, while groups of 3 start at 0, 3, 6, 9 and 12 and leave the last nonce out.
        for (std::size_t first = 0; first + kStates <= nonces.size(); first += kStates) {
            std::uint64_t lanes[kStates][4];
            // The lanes here are plain 64-bit words, so the conversion passed in returns its
            // argument unchanged.
            keccak::permute_nonces<typename TypeParam::KeccakOps, kStates>(shared_b, &nonces[first], lanes,
                                                                           [](std::uint64_t x) { return x; });
            for (std::size_t n = 0; n < kStates; ++n) {
                SCOPED_TRACE(::testing::Message() << "state " << s << " nonce " << std::hex << nonces[first + n]);
                // The full permutation works in place, so each nonce starts from a new copy;
                // otherwise the next one would be mixed into a state already permuted.
                KeccakState whole = states[s];
                whole[9] ^= nonces[first + n];
                keccak_f1600(whole);
                for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(lanes[n][l], whole[l]) << "lane " << l;
            }
        }
    }
}

}  // namespace
}  // namespace zelvo::pow
