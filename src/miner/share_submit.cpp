#include "miner/share_submit.hpp"

#include <utility>

#include "logging/log.hpp"

namespace zelvo::miner {

bool submit_share(const work::ShareSender& sender, work::FoundShare share, std::stop_token stop) {
    Result<void> sent = sender.send_blocking(std::move(share), std::move(stop));
    if (sent) {
        log::get(log::targets::pow).info("Found a share!");
        return true;
    }
    log::get(log::targets::miner).error("Failed submitting block: ({})", sent.error().display());
    return false;
}

}  // namespace zelvo::miner
