/*
 * Moves a found share into the session's channel and turns the send's result into one log line,
 * blocking the calling thread meanwhile.
 */
#include "miner/share_submit.hpp"

#include <utility>

#include "logging/log.hpp"

namespace zelvo::miner {

void submit_share(const work::ShareSender& sender, work::FoundShare share) {
    Result<void> sent = sender.send_blocking(std::move(share));
    if (sent) {
        log::get(log::targets::pow).info("Found a share!");
    } else {
        log::get(log::targets::miner).error("Failed submitting block: ({})", sent.error().display());
    }
}

}  // namespace zelvo::miner
