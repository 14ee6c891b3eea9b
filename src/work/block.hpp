// A job ready to mine: the proof-of-work state built from it, and the job itself,
// which every share found on it copies.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "pow/pow.hpp"
#include "work/job.hpp"

namespace zelvo::work {

// The fields of a job that the proof of work reads.
pow::BlockInput block_input(const MiningJob& job);

// Immutable once built; copies share the matrix and the job.
struct Block {
    pow::BlockState state;
    std::shared_ptr<const MiningJob> job;

    // Fails only when the job's matrix cannot be derived (an all-zero pre-PoW hash).
    static Result<Block> create(const MiningJob& job);

    // The job with `nonce` set; nothing else differs.
    FoundShare generate_share(std::uint64_t nonce) const;
};

}  // namespace zelvo::work
