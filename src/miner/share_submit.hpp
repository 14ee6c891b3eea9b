// Handing a found share to the session, as every kind of mining thread does it.
#pragma once

#include <stop_token>

#include "work/channel.hpp"
#include "work/job.hpp"

namespace zelvo::miner {

// Blocking send. Success is logged as "Found a share!"; a closed channel, or a
// request on `stop` while the channel is full (the connection ends, and its task
// that takes shares may not run until the miner has stopped), loses the share,
// which is logged at error level. Whether it was sent.
bool submit_share(const work::ShareSender& sender, work::FoundShare share, std::stop_token stop = {});

}  // namespace zelvo::miner
