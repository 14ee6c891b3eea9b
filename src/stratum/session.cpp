#include "stratum/session.hpp"

#include <charconv>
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
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"

namespace zelvo::stratum {

namespace detail {

// A background task that the session cancels when it is dropped. Both members are
// used only on the session's strand.
struct SessionTask {
    asio::cancellation_signal signal;
    bool done = false;
};

}  // namespace detail

namespace {

using asio::ip::tcp;

constexpr std::size_t kLineCapacity = 3;
constexpr std::size_t kShareCapacity = 1;

spdlog::logger& logger() { return log::get(log::targets::stratum); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// --- Connecting ---------------------------------------------------------------------

struct HostPort {
    std::string host;
    std::string port;
};

// "host:port", "1.2.3.4:5555" or "[::1]:5555".
Result<HostPort> split_host_port(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return Error::msg("invalid socket address");
    std::string_view host = address.substr(0, colon);
    std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return Error::msg("invalid port value");
    return HostPort{std::string(host), std::string(port)};
}

asio::awaitable<Result<tcp::socket>> open_connection(asio::any_io_executor executor, std::string_view address) {
    using asio::experimental::as_tuple;
    Result<HostPort> parts = split_host_port(address);
    if (!parts) co_return parts.error();

    std::vector<tcp::endpoint> endpoints;
    asio::error_code literal_error;
    const asio::ip::address literal = asio::ip::make_address(parts->host, literal_error);
    if (!literal_error) {
        endpoints.emplace_back(literal, static_cast<std::uint16_t>(std::stoul(parts->port)));
    } else {
        // The resolver runs the system's blocking look-up on Asio's own resolver
        // thread, not on the runtime's worker threads.
        tcp::resolver resolver(executor);
        auto resolved = co_await resolver.async_resolve(parts->host, parts->port, as_tuple(asio::use_awaitable));
        if (const auto& ec = std::get<0>(resolved)) co_return Error::msg(ec.message());
        for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
    }

    std::optional<Error> last_error;
    for (const auto& endpoint : endpoints) {
        tcp::socket socket(executor);
        const std::error_code ec = std::get<0>(co_await socket.async_connect(endpoint, as_tuple(asio::use_awaitable)));
        if (!ec) co_return std::move(socket);
        last_error = Error::msg(ec.message());
    }
    co_return last_error ? std::move(*last_error) : Error::msg("could not resolve to any address");
}

// --- Background tasks ---------------------------------------------------------------

// Writes queued lines in order; flushes whenever nothing more is waiting. Ends when
// every sender is gone (after shutting down the sending direction) or, silently, on
// a write or encode error; later sends then fail as closed.
asio::awaitable<void> line_writer(work::Receiver<StratumLine> lines, FramedWriter writer) {
    try {
        bool failed = false;
        while (auto line = co_await lines.receive()) {
            failed = co_await writer.send(*line) || (lines.size() == 0 && co_await writer.flush());
            if (failed) break;
        }
        if (!failed) (void)co_await writer.close();
    } catch (const std::exception&) {
        // Nothing to report: the session sees the connection end on its read side.
    }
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
asio::awaitable<void> share_submitter(work::ShareReceiver shares, work::Sender<StratumLine> lines,
                                      std::shared_ptr<ShareLedger> ledger, std::string mining_address) {
    try {
        while (auto share = co_await shares.receive()) {
            const std::uint32_t id = ledger->submit(*share);
            StratumLine submit = make_command_line(
                id, StratumCommand::MiningSubmit{MiningSubmitShort{mining_address, share->job_id, nonce_hex(share->nonce)}});
            if (!co_await lines.send(std::move(submit))) break;
        }
    } catch (const std::exception&) {
        // Cancelled between two waits.
    }
}

// Logs the share statistics every period; the first tick comes at once and prints
// nothing, so the first line appears one period after the connection.
asio::awaitable<void> stats_reporter(std::shared_ptr<const ShareLedger> ledger,
                                     std::chrono::steady_clock::duration period) {
    using asio::experimental::as_tuple;
    try {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += period;
            timer.expires_at(next);
            if (std::get<0>(co_await timer.async_wait(as_tuple(asio::use_awaitable)))) break;
            logger().info("{}", ledger->stats_line());
        }
    } catch (const std::exception&) {
        // Cancelled between two waits.
    }
}

std::shared_ptr<detail::SessionTask> spawn_cancellable(const asio::strand<asio::any_io_executor>& strand,
                                                       asio::awaitable<void> body) {
    auto task = std::make_shared<detail::SessionTask>();
    asio::co_spawn(strand, std::move(body),
                   asio::bind_cancellation_slot(task->signal.slot(), [task](std::exception_ptr) { task->done = true; }));
    return task;
}

}  // namespace

// --- Session ------------------------------------------------------------------------

asio::awaitable<Result<std::unique_ptr<StratumSession>>> StratumSession::connect(std::string pool_address,
                                                                                 std::string mining_address,
                                                                                 SessionSettings settings) {
    logger().info("Connecting to {}", pool_address);
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    Result<tcp::socket> socket = co_await open_connection(executor, pool_address);
    if (!socket) co_return std::move(socket).error();

    auto strand = asio::make_strand(executor);
    FramedConnection framed = split_framed(std::move(socket).value());

    // No structured bindings here: g++ 12 mishandles them in coroutines.
    auto lines = work::make_channel<StratumLine>(strand, kLineCapacity);
    auto shares = work::make_channel<work::FoundShare>(strand, kShareCapacity);
    auto ledger = std::make_shared<ShareLedger>(settings.status);
    if (settings.status) settings.status->pool_connected(pool_address, /*tls=*/false);

    asio::co_spawn(strand, line_writer(std::move(lines.second), std::move(framed.writer)), asio::detached);
    auto submitter = spawn_cancellable(
        strand, share_submitter(std::move(shares.second), lines.first, ledger, mining_address));
    auto reporter = spawn_cancellable(strand, stats_reporter(ledger, settings.stats_interval));

    co_return std::unique_ptr<StratumSession>(new StratumSession(
        strand, std::move(mining_address), std::move(settings), std::move(framed.reader), std::move(lines.first),
        std::move(shares.first), std::move(ledger), std::move(submitter), std::move(reporter)));
}

asio::awaitable<Result<std::unique_ptr<StratumSession>>> StratumSession::connect(std::string pool_address,
                                                                                 std::string mining_address) {
    // A named value: g++ 12 destroys a class-type temporary argument of a coroutine
    // call inside co_await twice.
    SessionSettings defaults;
    co_return co_await connect(std::move(pool_address), std::move(mining_address), std::move(defaults));
}

StratumSession::StratumSession(asio::strand<asio::any_io_executor> strand, std::string mining_address,
                               SessionSettings settings, FramedReader reader, LineSender lines,
                               work::ShareSender shares, std::shared_ptr<ShareLedger> ledger,
                               std::shared_ptr<detail::SessionTask> submitter,
                               std::shared_ptr<detail::SessionTask> reporter)
    : strand_(std::move(strand)),
      mining_address_(std::move(mining_address)),
      settings_(std::move(settings)),
      reader_(std::move(reader)),
      lines_(std::move(lines)),
      share_sender_(std::move(shares)),
      ledger_(std::move(ledger)),
      submitter_(std::move(submitter)),
      reporter_(std::move(reporter)) {}

StratumSession::~StratumSession() {
    if (settings_.status) settings_.status->pool_disconnected();
    // The tasks live on the strand; the cancellation is delivered there, and only to
    // a task that has not finished.
    asio::post(strand_, [submitter = submitter_, reporter = reporter_] {
        for (const auto& task : {submitter, reporter}) {
            if (!task->done) task->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

asio::awaitable<Result<void>> StratumSession::register_client() {
    StratumLine subscribe = make_command_line(ledger_->take_request_id(),
                                              StratumCommand::Subscribe{MiningSubscribeDefault{std::string(kAgent)}});
    if (!co_await lines_.send(std::move(subscribe))) co_return work::channel_closed_error();

    StratumLine authorize = make_command_line(ledger_->take_request_id(),
                                              StratumCommand::Authorize{mining_address_, settings_.password});
    if (!co_await lines_.send(std::move(authorize))) co_return work::channel_closed_error();
    co_return Result<void>{};
}

asio::awaitable<Error> StratumSession::listen(work::JobSink& sink) {
    // The read half is used on the strand, where the writer uses the other half.
    Error ended = co_await asio::co_spawn(strand_, listen_on_strand(sink), asio::use_awaitable);
    // The connection is over now, although the miner still takes a moment to stop.
    if (settings_.status) settings_.status->pool_disconnected();
    co_return ended;
}

asio::awaitable<Error> StratumSession::listen_on_strand(work::JobSink& sink) {
    logger().info("Waiting for work");
    for (;;) {
        std::optional<DecodedLine> item = co_await reader_.next();
        if (!item) co_return Error::msg("stratum message payload is empty");
        if (const auto* failure = std::get_if<StratumCodecError>(&*item)) co_return failure->to_error();
        if (settings_.status) settings_.status->pool_message();
        if (std::optional<Error> ended = handle(std::get<StratumLine>(*item), sink)) co_return std::move(*ended);
    }
}

std::optional<Error> StratumSession::handle(const StratumLine& line, work::JobSink& sink) {
    auto failure = [](Result<void> result) -> std::optional<Error> {
        if (result) return std::nullopt;
        return std::move(result).error();
    };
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
                [&](const StratumCommand::SetExtranonce& c) { return failure(params_.apply(c.params)); },
                [&](const StratumCommand::MiningSetDifficulty& c) -> std::optional<Error> {
                    if (auto failed = failure(params_.set_difficulty(c.difficulty))) return failed;
                    // As the log shows it (0.1, not the float's 0.10000000149...).
                    if (settings_.status) {
                        settings_.status->pool_difficulty(std::strtod(format_difficulty(c.difficulty).c_str(), nullptr));
                    }
                    return std::nullopt;
                },
                [&](const StratumCommand::MiningNotify& c) -> std::optional<Error> {
                    const auto* notify = std::get_if<MiningNotifyShort>(&c.params);
                    if (!notify) return unexpected();
                    if (!sink.process_job(params_.build_job(*notify))) {
                        return Error::msg("Failed sending block to threads");
                    }
                    if (settings_.status) settings_.status->pool_job(notify->job_id);
                    return std::nullopt;
                },
                [&](const auto&) -> std::optional<Error> { return unexpected(); },
            },
            command->value);
    }

    if (!line.id) return inconsistent();
    if (const auto* subscribe = std::get_if<StratumResult::Subscribe>(&result->value)) {
        return failure(params_.apply(*subscribe));
    }
    const auto* plain = std::get_if<StratumResult::Plain>(&result->value);
    const auto* eth = std::get_if<StratumResult::Eth>(&result->value);
    if ((plain && plain->value == true) || (eth && eth->value)) {
        handle_share_answer(line, *line.id);
        return std::nullopt;
    }
    return inconsistent();
}

std::optional<Error> StratumSession::handle_rejection(std::uint32_t id, const StratumError& error) {
    switch (error.code) {
        case StratumErrorCode::JobNotFound:
            ledger_->settle(id, ShareOutcome::Stale);
            return std::nullopt;
        case StratumErrorCode::DuplicateShare:
            ledger_->settle(id, ShareOutcome::Duplicate);
            return std::nullopt;
        case StratumErrorCode::LowDifficultyShare:
            ledger_->settle(id, ShareOutcome::LowDifficulty);
            return std::nullopt;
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
