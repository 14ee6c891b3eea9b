// What the pool side needs of the mining side: something that takes jobs.
// The miner's coordinator implements it; tests use a recording stand-in.
#pragma once

#include "common/error.hpp"
#include "work/job.hpp"

namespace zelvo::work {

class JobSink {
public:
    virtual ~JobSink() = default;
    // Build the block state and hand it to the mining threads. Fails only with
    // "Failed sending block to threads" when no mining thread listens any more,
    // which ends the session. A job that cannot be mined (e.g. an all-zero
    // pre-PoW hash) is logged by the implementation, which keeps the previous job
    // and returns success.
    virtual Result<void> process_job(MiningJob job) = 0;
};

}  // namespace zelvo::work
