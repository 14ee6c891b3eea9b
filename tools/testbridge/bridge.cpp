// The bridge's connections: the Stratum conversation with one miner each.
#include "bridge.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/text.hpp"
#include "net/tcp_stream.hpp"
#include "share_book.hpp"
#include "stratum/framed.hpp"
#include "stratum/job_params.hpp"
#include "stratum/message.hpp"

namespace zelvo::testbridge {

namespace {

using asio::ip::tcp;
using stratum::StratumCommand;
using stratum::StratumError;
using stratum::StratumErrorCode;
using stratum::StratumLine;
using stratum::StratumResult;
// Runs a Stratum server on the loopback address that hands out random jobs, judges the shares sent
// back and misbehaves where the options ask for it. Bridge::bind has to succeed before serve,
// which accepts sockets and starts a Connection on each, over TLS if configured. There read_loop
// passes commands to the handlers, these queue their replies in outbox_, and write_loop alone
// writes them out, while job_loop adds jobs at an interval. Connections share the options, totals
// and job counter of their Bridge, and report their end to it once.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Something the writer sends: a Stratum line, raw text (for the garbage fault), or
// the request to close the connection once everything before it is out.
struct RawText {
    std::string text;
};
// Queued like a line, so answers ahead of it still go out. Items behind it are never sent, as
// write_loop ends with it.
struct CloseAfterFlush {};
using Outgoing = std::variant<StratumLine, RawText, CloseAfterFlush>;

StratumLine answer(std::optional<std::uint32_t> id, bool value) {
    return stratum::make_result_line(id, StratumResult{StratumResult::Plain{value}});
}

// The result is left null and the reason travels in the error; the id is the request's own, so the
// miner can match the two.
StratumLine refusal(std::optional<std::uint32_t> id, StratumErrorCode code, std::string message) {
    return stratum::make_result_line(id, StratumResult{StratumResult::Plain{std::nullopt}},
                                     StratumError{code, std::move(message), std::nullopt});
}

// How the miner ended a connection that is not read any more, from the system's
// state of it (Linux: TCP_INFO); nothing while it is open.
std::optional<std::string> end_seen_by_the_system(asio::ip::tcp::socket::native_handle_type socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return "the connection's state is unknown";
    switch (info.tcpi_state) {
        case TCP_ESTABLISHED: return std::nullopt;
        case TCP_CLOSE_WAIT: return "the miner closed the connection";
        case TCP_CLOSE: return "the miner reset the connection";
        default: return fmt::format("the connection is in TCP state {}", info.tcpi_state);
    }
}

// A reset shows as "connection reset" on a read, and on a write as that or, once the
// system has taken the reset in, as a broken pipe.
bool is_reset(const stratum::StratumCodecError& error) {
    return error.kind() == stratum::StratumCodecError::Kind::Io &&
           (error.io_error() == asio::error::connection_reset || error.io_error() == asio::error::broken_pipe);
}

}  // namespace

namespace {
// Read when the program starts and not at the first stamp, so the stamps count from start-up.
const auto bridge_start = std::chrono::steady_clock::now();
}  // namespace

// Uses the steady clock, so differences between two stamps hold even if the wall clock is set in
// between.
std::string monotonic_stamp() {
    const auto start = bridge_start;
    return fmt::format(" at {:.6f} s", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Flushed line by line, since stdout is usually buffered in blocks when it goes to a pipe or a
// file and a reader would see the lines late.
void say(const std::string& text) {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    fmt::print("[{:%H:%M:%S}] {}\n", now, text);
    std::fflush(stdout);
}

// Malformed submissions are not part of the share count: two accepted and one malformed give "2
// shares". With ignore_submits the verdict counts stay behind it, as withheld shares are counted
// only as submitted.
std::string Totals::summary() const {
    return fmt::format(
        "summary: {} connections, {} shares: {} accepted, {} stale, {} duplicate, {} outside range, "
        "{} low difficulty, {} malformed; at most {} connection(s) open at once",
        connections, submitted, accepted, stale, duplicate, outside_range, low_difficulty, malformed, most_open);
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::uint64_t number, std::shared_ptr<net::Stream> stream,
               asio::ip::tcp::socket::native_handle_type socket, asio::any_io_executor executor, Bridge& bridge,
               const BridgeOptions& options, Totals& totals, std::uint64_t& next_job)
        : number_(number),
          stream_(std::move(stream)),
          socket_(socket),
          executor_(std::move(executor)),
          bridge_(bridge),
          reader_(stream_),
          writer_(stream_),
          wake_writer_(executor_),
          job_timer_(executor_),
          drain_timer_(executor_),
          options_(options),
          totals_(totals),
          next_job_(next_job),
          book_(options.kept_jobs),
          rng_(std::random_device{}()) {
        wake_writer_.expires_at(asio::steady_timer::time_point::max());
        if (options_.extranonce) {
            extranonce_ = *parse_hex_u64(*options_.extranonce);
            extranonce_digits_ = options_.extranonce->size();
        }
    }

    // Not done in the constructor, because shared_from_this works only once a shared_ptr owns the
    // object.
    void start(const pow::Uint256& target) {
        target_ = target;
        auto self = shared_from_this();
        asio::co_spawn(executor_, [self]() { return self->read_loop(); }, asio::detached);
        asio::co_spawn(executor_, [self]() { return self->write_loop(); }, asio::detached);
    }

    // May be called from any of the loops and from Bridge::stop. The flag lets the first call
    // through alone, so Bridge lowers its open count once per connection and logs the first
    // reason.
    void close(const std::string& why) {
        if (closed_) return;
        closed_ = true;
        bridge_.closed(number_, why);
        stream_->close();
        job_timer_.cancel();
        wake_writer_.cancel();
        drain_timer_.cancel();
    }

private:
    asio::awaitable<void> read_loop() {
        auto self = shared_from_this();
        for (;;) {
            auto item = co_await reader_.next();
            if (closed_) co_return;
            if (draining_) {
                // Lines that crossed our FIN are dropped; the miner's own close ends it.
                if (!item || !item->ok()) {
                    close("closing on purpose");
                    co_return;
                }
                continue;
            }
            if (!item) {
                close("the miner closed the connection");
                co_return;
            }
            if (!item->ok()) {
                close(is_reset(item->error()) ? "the miner reset the connection"
                                              : "unreadable line: " + item->error().diagnostic());
                co_return;
            }
            handle(std::move(*item).value());
            if (blackholed_) {
                co_await watch_unread();
                co_return;
            }
        }
    }

    // A blackhole reads nothing: it looks at the connection's state until the miner
    // ends it.
    asio::awaitable<void> watch_unread() {
        auto self = shared_from_this();
        asio::steady_timer poll(executor_);
        while (!closed_) {
            if (auto ended = end_seen_by_the_system(socket_)) {
                close(*ended);
                co_return;
            }
            poll.expires_after(std::chrono::milliseconds(20));
            co_await poll.async_wait(kNoThrow);
        }
    }

    asio::awaitable<void> write_loop() {
        auto self = shared_from_this();
        while (!closed_) {
            if (outbox_.empty()) {
                co_await wake_writer_.async_wait(kNoThrow);
                continue;
            }
            Outgoing next = std::move(outbox_.front());
            outbox_.pop_front();
            Result<void, stratum::StratumCodecError> written;
            if (auto* line = std::get_if<StratumLine>(&next)) {
                written = co_await writer_.send(*line);
                if (written && outbox_.empty()) written = co_await writer_.flush();
            } else if (auto* raw = std::get_if<RawText>(&next)) {
                written = co_await writer_.send_raw(raw->text);
            } else {
                written = co_await writer_.flush();
                if (written) {
                    co_await close_gracefully();
                    co_return;
                }
            }
            if (!written && !closed_) {
                close(is_reset(written.error()) ? "the miner reset the connection"
                                                : "write failed: " + written.error().diagnostic());
            }
        }
    }

    // Closing a socket with unread input makes the kernel send a reset instead of a
    // FIN, and a miner that has just sent a share would see "connection reset"
    // rather than the end of the stream. So: FIN first, then read (and drop) until
    // the miner closes its side, for two seconds at most.
    asio::awaitable<void> close_gracefully() {
        auto self = shared_from_this();
        // Set before the FIN: from here on send() drops new items and read_loop discards lines
        // instead of answering them.
        draining_ = true;
        job_timer_.cancel();
        // If the FIN cannot be sent, there is no orderly end to wait for and the connection is
        // closed at once.
        if (const auto ec = co_await stream_->shutdown_send()) {
            close("closing on purpose");
            co_return;
        }
        drain_timer_.expires_after(std::chrono::seconds(2));
        // Returns after two seconds, or sooner when read_loop sees the miner's end and close()
        // cancels the timer.
        co_await drain_timer_.async_wait(kNoThrow);
        close("closing on purpose");
    }

    void send(Outgoing item) {
        if (closed_ || draining_) return;
        outbox_.push_back(std::move(item));
        // If write_loop is busy with an earlier item, nobody waits and this has no effect; the
        // loop finds the new item when it next looks at the queue.
        wake_writer_.cancel();
    }

    void handle(StratumLine line) {
        const StratumCommand* command = line.command();
        if (command == nullptr) return;  // a result from the miner: nothing asked for it
        if (muted()) return;
        std::visit([&](const auto& c) { on(line.id, c); }, command->value);
    }

    void on(std::optional<std::uint32_t> id, const StratumCommand::Subscribe&) {
        say(fmt::format("conn {}: subscribed", number_));
        send(answer(id, true));
    }

    void on(std::optional<std::uint32_t> id, const StratumCommand::Authorize& authorize) {
        if (options_.refuse_authorization) {
            say(fmt::format("conn {}: refusing authorization of {}", number_, authorize.mining_address));
            send(refusal(id, StratumErrorCode::Unauthorized, "Unauthorized worker"));
            return;
        }
        say(fmt::format("conn {}: authorized {}", number_, authorize.mining_address));
        send(answer(id, true));
        // A repeated authorization is answered, but must not start a second job_loop.
        if (authorized_) return;
        authorized_ = true;
        // Has to come before send_job, which copies the limits_ set there into the job that shares
        // are judged by.
        if (options_.extranonce) send_extranonce();
        send(stratum::make_command_line(std::nullopt, StratumCommand::MiningSetDifficulty{options_.difficulty}));
        send_job();
        auto self = shared_from_this();
        asio::co_spawn(executor_, [self]() { return self->job_loop(); }, asio::detached);
    }

    void on(std::optional<std::uint32_t> id, const StratumCommand::MiningSubmit& submit) {
        const auto* share = std::get_if<stratum::MiningSubmitShort>(&submit.params);
        std::uint64_t nonce = 0;
        if (share == nullptr || !parse_nonce(share->nonce, nonce)) {
            ++totals_.malformed;
            say(fmt::format("conn {}: malformed submission", number_));
            send(refusal(id, StratumErrorCode::Unknown, "Malformed share"));
            return;
        }
        if (!authorized_) {
            say(fmt::format("conn {}: share before authorization", number_));
            send(refusal(id, StratumErrorCode::Unauthorized, "Unauthorized worker"));
            return;
        }
        ++totals_.submitted;
        const Verdict verdict = book_.judge(share->job_id, nonce);
        say(fmt::format("conn {}: share job {} nonce {:016x}: {}", number_, share->job_id, nonce,
                        verdict_name(verdict)));
        if (options_.ignore_submits) {
            withhold(id);
            return;
        }
        switch (verdict) {
            case Verdict::Accepted:
                ++totals_.accepted;
                ++accepted_;
                reply(answer(id, true));
                break;
            case Verdict::Stale:
                ++totals_.stale;
                reply(refusal(id, StratumErrorCode::JobNotFound, "Job not found"));
                break;
            case Verdict::Duplicate:
                ++totals_.duplicate;
                reply(refusal(id, StratumErrorCode::DuplicateShare, "Duplicate share"));
                break;
            case Verdict::OutsideRange:
                // Not the miner's share to find: treated like any other invalid share.
                ++totals_.outside_range;
                reply(refusal(id, StratumErrorCode::LowDifficultyShare, "Nonce outside the assigned range"));
                break;
            case Verdict::LowDifficulty:
                ++totals_.low_difficulty;
                reply(refusal(id, StratumErrorCode::LowDifficultyShare, "Low difficulty share"));
                break;
        }
        ++answered_;
        after_share(verdict);
    }

    // The answer to a share, at once or after --answer-delay (a slow pool).
    void reply(StratumLine line) {
        if (options_.answer_delay <= 0) {
            send(std::move(line));
            return;
        }
        auto self = shared_from_this();
        asio::co_spawn(
            executor_,
            [self, line = std::move(line)]() mutable -> asio::awaitable<void> {
                asio::steady_timer hold(self->executor_);
                hold.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(self->options_.answer_delay)));
                co_await hold.async_wait(kNoThrow);
                self->send(std::move(line));
            },
            asio::detached);
    }

    // The share is judged and counted, but its answer never leaves.
    void withhold(std::optional<std::uint32_t> id) {
        say(fmt::format("conn {}: leaving the answer to request {} out", number_, id ? std::to_string(*id) : "null"));
    }

    // Commands a miner has no business sending.
    template <class Other>
    void on(std::optional<std::uint32_t>, const Other&) {
        say(fmt::format("conn {}: ignoring an unexpected command", number_));
    }

    // Runs after the answer is queued, so the share that triggers a fault still gets its own.
    // answered_ grows by one each time, so every equality below holds for one share at most. Going
    // mute comes first and rules out the rest.
    void after_share(Verdict verdict) {
        if (options_.mute_after_shares != 0 && answered_ == options_.mute_after_shares) {
            say(fmt::format("conn {}: going mute after {} shares: no answer, no job from now on", number_, answered_));
            muted_ = true;
            return;
        }
        if (options_.garbage_after_shares != 0 && answered_ == options_.garbage_after_shares) {
            say(fmt::format("conn {}: sending a garbage line", number_));
            // Queued before a close that falls on the same share, so the miner gets the garbage
            // first and the end of the stream after it.
            send(RawText{"this is not json\n"});
        }
        if (options_.close_after_shares != 0 && answered_ == options_.close_after_shares) {
            say(fmt::format("conn {}: closing after {} shares", number_, answered_));
            send(CloseAfterFlush{});
        }
        // Counts accepted shares only. With a setting of 3 the extranonce changes after the 3rd,
        // 6th and 9th; the verdict is tested too, since a refused share leaves accepted_ on the
        // same multiple.
        if (verdict == Verdict::Accepted && options_.extranonce && options_.rotate_extranonce_after != 0 &&
            accepted_ % options_.rotate_extranonce_after == 0) {
            // Four bits per digit: two digits give 0xff, so ff is followed by 00 and the text
            // keeps its width. Sixteen digits are handled apart because shifting a 64-bit value by
            // 64 is undefined.
            const std::uint64_t width_mask =
                extranonce_digits_ >= 16 ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * extranonce_digits_)) - 1;
            extranonce_ = (extranonce_ + 1) & width_mask;
            send_extranonce();
            // The new limits reach the book only with a job, so one follows at once.
            send_job();
        }
    }

    // This connection's own silence, or the bridge's.
    bool muted() const { return muted_ || bridge_.silent(); }

    std::string extranonce_text() const {
        // Padded with zeros to the configured width: the value 1 with four digits becomes "0001".
        return fmt::format("{:0{}x}", extranonce_, extranonce_digits_);
    }

    void send_extranonce() {
        const std::string text = extranonce_text();
        auto limits = stratum::nonce_limits(text, options_.nonce_size);
        if (!limits) return;  // the text is checked at start-up
        // Stored for the jobs to come. Jobs already in the book were added with the earlier
        // limits.
        limits_ = *limits;
        say(fmt::format("conn {}: extranonce {}, nonce size {}", number_, text, options_.nonce_size));
        send(stratum::make_command_line(
            std::nullopt, StratumCommand::SetExtranonce{stratum::SetExtranoncePlain{text, options_.nonce_size}}));
    }

    void send_job() {
        work::MiningJob job;
        job.job_id = fmt::format("{:08x}", next_job_++);
        job.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
        job.target = target_;
        job.nonce_mask = limits_.nonce_mask;
        job.nonce_fixed = limits_.nonce_fixed;
        // A random hash is practically never one without a full-rank matrix, but
        // the book says so if it is.
        for (;;) {
            for (auto& word : job.pre_pow_hash) word = rng_();
            if (book_.add_job(job)) break;
        }
        say(fmt::format("conn {}: job {}", number_, job.job_id));
        send(stratum::make_command_line(
            std::nullopt, StratumCommand::MiningNotify{stratum::MiningNotifyShort{job.job_id, job.pre_pow_hash,
                                                                                  job.timestamp}}));
        if (options_.mute_after_first_job && !muted_) {
            say(fmt::format("conn {}: going mute after the first job: no answer, no job from now on", number_));
            muted_ = true;
        }
        if (options_.blackhole_after_first_job && !blackholed_) {
            say(fmt::format("conn {}: a blackhole after the first job: reading nothing, sending nothing", number_));
            muted_ = true;
            blackholed_ = true;
        }
    }

    asio::awaitable<void> job_loop() {
        auto self = shared_from_this();
        const auto interval = std::chrono::duration_cast<asio::steady_timer::duration>(
            std::chrono::duration<double>(options_.job_interval));
        while (!closed_) {
            job_timer_.expires_after(interval);
            auto [ec] = co_await job_timer_.async_wait(kNoThrow);
            if (ec || closed_) co_return;
            if (!muted()) send_job();
        }
    }

    std::uint64_t number_;
    std::shared_ptr<net::Stream> stream_;
    asio::ip::tcp::socket::native_handle_type socket_;
    asio::any_io_executor executor_;
    Bridge& bridge_;
    stratum::FramedReader reader_;
    stratum::FramedWriter writer_;
    asio::steady_timer wake_writer_;
    asio::steady_timer job_timer_;
    asio::steady_timer drain_timer_;
    std::deque<Outgoing> outbox_;
    const BridgeOptions& options_;
    Totals& totals_;
    std::uint64_t& next_job_;
    ShareBook book_;
    std::mt19937_64 rng_;
    pow::Uint256 target_;
    stratum::NonceLimits limits_;
    std::uint64_t extranonce_ = 0;
    std::size_t extranonce_digits_ = 0;
    std::uint64_t answered_ = 0;
    std::uint64_t accepted_ = 0;
    bool authorized_ = false;
    bool muted_ = false;
    bool blackholed_ = false;
    bool closed_ = false;
    bool draining_ = false;  // our FIN is sent; waiting for the miner's
};

Bridge::Bridge(asio::io_context& io, BridgeOptions options) : options_(std::move(options)), acceptor_(io) {}

Result<std::uint16_t> Bridge::bind() {
    auto target = stratum::difficulty_to_target(options_.difficulty);
    if (!target) return Error::msg("difficulty " + stratum::format_difficulty(options_.difficulty) + ": " +
                                   target.error().display());
    target_ = *target;
    if (!options_.tls_cert.empty() || !options_.tls_key.empty()) {
        auto tls = load_tls_server(options_.tls_cert, options_.tls_key);
        if (!tls) return std::move(tls).error();
        tls_ = std::move(tls).value();
    }
    std::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error::msg(fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message()));
    return acceptor_.local_endpoint().port();
}

asio::awaitable<void> Bridge::serve() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            say("accept failed: " + ec.message());
            continue;
        }
        const std::uint64_t number = next_connection_++;
        std::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec);
        opened(number, fmt::format("{}:{}", peer.address().to_string(), peer.port()));
        auto executor = socket.get_executor();
        if (tls_) {
            asio::co_spawn(executor, start_tls(number, std::move(socket)), asio::detached);
        } else {
            const auto handle = socket.native_handle();
            start_connection(number, std::make_shared<net::TcpStream>(std::move(socket)), handle);
        }
    }
}

asio::awaitable<void> Bridge::start_tls(std::uint64_t number, tcp::socket socket) {
    const auto handle = socket.native_handle();
    auto stream = co_await tls_accept(tls_, std::move(socket));
    if (!stream) {
        // The socket went with the failed handshake.
        closed(number, stream.error().display());
        co_return;
    }
    start_connection(number, std::move(stream).value(), handle);
}

void Bridge::start_connection(std::uint64_t number, std::shared_ptr<net::Stream> stream,
                              tcp::socket::native_handle_type socket) {
    auto connection = std::make_shared<Connection>(number, std::move(stream), socket, acceptor_.get_executor(), *this,
                                                   options_, totals_, next_job_);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    connection->start(target_);
}

void Bridge::opened(std::uint64_t number, const std::string& peer) {
    ++totals_.connections;
    ++open_;
    // Only an opening can raise the peak, so this is the one place that updates it.
    totals_.most_open = std::max(totals_.most_open, open_);
    say(fmt::format("conn {}: connected from {}{} ({} open)", number, peer, monotonic_stamp(), open_));
}

void Bridge::closed(std::uint64_t number, const std::string& why) {
    --open_;
    say(fmt::format("conn {}: closed ({}){}", number, why, monotonic_stamp()));
}

void Bridge::fall_silent() {
    if (silent_) return;
    silent_ = true;
    say(fmt::format("falling silent: no answer, no job on any connection from now on{}", monotonic_stamp()));
}

// Closing the acceptor first ends serve. Each close() then wakes the loops of its connection,
// which still need the io_context to run before they can return.
void Bridge::stop() {
    std::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : connections_) {
        if (auto connection = weak.lock()) connection->close("bridge stopping");
    }
    connections_.clear();
}

}  // namespace zelvo::testbridge
