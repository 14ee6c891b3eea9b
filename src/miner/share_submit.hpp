// Handing a found share to the session, as every kind of mining thread does it.
#pragma once

#include "work/channel.hpp"
#include "work/job.hpp"

namespace zelvo::miner {

// Blocking send. Success is logged as "Found a share!"; a closed channel loses
// the share, which is logged at error level. Either way the caller mines on.
void submit_share(const work::ShareSender& sender, work::FoundShare share);

}  // namespace zelvo::miner
