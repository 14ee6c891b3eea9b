// While the loop mines on a backup pool it tries the primary again, every
// `primary_retry`, beside the running session:
//
//   timer ─▶ open_session(primary) ─▶ await_subscription ─┬─ fails: log, wait again
//                                                         └─ answers: keep that session,
//                                                            stop the backup's listen()
//
// The loop then mines on the kept session: the connection that answered becomes
// the primary's session, so nothing is connected twice. An attempt still running
// when the backup session ends for another reason is not waited for (a connection
// without time limit could hold the loop for minutes): it ends on its own and
// closes what it opened.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "app/mining_settings.hpp"
#include "stratum/session.hpp"

namespace zelvo::app {

class PrimaryProbe : public std::enable_shared_from_this<PrimaryProbe> {
public:
    // Starts probing on `executor`, which must be the caller's and a strand, with a
    // copy of `settings` (a probe may outlive the loop's). `backup` must stay alive
    // until finish() has returned.
    static std::shared_ptr<PrimaryProbe> start(asio::any_io_executor executor, const MiningSettings& settings,
                                               stratum::StratumSession& backup);

    // Stops probing and hands over the primary's session if a probe succeeded.
    // Call on the strand, once, before `backup` goes.
    std::unique_ptr<stratum::StratumSession> finish();

    PrimaryProbe(asio::any_io_executor executor, const MiningSettings& settings, stratum::StratumSession& backup);

private:
    asio::awaitable<void> run();
    // One attempt: the primary's session once it has answered the subscription.
    asio::awaitable<std::unique_ptr<stratum::StratumSession>> try_primary();

    const MiningSettings settings_;
    stratum::StratumSession& backup_;
    asio::steady_timer timer_;
    std::unique_ptr<stratum::StratumSession> answered_;
    bool finishing_ = false;
};

}  // namespace zelvo::app
