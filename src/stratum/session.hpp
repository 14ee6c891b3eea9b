// The miner's side of one connection to the pool (plain TCP or TLS, net::Stream).
//
//   pool ──lines──▶ FramedReader ──▶ listen() ──▶ JobSink::process_job (new jobs)
//     ▲                 ▲               └──▶ ShareLedger::settle (answers)
//     │                 └─ cancel ── Watchdog: silence, or a submit left unanswered
//     │                              (pool_timeout), ends listen(); stop() likewise
//     └──lines── FramedWriter ◀── LineWriter ◀══ lines (3) ══ register_client()
//                                                   ▲
//   mining threads ══ shares (1) ══▶ ShareSubmitter ┘  ShareLedger::submit (id, pending)
//                                    ShareStatsReporter: ShareLedger's line every 30 s
//
// Everything that touches the stream runs on one strand, so the reader and the writer
// never use it at the same time even on a multi-threaded io_context. The channels
// and the ShareLedger are safe to use from any thread. The tasks end through
// values (closed channels, failed writes, cancelled waits), never exceptions.
//
// Ends: a connection that fails or runs out of time (a time limit, a codec or
// socket error, the pool's end or refusal, anything but stop() and finish()) is
// reset the moment listen() decides so: the tasks stop, nothing queued goes out,
// the socket closes with a reset, and shares the pool has not answered count as
// lost. Only after stop() or finish() does close() end the connection in order
// (tasks stopped, queued lines written, TLS close_notify and FIN, socket closed;
// reset after close_timeout if the pool does not take them). Dropping the session without
// close() cancels the background tasks and gives up its channel ends; the
// LineWriter then writes out what is still queued, shuts down the sending
// direction and ends, and the stream closes when both halves are gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "common/error.hpp"
#include "net/connect.hpp"
#include "net/pool_address.hpp"
#include "stratum/framed.hpp"
#include "stratum/job_params.hpp"
#include "stratum/message.hpp"
#include "status/status_store.hpp"
#include "stratum/share_ledger.hpp"
#include "work/channel.hpp"
#include "work/job_sink.hpp"

namespace zelvo::stratum {

namespace detail {
struct SessionTask;
struct ListenState;
struct WriterEnd;
}  // namespace detail

// The agent text sent with "mining.subscribe".
inline constexpr std::string_view kAgent = "zelvo-miner/0.1.0";

// How listen() ended.
struct ListenEnd {
    Error reason;               // why the session is over
    bool job_received = false;  // whether the pool sent a job on this connection
};

struct SessionSettings {
    // The second parameter of "mining.authorize"; bridges ignore it.
    std::string password = "x";
    // Period of the share statistics line.
    std::chrono::steady_clock::duration stats_interval = std::chrono::seconds(30);
    // Nothing from the pool for this long, or a share submission left without an
    // answer for this long, ends the session; zero: no limit.
    std::chrono::steady_clock::duration pool_timeout{};
    // How long close() waits for the queued lines and the orderly end of the
    // connection before it closes the socket at once.
    std::chrono::steady_clock::duration close_timeout = std::chrono::seconds(2);
    // Where the session reports its connection, the pool's messages and its shares
    // (kept by the process across sessions); none when nothing watches.
    std::shared_ptr<status::StatusStore> status;
};

class StratumSession {
public:
    // Logs "Connecting to {}" with the address, connects (net::connect, with its
    // time limit) and starts the session's background tasks. A TLS connection
    // without certificate check logs a warning every time. Fails with the
    // connection's error and starts nothing.
    static asio::awaitable<Result<std::unique_ptr<StratumSession>>> connect(net::PoolAddress address,
                                                                            net::ConnectSettings connection,
                                                                            std::string mining_address,
                                                                            SessionSettings settings);

    StratumSession(const StratumSession&) = delete;
    StratumSession& operator=(const StratumSession&) = delete;
    ~StratumSession();

    // Queues "mining.subscribe" and "mining.authorize" without waiting for answers.
    // Fails with "channel closed" once the writer has stopped.
    asio::awaitable<Result<void>> register_client();

    // Handles the pool's lines until it answers "mining.subscribe", at most `limit`
    // (zero: no limit). A job that comes before is kept for listen(). Fails with
    // what would have ended listen(), or "No answer to mining.subscribe within {} s".
    asio::awaitable<Result<void>> await_subscription(std::chrono::steady_clock::duration limit);

    // Handles the pool's lines until the connection ends; hands every job to `sink`.
    // Never ends normally: the result holds the reason the session is over. Unless
    // that is a stop(), the connection is reset before it returns.
    asio::awaitable<ListenEnd> listen(work::JobSink& sink);

    // Ends a running listen() (or the next one) with `reason`, keeping the
    // connection for an orderly close(). Any thread.
    void stop(Error reason);

    // Ends a running listen() once every share handed to the session has the pool's
    // answer, at most `limit` from now: for a stop that keeps the shares already
    // found. Call when every other sending end of the share channel is gone or
    // going (the mining threads stopped); jobs that come meanwhile still reach the
    // sink. The result is `reason`, and the connection is kept for an orderly
    // close() as after stop(); shares still unanswered at the limit are named in a
    // warning, and counted as lost when the session goes. Any thread.
    void finish(std::chrono::steady_clock::duration limit, Error reason);

    // Ends the connection and returns once the socket is closed: in order after a
    // stop() or finish(), at once otherwise (see the top of this file). For after
    // listen() or await_subscription(); nothing is read any more.
    asio::awaitable<void> close();

    // A new sending end of the share channel, for the mining threads.
    work::ShareSender share_sender() const;

    // Request ids, pending shares and how the bridge answered them.
    const ShareLedger& ledger() const { return *ledger_; }

private:
    using LineSender = work::Sender<StratumLine>;

    // The pool as the status store shows it.
    struct PoolShown {
        std::string text;
        bool tls = false;
    };

    StratumSession(asio::strand<asio::any_io_executor> strand, PoolShown pool, std::string mining_address,
                   SessionSettings settings, std::shared_ptr<net::Stream> stream);

    asio::awaitable<Result<void>> await_subscription_on_strand(std::chrono::steady_clock::duration limit);
    asio::awaitable<ListenEnd> listen_from_start(work::JobSink& sink);
    // Until the connection ends (an error), or with `until_subscribed` until the
    // subscription is answered (success).
    asio::awaitable<Result<void>> listen_on_strand(work::JobSink& sink, bool until_subscribed);
    asio::awaitable<void> close_on_strand();
    // The end of a connection that failed: tasks stopped, nothing more sent, reset.
    void abort_on_strand();
    // A warning for a plain connection that ended or was reset before the pool said
    // anything.
    void hint_tls_port() const;
    void cancel_tasks();
    void report_difficulty(float difficulty);
    // Acts on one line; an error ends listen().
    Result<void> handle(const StratumLine& line, work::JobSink& sink);
    Result<void> hand_over(work::MiningJob job, work::JobSink& sink);
    Result<void> handle_rejection(std::uint32_t id, const StratumError& error);
    void handle_share_answer(const StratumLine& line, std::uint32_t id);

    asio::strand<asio::any_io_executor> strand_;
    PoolShown pool_;
    std::string mining_address_;
    SessionSettings settings_;
    std::shared_ptr<net::Stream> stream_;
    std::shared_ptr<detail::ListenState> state_;
    std::shared_ptr<detail::WriterEnd> writer_end_;
    LineSender lines_;
    // The submitter's receiving end, which an abort closes without waiting for it.
    std::shared_ptr<work::ShareReceiver> shares_;
    std::shared_ptr<ShareLedger> ledger_;
    std::vector<std::shared_ptr<detail::SessionTask>> tasks_;  // submitter, reporter, watchdog
    JobParams params_;
    std::optional<work::MiningJob> held_job_;  // a job that came during await_subscription()
    bool job_received_ = false;
    // settings_.status once listen() has begun: until then (a probe of the primary
    // pool beside the connection in use) the session reports nothing, and keeps
    // the difficulty to report then.
    std::shared_ptr<status::StatusStore> status_;
    std::optional<float> early_difficulty_;
};

}  // namespace zelvo::stratum
