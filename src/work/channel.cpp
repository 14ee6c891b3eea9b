#include "work/channel.hpp"

namespace zelvo::work {

Error channel_closed_error() { return Error::msg("channel closed"); }

Error channel_stopped_error() { return Error::msg("the miner stopped before the pool took it"); }

}  // namespace zelvo::work
