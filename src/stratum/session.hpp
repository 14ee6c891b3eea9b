// The miner's side of one TCP connection to the pool bridge.
//
//   bridge ──lines──▶ FramedReader ──▶ listen() ──▶ JobSink::process_job (new jobs)
//     ▲                                    └──▶ ShareLedger::settle (answers)
//     │
//     └──lines── FramedWriter ◀── LineWriter ◀══ lines (3) ══ register_client()
//                                                   ▲
//   mining threads ══ shares (1) ══▶ ShareSubmitter ┘  ShareLedger::submit (id, pending)
//                                    ShareStatsReporter: ShareLedger's line every 30 s
//
// Everything that touches the socket runs on one strand, so the reader and the writer
// never use the socket at the same time even on a multi-threaded io_context. The
// channels and the ShareLedger are safe to use from any thread.
//
// Lifetime: dropping the session cancels the ShareSubmitter and the ShareStatsReporter
// and gives up its channel ends; the LineWriter then writes out what is still queued,
// shuts down the sending direction and ends. The socket closes when both halves are gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "common/error.hpp"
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
}  // namespace detail

// The agent text sent with "mining.subscribe".
inline constexpr std::string_view kAgent = "zelvo-miner/0.1.0";

struct SessionSettings {
    // The second parameter of "mining.authorize"; bridges ignore it.
    std::string password = "x";
    // Period of the share statistics line.
    std::chrono::steady_clock::duration stats_interval = std::chrono::seconds(30);
    // Where the session reports its connection, the pool's messages and its shares
    // (kept by the process across sessions); none when nothing watches.
    std::shared_ptr<status::StatusStore> status;
};

class StratumSession {
public:
    // Connects to `pool_address` ("host:port"; a literal IP address is used as it is,
    // a host name is resolved and its addresses tried in order) and starts the
    // session's background tasks on the executor of the calling coroutine. Fails
    // with the resolver's or the last connection attempt's error.
    static asio::awaitable<Result<std::unique_ptr<StratumSession>>> connect(std::string pool_address,
                                                                            std::string mining_address,
                                                                            SessionSettings settings);
    // The same with the default settings. (An overload rather than a default
    // argument: g++ 12 destroys a defaulted class-type argument of a coroutine twice.)
    static asio::awaitable<Result<std::unique_ptr<StratumSession>>> connect(std::string pool_address,
                                                                            std::string mining_address);

    StratumSession(const StratumSession&) = delete;
    StratumSession& operator=(const StratumSession&) = delete;
    ~StratumSession();

    // Queues "mining.subscribe" and "mining.authorize" without waiting for answers.
    // Fails with "channel closed" once the writer has stopped.
    asio::awaitable<Result<void>> register_client();

    // Handles the bridge's lines until the connection ends; hands every job to `sink`.
    // Never ends normally: the result is the reason the session is over.
    asio::awaitable<Error> listen(work::JobSink& sink);

    // A new sending end of the share channel, for the mining threads.
    work::ShareSender share_sender() const { return share_sender_; }

    // Request ids, pending shares and how the bridge answered them.
    const ShareLedger& ledger() const { return *ledger_; }

private:
    using LineSender = work::Sender<StratumLine>;

    StratumSession(asio::strand<asio::any_io_executor> strand, std::string mining_address, SessionSettings settings,
                   FramedReader reader, LineSender lines, work::ShareSender shares,
                   std::shared_ptr<ShareLedger> ledger, std::shared_ptr<detail::SessionTask> submitter,
                   std::shared_ptr<detail::SessionTask> reporter);

    asio::awaitable<Error> listen_on_strand(work::JobSink& sink);
    // Acts on one line; an error ends listen().
    std::optional<Error> handle(const StratumLine& line, work::JobSink& sink);
    std::optional<Error> handle_rejection(std::uint32_t id, const StratumError& error);
    void handle_share_answer(const StratumLine& line, std::uint32_t id);

    asio::strand<asio::any_io_executor> strand_;
    std::string mining_address_;
    SessionSettings settings_;
    FramedReader reader_;
    LineSender lines_;
    work::ShareSender share_sender_;
    std::shared_ptr<ShareLedger> ledger_;
    std::shared_ptr<detail::SessionTask> submitter_;
    std::shared_ptr<detail::SessionTask> reporter_;
    JobParams params_;
};

}  // namespace zelvo::stratum
