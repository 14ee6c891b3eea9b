/*
 * Builds the error that a failed send_blocking returns, whatever the item type.
 */
#include "work/channel.hpp"

namespace zelvo::work {

Error channel_closed_error() { return Error::msg("channel closed"); }

}  // namespace zelvo::work
