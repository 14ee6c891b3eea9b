#include "stratum/session.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "net/time_limit.hpp"
#include "net/tls.hpp"

namespace zelvo::stratum {

namespace detail {

// A background task that the session cancels when it is closed or dropped. Both
// members are used only on the session's strand.
struct SessionTask {
    asio::cancellation_signal signal;
    bool done = false;
};

// What the listen loop shares with the watchdog and stop(): used only on the
// session's strand, and owned jointly so that a task may outlive the session.
struct ListenState {
    ListenState(FramedReader r, const asio::strand<asio::any_io_executor>& strand)
        : reader(std::move(r)), finish_limit(strand) {}

    // The first reason wins; the read in progress, if any, ends at once. A planned
    // stop keeps the connection for an orderly close; any other reset it.
    void stop(Error reason, bool planned) {
        if (stop_reason) return;
        stop_reason = std::move(reason);
        planned_stop = planned;
        reader.cancel();
        finish_limit.cancel();
    }

    // During finish(): ends listening once the submitter has handed on the last
    // share and the pool has answered every one.
    void finish_if_answered(const ShareLedger& ledger) {
        if (finish_reason && submitter_done && ledger.counts().pending == 0) stop(std::move(*finish_reason), true);
    }

    FramedReader reader;
    std::optional<Error> stop_reason;
    bool planned_stop = false;  // through StratumSession::stop
    std::chrono::steady_clock::time_point last_message = std::chrono::steady_clock::now();
    std::optional<std::uint32_t> subscribe_id;
    bool subscribed = false;
    // Whether the pool has sent one whole line on this connection.
    bool heard = false;

    // The session's own sending end of the share channel; the submitter ends once
    // this and every copy handed out are gone.
    work::ShareSender own_shares;
    bool submitter_done = false;
    std::optional<Error> finish_reason;  // set by finish()
    asio::steady_timer finish_limit;
};

// Tells close() that the LineWriter has ended. Used only on the session's strand.
struct WriterEnd {
    explicit WriterEnd(const asio::strand<asio::any_io_executor>& strand) : wake(strand) {}
    asio::steady_timer wake;
    bool done = false;
};

}  // namespace detail

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kLineCapacity = 3;
constexpr std::size_t kShareCapacity = 1;

spdlog::logger& logger() { return log::get(log::targets::stratum); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Whether the pool ended the connection (closed it, or reset it with our lines
// unread) rather than sent something the codec refused.
bool closed_or_reset(const std::optional<DecodedLine>& item) {
    if (!item) return true;
    return !item->ok() && item->error().kind() == StratumCodecError::Kind::Io &&
           item->error().io_error() == asio::error::connection_reset;
}

// --- Background tasks ---------------------------------------------------------------
//
// Every task ends through values: a closed channel, a failed write, a cancelled
// wait. The cancellable ones turn off Asio's habit of throwing from the next
// co_await once their task is cancelled, and look at cancelled() after each wait
// instead.

// Whether the session has cancelled the calling task.
asio::awaitable<bool> cancelled() {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Writes queued lines in order; flushes whenever nothing more is waiting. Ends when
// every sender is gone (after shutting down the sending direction) or, silently, on
// a write or encode error (the session sees the connection end on its read side);
// later sends then fail as closed.
asio::awaitable<void> line_writer(work::Receiver<StratumLine> lines, FramedWriter writer) {
    for (;;) {
        std::optional<StratumLine> line = co_await lines.receive();
        if (!line) break;
        if (auto sent = co_await writer.send(*line); !sent) co_return;
        if (lines.size() == 0) {
            if (auto flushed = co_await writer.flush(); !flushed) co_return;
        }
    }
    (void)co_await writer.close();
    // `lines` goes here: later sends fail as closed.
}

std::string nonce_hex(std::uint64_t nonce) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, nonce);
    return text;
}

// Queues a "mining.submit" for each found share, under the id the ledger gives it.
// Ends when every share sender is gone, when the line channel is closed, or when the
// session cancels it.
// A share taken from the channel is in the ledger whatever happens next: if it
// never goes out, its connection's end counts it as lost.
asio::awaitable<void> share_submitter(std::shared_ptr<work::ShareReceiver> shares, work::Sender<StratumLine> lines,
                                      std::shared_ptr<ShareLedger> ledger, std::string mining_address,
                                      std::shared_ptr<detail::ListenState> state) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        std::optional<work::FoundShare> share = co_await shares->receive();
        if (!share) {
            // Every sending end is gone and the channel drained: a finish() may end.
            state->submitter_done = true;
            state->finish_if_answered(*ledger);
            break;
        }
        const std::uint32_t id = ledger->submit(*share);
        if (co_await cancelled()) break;
        StratumLine submit = make_command_line(
            id, StratumCommand::MiningSubmit{MiningSubmitShort{mining_address, share->job_id, nonce_hex(share->nonce)}});
        if (!co_await lines.send(std::move(submit))) break;
    }
    // Nothing takes shares any more: later sends fail at once.
    shares->close();
}

// Logs the share statistics every period, the first line one period after the
// connection; the ticks keep to their schedule however long a line takes.
asio::awaitable<void> stats_reporter(std::shared_ptr<const ShareLedger> ledger,
                                     std::chrono::steady_clock::duration period) {
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += period;
        timer.expires_at(next);
        const std::error_code waited = std::get<0>(co_await timer.async_wait(kAsTuple));
        if (waited || co_await cancelled()) break;
        logger().info("{}", ledger->stats_line());
    }
}

// Ends the session when nothing has come from the pool for `limit`, or when the
// oldest pending share has waited that long for its answer. It sleeps until the
// earlier of the two deadlines and looks again; a line that came meanwhile has
// moved the first one on.
asio::awaitable<void> watchdog(std::shared_ptr<detail::ListenState> state, std::shared_ptr<const ShareLedger> ledger,
                               std::chrono::steady_clock::duration limit) {
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        auto deadline = state->last_message + limit;
        if (deadline <= now) {
            state->stop(Error::msg(fmt::format("No message from the pool for {} s", net::seconds_text(limit))), false);
            co_return;
        }
        if (const std::optional<PendingShare> oldest = ledger->oldest_pending()) {
            const auto answer_due = oldest->submitted + limit;
            if (answer_due <= now) {
                state->stop(Error::msg(fmt::format("No answer from the pool to mining.submit with id {} for {} s",
                                                   oldest->id, net::seconds_text(limit))),
                            false);
                co_return;
            }
            deadline = std::min(deadline, answer_due);
        }
        timer.expires_at(deadline);
        const std::error_code waited = std::get<0>(co_await timer.async_wait(kAsTuple));
        if (waited || co_await cancelled()) co_return;
    }
}

// Keeps the latest job that comes while the session waits for its subscription.
class HoldingSink final : public work::JobSink {
public:
    explicit HoldingSink(std::optional<work::MiningJob>& held) : held_(held) {}
    Result<void> process_job(work::MiningJob job) override {
        held_ = std::move(job);
        return {};
    }

private:
    std::optional<work::MiningJob>& held_;
};

// Nothing in the tasks throws on purpose; an exception that ends one anyway is a
// fault worth an error line, and the connection then ends as any other would.
void report_task_failure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        logger().error("A task of the pool connection failed: {}", current_exception_reason());
    }
}

std::shared_ptr<detail::SessionTask> spawn_cancellable(const asio::strand<asio::any_io_executor>& strand,
                                                       asio::awaitable<void> body) {
    auto task = std::make_shared<detail::SessionTask>();
    asio::co_spawn(strand, std::move(body),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr failure) {
                       task->done = true;
                       report_task_failure(failure);
                   }));
    return task;
}

}  // namespace

// --- Session ------------------------------------------------------------------------

asio::awaitable<Result<std::unique_ptr<StratumSession>>> StratumSession::connect(net::PoolAddress address,
                                                                                 net::ConnectSettings connection,
                                                                                 std::string mining_address,
                                                                                 SessionSettings settings) {
    logger().info("Connecting to {}", address.text);
    if (address.tls && connection.tls.insecure) {
        logger().warn("The certificate of {} is not checked (--tls-insecure): anyone on the way can read and change "
                      "this connection",
                      address.text);
    }
    PoolShown pool{address.text, address.tls};
    auto stream = co_await net::connect(std::move(address), std::move(connection));
    if (!stream) co_return std::move(stream).error();

    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    std::unique_ptr<StratumSession> session(new StratumSession(strand, std::move(pool), std::move(mining_address),
                                                               std::move(settings), std::move(stream).value()));
    co_return session;
}

StratumSession::StratumSession(asio::strand<asio::any_io_executor> strand, PoolShown pool, std::string mining_address,
                               SessionSettings settings, std::shared_ptr<net::Stream> stream)
    : strand_(std::move(strand)),
      pool_(std::move(pool)),
      mining_address_(std::move(mining_address)),
      settings_(std::move(settings)),
      stream_(std::move(stream)),
      writer_end_(std::make_shared<detail::WriterEnd>(strand_)),
      ledger_(std::make_shared<ShareLedger>(settings_.status)) {
    FramedConnection framed = split_framed(stream_);
    state_ = std::make_shared<detail::ListenState>(std::move(framed.reader), strand_);

    // No structured bindings here: g++ 12 mishandles them in coroutines.
    auto lines = work::make_channel<StratumLine>(strand_, kLineCapacity);
    auto shares = work::make_channel<work::FoundShare>(strand_, kShareCapacity);
    lines_ = lines.first;
    state_->own_shares = std::move(shares.first);
    shares_ = std::make_shared<work::ShareReceiver>(std::move(shares.second));

    asio::co_spawn(strand_, line_writer(std::move(lines.second), std::move(framed.writer)),
                   [end = writer_end_](std::exception_ptr failure) {
                       end->done = true;
                       end->wake.cancel();
                       report_task_failure(failure);
                   });
    tasks_.push_back(spawn_cancellable(
        strand_, share_submitter(shares_, std::move(lines.first), ledger_, mining_address_, state_)));
    tasks_.push_back(spawn_cancellable(strand_, stats_reporter(ledger_, settings_.stats_interval)));
    if (settings_.pool_timeout > std::chrono::steady_clock::duration::zero()) {
        tasks_.push_back(spawn_cancellable(strand_, watchdog(state_, ledger_, settings_.pool_timeout)));
    }
}

StratumSession::~StratumSession() {
    if (status_) status_->pool_disconnected();
    // Counted now: the totals are read as soon as the last session has gone.
    if (status_) ledger_->give_up_pending();
    // The tasks live on the strand; the cancellation is delivered there, and only to
    // a task that has not finished.
    asio::post(strand_, [tasks = tasks_] {
        for (const auto& task : tasks) {
            if (!task->done) task->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

void StratumSession::cancel_tasks() {
    for (const auto& task : tasks_) {
        if (!task->done) task->signal.emit(asio::cancellation_type::terminal);
    }
}

asio::awaitable<Result<void>> StratumSession::register_client() {
    const std::uint32_t subscribe_id = ledger_->take_request_id();
    // Read on the strand by the listen loop; listening starts only after this call.
    state_->subscribe_id = subscribe_id;
    StratumLine subscribe = make_command_line(subscribe_id,
                                              StratumCommand::Subscribe{MiningSubscribeDefault{std::string(kAgent)}});
    if (!co_await lines_.send(std::move(subscribe))) co_return work::channel_closed_error();

    StratumLine authorize = make_command_line(ledger_->take_request_id(),
                                              StratumCommand::Authorize{mining_address_, settings_.password});
    if (!co_await lines_.send(std::move(authorize))) co_return work::channel_closed_error();
    co_return Result<void>{};
}

asio::awaitable<Result<void>> StratumSession::await_subscription(std::chrono::steady_clock::duration limit) {
    co_return co_await asio::co_spawn(strand_, await_subscription_on_strand(limit), asio::use_awaitable);
}

asio::awaitable<Result<void>> StratumSession::await_subscription_on_strand(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(strand_);
    if (limit > std::chrono::steady_clock::duration::zero()) {
        timer.expires_after(limit);
        timer.async_wait([state = state_, limit](std::error_code ec) {
            if (!ec && !state->subscribed) {
                state->stop(
                    Error::msg(fmt::format("No answer to mining.subscribe within {} s", net::seconds_text(limit))),
                    false);
            }
        });
    }
    HoldingSink holding(held_job_);
    co_return co_await listen_on_strand(holding, true);
}

asio::awaitable<ListenEnd> StratumSession::listen(work::JobSink& sink) {
    // The read half is used on the strand, where the writer uses the other half.
    ListenEnd ended = co_await asio::co_spawn(strand_, listen_from_start(sink), asio::use_awaitable);
    // The connection is over now, although the miner still takes a moment to stop.
    if (status_) status_->pool_disconnected();
    co_return ended;
}

asio::awaitable<ListenEnd> StratumSession::listen_from_start(work::JobSink& sink) {
    logger().info("Waiting for work");
    // From here on this is the connection the miner works for; what came before
    // (a probe of the primary) is told now.
    status_ = settings_.status;
    if (status_) {
        status_->pool_connected(pool_.text, pool_.tls);
        if (early_difficulty_) report_difficulty(*early_difficulty_);
    }
    Result<void> ended;
    if (held_job_) {
        work::MiningJob job = std::move(*held_job_);
        held_job_.reset();
        ended = hand_over(std::move(job), sink);
    }
    if (ended) ended = co_await listen_on_strand(sink, false);
    // At the moment of the decision, not after the miner has stopped: a pool that
    // stopped reading would otherwise keep the connection, and what is queued for
    // it, for as long as the system keeps trying to send.
    if (!state_->planned_stop) abort_on_strand();
    co_return ListenEnd{ended ? Error::msg("stratum message payload is empty") : std::move(ended).error(),
                        job_received_};
}

Result<void> StratumSession::hand_over(work::MiningJob job, work::JobSink& sink) {
    job_received_ = true;
    const std::string job_id = job.job_id;
    if (!sink.process_job(std::move(job))) return Error::msg("Failed sending block to threads");
    if (status_) status_->pool_job(job_id);
    return {};
}

asio::awaitable<Result<void>> StratumSession::listen_on_strand(work::JobSink& sink, bool until_subscribed) {
    for (;;) {
        if (until_subscribed && state_->subscribed) co_return Result<void>{};
        if (state_->stop_reason) co_return *state_->stop_reason;
        std::optional<DecodedLine> item = co_await state_->reader.next();
        if (state_->stop_reason) co_return *state_->stop_reason;
        if (!state_->heard && closed_or_reset(item)) hint_tls_port();
        if (!item) co_return Error::msg("stratum message payload is empty");
        if (!item->ok()) co_return item->error().to_error();
        state_->heard = true;
        state_->last_message = std::chrono::steady_clock::now();
        if (status_) status_->pool_message();
        const StratumLine& line = item->value();
        if (line.id && line.id == state_->subscribe_id && line.result() && !line.error) state_->subscribed = true;
        if (Result<void> handled = handle(line, sink); !handled) co_return handled;
        state_->finish_if_answered(*ledger_);
    }
}

void StratumSession::hint_tls_port() const {
    // A TLS pool drops a plain client's first line without a word (it closes, or
    // resets the connection while the line is still unread), which looks like any
    // other lost connection; the one likely mix-up is worth naming.
    if (pool_.tls || !net::tls_available()) return;
    logger().warn("{} closed the connection before sending anything; if it takes TLS on this port, use "
                  "stratum+ssl://{}",
                  pool_.text, pool_.text);
}

void StratumSession::stop(Error reason) {
    asio::post(strand_,
               [state = state_, reason = std::move(reason)]() mutable { state->stop(std::move(reason), true); });
}

work::ShareSender StratumSession::share_sender() const { return state_->own_shares; }

void StratumSession::finish(std::chrono::steady_clock::duration limit, Error reason) {
    asio::post(strand_, [state = state_, ledger = ledger_, limit, reason = std::move(reason)]() mutable {
        if (state->finish_reason || state->stop_reason) return;
        state->finish_reason = std::move(reason);
        state->own_shares.reset();
        state->finish_limit.expires_after(limit);
        state->finish_limit.async_wait([state, ledger, limit](std::error_code ec) {
            if (ec || state->stop_reason || !state->finish_reason) return;
            if (const std::size_t unanswered = ledger->counts().pending; unanswered > 0) {
                logger().warn("No answer from the pool to {} share{} within {} s", unanswered,
                              unanswered == 1 ? "" : "s", net::seconds_text(limit));
            }
            state->stop(std::move(*state->finish_reason), true);
        });
        state->finish_if_answered(*ledger);
    });
}

asio::awaitable<void> StratumSession::close() {
    co_await asio::co_spawn(strand_, close_on_strand(), asio::use_awaitable);
}

asio::awaitable<void> StratumSession::close_on_strand() {
    if (!state_->planned_stop) {
        abort_on_strand();
        co_return;
    }
    // Without the tasks and this session's own channel ends, the LineWriter sees
    // the end of its channel once the queued lines are out, and ends the sending
    // direction.
    cancel_tasks();
    lines_.reset();
    state_->own_shares.reset();
    writer_end_->wake.expires_after(settings_.close_timeout);
    bool time_is_up = false;
    while (!writer_end_->done && !time_is_up) {
        std::tuple<std::error_code> waited = co_await writer_end_->wake.async_wait(kAsTuple);
        time_is_up = !std::get<0>(waited);
    }
    // A writer still stuck has a peer that does not read: what it holds is dropped.
    if (writer_end_->done) {
        stream_->close();
    } else {
        stream_->abort();
    }
}

void StratumSession::abort_on_strand() {
    // The share channel closes here and now, not when the submitter's task next
    // runs: that may wait for the strand the miner's shutdown holds, and mining
    // threads blocked on a connection that takes nothing more are refused at once.
    // What the ledger holds unanswered counts as lost when the ledger goes.
    shares_->close();
    cancel_tasks();
    lines_.reset();
    state_->own_shares.reset();
    stream_->abort();
}

Result<void> StratumSession::handle(const StratumLine& line, work::JobSink& sink) {
    auto unexpected = [&] { return Error::msg(fmt::format("Unexpected stratum message: {}", diagnostic(line))); };
    auto inconsistent = [&] { return Error::msg(fmt::format("Inconsistent stratum message: {}", diagnostic(line))); };

    const StratumResult* result = line.result();
    if (line.error) {
        if (line.id && result) return handle_rejection(*line.id, *line.error);
        return Error::msg(fmt::format("Unhandled stratum response: {}", diagnostic(line)));
    }

    if (const StratumCommand* command = line.command()) {
        return std::visit(
            Overloaded{
                [&](const StratumCommand::SetExtranonce& c) { return params_.apply(c.params); },
                [&](const StratumCommand::MiningSetDifficulty& c) -> Result<void> {
                    if (auto set = params_.set_difficulty(c.difficulty); !set) return set;
                    if (status_) {
                        report_difficulty(c.difficulty);
                    } else {
                        early_difficulty_ = c.difficulty;
                    }
                    return {};
                },
                [&](const StratumCommand::MiningNotify& c) -> Result<void> {
                    const auto* notify = std::get_if<MiningNotifyShort>(&c.params);
                    if (!notify) return unexpected();
                    return hand_over(params_.build_job(*notify), sink);
                },
                [&](const auto&) -> Result<void> { return unexpected(); },
            },
            command->value);
    }

    if (!line.id) return inconsistent();
    if (const auto* subscribe = std::get_if<StratumResult::Subscribe>(&result->value)) {
        return params_.apply(*subscribe);
    }
    const auto* plain = std::get_if<StratumResult::Plain>(&result->value);
    const auto* eth = std::get_if<StratumResult::Eth>(&result->value);
    if ((plain && plain->value == true) || (eth && eth->value)) {
        handle_share_answer(line, *line.id);
        return {};
    }
    return inconsistent();
}

void StratumSession::report_difficulty(float difficulty) {
    // As the log shows it (0.1, not the float's 0.10000000149...).
    status_->pool_difficulty(std::strtod(format_difficulty(difficulty).c_str(), nullptr));
}

Result<void> StratumSession::handle_rejection(std::uint32_t id, const StratumError& error) {
    switch (error.code) {
        case StratumErrorCode::JobNotFound:
            ledger_->settle(id, ShareOutcome::Stale);
            return {};
        case StratumErrorCode::DuplicateShare:
            ledger_->settle(id, ShareOutcome::Duplicate);
            return {};
        case StratumErrorCode::LowDifficultyShare:
            ledger_->settle(id, ShareOutcome::LowDifficulty);
            return {};
        case StratumErrorCode::Unknown:
        case StratumErrorCode::Unauthorized:
        case StratumErrorCode::NotSubscribed:
            break;
    }
    ledger_->settle(id, ShareOutcome::Other);
    logger().error("Got error code {}: {}", name(error.code), error.message);
    return Error::msg(error.message);
}

void StratumSession::handle_share_answer(const StratumLine& line, std::uint32_t id) {
    if (ledger_->settle(id, ShareOutcome::Accepted)) return;
    // An answer to a request that carried no share (or was answered before).
    logger().info("{} (Last: {})", diagnostic(line), ledger_->next_request_id());
    logger().warn("Ignoring result for now");
}

}  // namespace zelvo::stratum
