// The Stratum session against a scripted bridge on 127.0.0.1: what the session
// sends, how it handles every kind of answer and fault, and how it ends.
//
// Each test runs one io_context on two threads (as the miner's runtime does) with a
// deadline; the test then checks that the io_context ran out of work, which proves
// that every task of the dropped session ended by itself.
#include "stratum/session.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/this_coro.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace zelvo::stratum {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Awaited operations then yield a tuple whose first element is the error code and do not throw, so
// a script can treat a lost connection as an ordinary value.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
// The same text is written out in kAuthorizeLine and in the expected mining.submit lines, so a
// change here has to be made there too.
constexpr const char* kAddress = "zelvomine1qexample";
// Registration uses up ids 0 and 1, so the first share of a session is request 2. Most scripted
// answers below depend on that.
constexpr const char* kSubscribeLine =
    R"({"id":0,"method":"mining.subscribe","params":["zelvo-miner/0.1.0"],"error":null})";
// The second parameter is the password, and "x" is what a session sends when the settings leave it
// at its default.
constexpr const char* kAuthorizeLine = R"({"id":1,"method":"mining.authorize","params":["zelvomine1qexample","x"],"error":null})";

// StratumSession::connect with named arguments: g++ 12 destroys class-type
// temporaries among the arguments of a coroutine call inside co_await twice.
asio::awaitable<Result<std::unique_ptr<StratumSession>>> connect_to(net::PoolAddress where, SessionSettings settings) {
    net::ConnectSettings connection;
    std::string mining_address = kAddress;
    co_return co_await StratumSession::connect(std::move(where), std::move(connection), std::move(mining_address),
                                               std::move(settings));
}

// Stands in for the miner's coordinator: records every job.
class RecordingSink : public work::JobSink {
public:
    // The job is stored before the refusal is looked at, so a refused job still shows up in
    // jobs(). The lock is needed because the session runs on two threads.
    Result<void> process_job(work::MiningJob job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (refuse_) return Error::msg("Failed sending block to threads");
        return {};
    }
    void refuse() { refuse_ = true; }
    // Returns a copy made under the lock, so the caller can go through it while the session adds
    // further jobs.
    std::vector<work::MiningJob> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<work::MiningJob> jobs_;
    // Atomic because refuse() sets it without taking the mutex.
    std::atomic<bool> refuse_{false};
};

// The bridge's end of one connection.
class Bridge {
public:
    explicit Bridge(tcp::socket socket) : socket_(std::move(socket)) {}

    // The next line without its newline, or nullopt at the end of the stream (its
    // error then in `end_error`: eof, or a reset).
    asio::awaitable<std::optional<std::string>> read_line() {
        // No structured bindings around co_await: g++ 12 mishandles them in coroutines.
        auto read = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\n', kAsTuple);
        if (std::get<0>(read)) {
            // An unfinished last line stays in buffer_ and is not reported as received.
            end_error = std::get<0>(read);
            co_return std::nullopt;
        }
        const std::size_t n = std::get<1>(read);
        // With "ab\ncd" in the buffer n is 3: the line is "ab", three bytes are erased and "cd"
        // waits for its newline.
        std::string line = buffer_.substr(0, n - 1);
        buffer_.erase(0, n);
        received.push_back(line);
        co_return line;
    }
    // Returns early and without an error when the stream ends first, so a test has to check the
    // size of `received` before it indexes into it.
    asio::awaitable<void> read_lines(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::optional<std::string> line = co_await read_line();
            if (!line) co_return;
        }
    }
    // Reads until the session shuts down its sending direction.
    asio::awaitable<void> read_to_end() {
        // Leaves the loop on a reset as well as on a clean end. Tests that care which one it was
        // compare end_error, which is stored before saw_end is set.
        for (;;) {
            std::optional<std::string> line = co_await read_line();
            if (!line) break;
        }
        saw_end = true;
    }
    // The bytes are taken by value so that they live in the coroutine frame until the asynchronous
    // write has finished. A failed write fails the test, so use this only where the session must
    // still be reading.
    asio::awaitable<void> write(std::string bytes) {
        const std::error_code ec = std::get<0>(co_await asio::async_write(socket_, asio::buffer(bytes), kAsTuple));
        EXPECT_FALSE(ec) << ec.message();
    }
    // Writes when the session still takes it; false once the connection is gone.
    asio::awaitable<bool> offer(std::string bytes) {
        co_return !std::get<0>(co_await asio::async_write(socket_, asio::buffer(bytes), kAsTuple));
    }
    void shutdown_send() {
        // The error is dropped on purpose: the session may have reset the connection already, and
        // this overload then does not throw.
        std::error_code ec;
        // Only the bridge's sending direction ends. It can still read what the session sends until
        // the session's own FIN.
        socket_.shutdown(tcp::socket::shutdown_send, ec);
    }
    asio::awaitable<void> pause(std::chrono::milliseconds time) {
        // Waiting on a timer suspends only the script. A thread sleep here would take away one of
        // the two threads that run the session.
        asio::steady_timer timer(socket_.get_executor(), time);
        co_await timer.async_wait(kAsTuple);
    }

    // Filled by the bridge's coroutine without a lock, so tests look at it only after the
    // io_context has been driven to its end.
    std::vector<std::string> received;
    std::atomic<bool> saw_end{false};  // read while the session's side runs
    std::error_code end_error;

private:
    tcp::socket socket_;
    // Bytes read from the socket that have not yet been returned as a line.
    std::string buffer_;
};

// What the client side saw, read while the session was still alive.
struct Outcome {
    // Stays empty when the connection failed and listen() never ran.
    std::optional<Error> listen_error;
    std::uint64_t accepted = 0, stale = 0, low_difficulty = 0, duplicate = 0;
    std::size_t pending = 0;
    std::string stats_text;
};

// Fields not set here keep their defaults. The nonce goes out as 16 hex digits, so 31 is expected
// on the wire as 000000000000001f.
work::FoundShare share(std::string job_id, std::uint64_t nonce) {
    work::FoundShare found;
    found.job_id = std::move(job_id);
    found.nonce = nonce;
    return found;
}

// The log hook's stream: written by the logging sink from any thread, read by the
// test while the session still runs.
class LockedLogBuffer : public std::streambuf {
public:
    // A copy taken under the lock, since logging threads may append at the same moment.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    // Text blocks from the stream arrive here. The buffer sets up no put area, so single
    // characters go through overflow() and nothing is held back unseen by text().
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(data, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        // Being called with eof means there is no character to store. The answer must be something
        // other than eof, because eof would signal a failure to the stream.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Fixture for one session against one scripted bridge. Two coroutines share ioc_: one accepts the
// connection into bridge_ and plays the script, the other connects, registers and hands the
// session to the client code. Jobs collect in sink_ and log output in log_buffer_, and drive()
// checks that all of it came to an end. Use run() when the client only sends shares and listens,
// and run_with() when it has to do something else.
class SessionTest : public ::testing::Test {
protected:
    using Script = std::function<asio::awaitable<void>(Bridge&)>;

    // The log output is global state, so it has to be pointed away from log_stream_ in TearDown,
    // before the fixture's members are destroyed.
    void SetUp() override { log::set_output_for_testing(&log_stream_); }
    void TearDown() override { log::set_output_for_testing(nullptr); }

    // The acceptor was bound to port 0, so the real port is known only from its local endpoint.
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    net::PoolAddress pool() const { return net::parse_pool_address(address()).value(); }

    // Connects, registers, lets `mining` (if any) send shares from its own OS thread,
    // listens until the session ends, drops the session. The bridge plays `script`
    // and then reads until the session's writer has shut down.
    Outcome run(Script script, std::vector<work::FoundShare> mining = {}, SessionSettings settings = {}) {
        Outcome outcome;
        // Lives outside the coroutine so that it can be joined after the io_context is done.
        // send_blocking() may wait for the session to take a share, and joining on an io thread
        // would hold up that very work.
        std::thread miner;
        run_with(
            std::move(script),
            [&](StratumSession& session) -> asio::awaitable<void> {
                if (!mining.empty()) {
                    // The thread gets its own sender and its own copy of the shares, so it does
                    // not depend on how long the session object lives.
                    miner = std::thread([sender = session.share_sender(), shares = mining] {
                        for (const auto& found : shares) EXPECT_TRUE(sender.send_blocking(found).ok());
                    });
                }
                outcome.listen_error = (co_await session.listen(sink_)).reason;
                // The ledger belongs to the session, which is destroyed as soon as this coroutine
                // returns, so everything a test needs is copied out now.
                const ShareCounts counts = session.ledger().counts();
                outcome.accepted = counts.accepted;
                outcome.stale = counts.stale;
                outcome.low_difficulty = counts.low_difficulty;
                outcome.duplicate = counts.duplicate;
                outcome.pending = counts.pending;
                outcome.stats_text = session.ledger().stats_line();
            },
            settings);
        // Not joinable when there were no shares to send or the connection failed.
        if (miner.joinable()) miner.join();
        return outcome;
    }

    // Connects and registers, hands the session to `client`, drops it when `client`
    // is done. The bridge plays `script`, then reads until the session's writer has
    // shut down.
    using Client = std::function<asio::awaitable<void>(StratumSession&)>;
    // Both coroutines refer to the parameters of this function by reference. That holds because
    // drive() runs them before the function returns.
    void run_with(Script script, Client client, SessionSettings settings = {}) {
        // The acceptor has been listening since the fixture was built, so the session can connect
        // whichever of the two coroutines runs first.
        asio::co_spawn(
            ioc_,
            [&]() -> asio::awaitable<void> {
                const bool accepted = co_await accept_bridge();
                if (!accepted) co_return;
                co_await script(*bridge_);
                // Keeps the bridge's socket open after the script is over. A script that does not
                // call shutdown_send() thus leaves a connected but silent pool, which the timeout
                // tests use.
                co_await bridge_->read_to_end();
            },
            asio::detached);
        asio::co_spawn(
            ioc_,
            [&]() -> asio::awaitable<void> {
                // The session is a local of this coroutine, so it is destroyed right after the
                // client is done. Its remaining tasks then have to end on their own for drive() to
                // succeed.
                std::unique_ptr<StratumSession> session = co_await connect_registered(settings);
                if (session) co_await client(*session);
            },
            asio::detached);
        drive();
    }

    // Takes the session's connection as `bridge_`; false when accepting failed.
    asio::awaitable<bool> accept_bridge() {
        auto accepted = co_await acceptor_.async_accept(kAsTuple);
        const std::error_code ec = std::get<0>(accepted);
        EXPECT_FALSE(ec) << ec.message();
        if (ec) co_return false;
        // Built in place because a Bridge holds an atomic and can be neither moved nor copied.
        bridge_.emplace(std::move(std::get<1>(accepted)));
        co_return true;
    }

    // A session connected to the bridge that has sent its registration; null when
    // the connection failed.
    asio::awaitable<std::unique_ptr<StratumSession>> connect_registered(const SessionSettings& settings) {
        net::PoolAddress where = pool();
        auto connected = co_await connect_to(std::move(where), settings);
        // gtest evaluates the streamed message only when the check fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(connected.ok()) << connected.error().display();
        if (!connected) co_return nullptr;
        std::unique_ptr<StratumSession> session = std::move(connected).value();
        // Returns without waiting for the pool's answers; several scripts never send any.
        Result<void> registered = co_await session->register_client();
        EXPECT_TRUE(registered.ok());
        co_return session;
    }

    // Runs the io_context on two threads until it runs out of work or 10 s pass.
    void drive() {
        // With two threads in the same io_context a handler may run on either, so the bridge's
        // script and the session can truly run at the same time. This is why state shared between
        // them is atomic or locked.
        std::thread second([this] { ioc_.run_for(10s); });
        ioc_.run_for(10s);
        second.join();
        // Running out of time leaves the context unstopped, while running out of work stops it.
        // Nothing in this fixture calls stop(), so true means that no operation was left pending.
        EXPECT_TRUE(ioc_.stopped()) << "a task of the session (or the bridge) never ended";
    }

    std::string logs() const { return log_buffer_.text(); }
    std::size_t count_in_logs(std::string_view text) const {
        std::size_t count = 0;
        // Searches one snapshot, so lines logged meanwhile cannot change the text between two
        // finds.
        const std::string all = logs();
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
        return count;
    }

    // The order of the members matters: the acceptor and the bridge's socket need the context to
    // outlive them, and the stream needs its buffer.
    asio::io_context ioc_;
    tcp::acceptor acceptor_{ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::optional<Bridge> bridge_;
    RecordingSink sink_;
    LockedLogBuffer log_buffer_;
    std::ostream log_stream_{&log_buffer_};
};

// --- What the session sends ----------------------------------------------------------

TEST_F(SessionTest, SubscribesAndAuthorizesFirstThenSubmitsSharesWithTheNextIds) {
    // The bridge waits for two registration lines and two submissions, then closes without
    // answering, so both shares must still be pending at the end.
    Outcome outcome = run(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(4);
            bridge.shutdown_send();
        },
        {share("7d2f", 31), share("7d30", 0xa3f01c44)});

    // The indexes below need four entries. The exact count is checked separately further down and
    // shows that closing adds no further line.
    ASSERT_GE(bridge_->received.size(), 4u);
    EXPECT_EQ(bridge_->received[0], kSubscribeLine);
    EXPECT_EQ(bridge_->received[1], kAuthorizeLine);
    EXPECT_EQ(bridge_->received[2],
              R"({"id":2,"method":"mining.submit","params":["zelvomine1qexample","7d2f","000000000000001f"],"error":null})");
    EXPECT_EQ(bridge_->received[3],
              R"({"id":3,"method":"mining.submit","params":["zelvomine1qexample","7d30","00000000a3f01c44"],"error":null})");
    EXPECT_EQ(bridge_->received.size(), 4u);
    EXPECT_TRUE(bridge_->saw_end) << "the writer did not shut down its direction";
    EXPECT_EQ(outcome.pending, 2u);
    EXPECT_EQ(outcome.stats_text, "Shares: Pending: 2");
    EXPECT_THAT(logs(), HasSubstr("Connecting to " + address()));
    EXPECT_THAT(logs(), HasSubstr("INFO  zelvo_miner::client::stratum] Waiting for work"));
}

TEST_F(SessionTest, ThePasswordIsASettingOfTheSession) {
    SessionSettings settings;
    // Only the authorize request carries the password, so its last parameter is the one thing that
    // differs from kAuthorizeLine.
    settings.password = "p";
    run(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            bridge.shutdown_send();
        },
        {}, settings);
    ASSERT_EQ(bridge_->received.size(), 2u);
    EXPECT_EQ(bridge_->received[1], R"({"id":1,"method":"mining.authorize","params":["zelvomine1qexample","p"],"error":null})");
}

// --- Answers and faults --------------------------------------------------------------

struct AnswerCase {
    // Becomes the last part of the test's name, so it may hold only characters that gtest accepts
    // there.
    const char* name;
    std::vector<work::FoundShare> shares;  // sent by a mining thread after registration
    std::vector<std::string> answers;     // raw bytes the bridge writes, in order
    std::string end_display;              // display text of listen's error
    // Left empty, the check of the diagnostic text is skipped.
    std::string end_diagnostic_prefix;    // start of its diagnostic text
    // The table fills these by position: accepted, stale, low difficulty, duplicate, then pending.
    // A row with 0, 0, 1, 0, 1 therefore means one low-difficulty answer and one share still
    // pending.
    std::uint64_t accepted = 0, stale = 0, low_difficulty = 0, duplicate = 0;
    std::size_t pending = 0;
    std::vector<std::string> log_lines;  // texts expected in the log
};

// Found by gtest through the argument's namespace. Without it a failing case would be printed as
// raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

// Display text of listen()'s error when the bridge simply closes. A row that ends with it shows
// that the session got past all of its answers and kept reading.
const std::string kClosed = "stratum message payload is empty";

// One line as the bridge sends it.
std::string line(std::string_view json) { return std::string(json) + "\n"; }

// Each row is one session. A single share always has id 2, and an answer with another id finds no
// pending share. StaleUnknownId still counts one stale answer, though its job is logged as None.
// LowDifficultyShare answers id 7, so that counter rises to 1 while the share with id 2 stays
// pending.
std::vector<AnswerCase> answer_cases() {
    // Rows that end with another text than kClosed are answers that end the session. FalseResult
    // names the pending share but carries no error code, so no counter moves and the share stays
    // pending. CloseMidLine sends its answer without a newline, and it must still count as
    // accepted when the connection closes.
    return {
        {"AcceptedOnceThenIgnored",
         {share("7d2f", 31)},
         {line(R"({"id":2,"result":true,"error":null})"),
          line(R"({"id":2,"result":true,"error":null})")},
         kClosed,
         "\"stratum message payload is empty\"",
         1, 0, 0, 0, 0,
         {"INFO  zelvo_miner::client::stratum] Share accepted",
          "StratumLine { id: Some(2), payload: StratumResult { result: Plain(Some(true)) }, jsonrpc: None, error: None } "
          "(Last: 3)",
          "WARN  zelvo_miner::client::stratum] Ignoring result for now"}},
        {"EthTrueCountsAccepted",
         {share("7d2f", 31)},
         {line(R"({"id":2,"result":[true,"ok"]})")},
         kClosed, "", 1, 0, 0, 0, 0, {"Share accepted"}},
        {"RegistrationAnswersAreIgnored",
         {},
         {"{\"id\":0,\"result\":true}\n{\"id\":1,\"result\":true}\n"},
         kClosed, "", 0, 0, 0, 0, 0,
         {"StratumLine { id: Some(0), payload: StratumResult { result: Plain(Some(true)) }, jsonrpc: None, error: None } "
          "(Last: 2)",
          "StratumLine { id: Some(1), payload: StratumResult { result: Plain(Some(true)) }, jsonrpc: None, error: None } "
          "(Last: 2)"}},
        {"StalePendingShare",
         {share("7d2f", 31)},
         {line(R"({"id":2,"result":null,"error":[21,"stale job",null]})")},
         kClosed, "", 0, 1, 0, 0, 0, {"WARN  zelvo_miner::client::stratum] Stale share (Job id: Some(\"7d2f\"))"}},
        {"StaleUnknownId",
         {},
         {line(R"({"id":9,"result":null,"error":[21,"stale job",null]})")},
         kClosed, "", 0, 1, 0, 0, 0, {"Stale share (Job id: None)"}},
        {"DuplicateShare",
         {share("7d2f", 31)},
         {line(R"({"id":2,"result":false,"error":[22,"duplicate",null]})")},
         kClosed, "", 0, 0, 0, 1, 0, {"Duplicate share (Job id: Some(\"7d2f\"))"}},
        {"LowDifficultyShare",
         {share("7d2f", 31)},
         {line(R"({"id":7,"result":null,"error":[23,"low difficulty",null]})")},
         kClosed, "", 0, 0, 1, 0, 1, {"Low difficulty share (Job id: None)"}},
        {"Unauthorized",
         {},
         {line(R"({"id":1,"result":null,"error":[24,"unknown address",null]})")},
         "unknown address", "\"unknown address\"", 0, 0, 0, 0, 0,
         {"ERROR zelvo_miner::client::stratum] Got error code Unauthorized: unknown address"}},
        {"UnknownError",
         {},
         {line(R"({"id":0,"result":null,"error":[20,"bridge fault",null]})")},
         "bridge fault", "\"bridge fault\"", 0, 0, 0, 0, 0, {"Got error code Unknown: bridge fault"}},
        {"NotSubscribed",
         {},
         {line(R"({"id":3,"result":false,"error":[25,"subscribe first",null]})")},
         "subscribe first", "", 0, 0, 0, 0, 0, {"Got error code NotSubscribed: subscribe first"}},
        {"ErrorWithoutId",
         {},
         {line(R"({"id":null,"result":null,"error":[21,"stale job",null]})")},
         "Unhandled stratum response: StratumLine { id: None, payload: StratumResult { result: Plain(None) }", "", 0,
         0, 0, 0, 0, {}},
        {"NotificationWithError",
         {},
         {line(R"({"method":"mining.set_difficulty","params":[1],"error":[20,"odd",null]})")},
         "Unhandled stratum response: StratumLine { id: None, payload: StratumCommand", "", 0, 0, 0, 0, 0, {}},
        {"LongNotifyIsUnexpected",
         {},
         {line(R"({"method":"mining.notify","params":["a","b","c","d",["e"],"f","g","h",true]})")},
         "Unexpected stratum message: StratumLine { id: None", "", 0, 0, 0, 0, 0, {}},
        {"SubmitFromTheBridgeIsUnexpected",
         {},
         {line(R"({"id":5,"method":"mining.submit","params":["a","b","c"]})")},
         "Unexpected stratum message: StratumLine { id: Some(5)", "", 0, 0, 0, 0, 0, {}},
        {"ResultWithoutId",
         {},
         {line(R"({"result":true})")},
         "Inconsistent stratum message: StratumLine { id: None", "", 0, 0, 0, 0, 0, {}},
        {"FalseResult",
         {share("7d2f", 31)},
         {line(R"({"id":2,"result":false})")},
         "Inconsistent stratum message: StratumLine { id: Some(2), payload: StratumResult { result: Plain(Some(false)) }",
         "", 0, 0, 0, 0, 1, {}},
        {"NullResult",
         {},
         {line(R"({"id":1,"result":null})")},
         "Inconsistent stratum message: StratumLine { id: Some(1), payload: StratumResult { result: Plain(None) }", "",
         0, 0, 0, 0, 0, {}},
        {"EthFalseResult",
         {},
         {line(R"({"id":1,"result":[false,"no"]})")},
         "Inconsistent stratum message: StratumLine { id: Some(1)", "", 0, 0, 0, 0, 0, {}},
        {"BlankLine",
         {},
         {"\n"},
         "Some error occured",
         "JsonParseError(\"EOF while parsing a value at line 1 column 0: \")", 0, 0, 0, 0, 0, {}},
        {"NotUtf8",
         {},
         {"\xff\xfe\n"},
         "Some error occured", "LineSplitError", 0, 0, 0, 0, 0, {}},
        {"CloseMidLine",
         {share("7d2f", 31)},
         {R"({"id":2,"result":true})"},
         kClosed, "", 1, 0, 0, 0, 0, {"Share accepted"}},
        {"DifficultyTooSmall",
         {},
         {line(R"({"method":"mining.set_difficulty","params":[0]})")},
         "Target is too big", "\"Target is too big\"", 0, 0, 0, 0, 0, {}},
        {"ExtranonceNotHex",
         {},
         {line(R"({"method":"mining.set_extranonce","params":["xyz",4]})")},
         "invalid digit found in string", "", 0, 0, 0, 0, 0, {}},
    };
}

// Takes the whole session fixture over and adds one table row as the parameter, so each row gets a
// new context, port, sink and log.
class SessionAnswerTest : public SessionTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SessionAnswerTest, HandlesTheAnswer) {
    const AnswerCase& c = GetParam();
    const std::size_t submissions = c.shares.size();
    Outcome outcome = run(
        [&](Bridge& bridge) -> asio::awaitable<void> {
            // Answers come only after the requests they answer have arrived.
            co_await bridge.read_lines(2 + submissions);
            for (const auto& answer : c.answers) co_await bridge.write(answer);
            bridge.shutdown_send();
        },
        c.shares);

    ASSERT_TRUE(outcome.listen_error);
    // Only the beginning is compared, because errors that quote the offending message go on with
    // the rest of its dump.
    EXPECT_THAT(outcome.listen_error->display(), StartsWith(c.end_display));
    if (!c.end_diagnostic_prefix.empty()) {
        EXPECT_THAT(outcome.listen_error->diagnostic(), StartsWith(c.end_diagnostic_prefix));
    }
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.stale, c.stale);
    EXPECT_EQ(outcome.low_difficulty, c.low_difficulty);
    EXPECT_EQ(outcome.duplicate, c.duplicate);
    EXPECT_EQ(outcome.pending, c.pending);
    for (const auto& line : c.log_lines) EXPECT_THAT(logs(), HasSubstr(line));
    // No row sends a notification that makes a job. The long form of mining.notify in one of them
    // must be turned down before it reaches the sink.
    EXPECT_TRUE(sink_.jobs().empty());
}

// The third argument names each test after its row in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Table, SessionAnswerTest, ::testing::ValuesIn(answer_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first answer settles share 2, so the second finds nothing pending and is only logged. Ids 0
// and 1 went to registration and 2 to the share, which makes 3 the next id and gives "(Last: 3)".
TEST_F(SessionTest, TheSecondAnswerToAShareIsLoggedWithTheNextIdToBeHandedOut) {
    run(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(3);
            co_await bridge.write("{\"id\":2,\"result\":true}\n{\"id\":2,\"result\":true}\n");
            bridge.shutdown_send();
        },
        {share("7d2f", 31)});
    // Exact counts matter here: the table only checks that a text occurs, which would also hold if
    // the share had been accepted twice.
    EXPECT_EQ(count_in_logs("Share accepted"), 1u);
    EXPECT_EQ(count_in_logs("(Last: 3)"), 1u);
    EXPECT_EQ(count_in_logs("Ignoring result for now"), 1u);
}

// --- Jobs ----------------------------------------------------------------------------

constexpr const char* kNotify = R"({"id":null,"method":"mining.notify","params":["7d2f",[11,22,33,44],1712345678901],"jsonrpc":"2.0"})"
                                "\n";

TEST_F(SessionTest, AJobBeforeAnyDifficultyCarriesAZeroTarget) {
    Outcome outcome = run([](Bridge& bridge) -> asio::awaitable<void> {
        co_await bridge.read_lines(2);
        co_await bridge.write(kNotify);
        bridge.shutdown_send();
    });
    EXPECT_EQ(outcome.listen_error->display(), kClosed);
    auto jobs = sink_.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // Only the fields that the notification carries are set. The comparison covers the whole job,
    // so the defaults of MiningJob stand for the values before any difficulty or extranonce has
    // arrived.
    work::MiningJob expected;
    expected.job_id = "7d2f";
    expected.pre_pow_hash = {11, 22, 33, 44};
    expected.timestamp = 1712345678901;
    EXPECT_EQ(jobs[0], expected);  // zero target, nonce 0, mask all ones, fixed 0
}

// The same notification is sent three times with different settings before each, so every
// difference between the recorded jobs comes from those settings.
TEST_F(SessionTest, DifficultyAndExtranonceApplyToTheNextJobs) {
    run([](Bridge& bridge) -> asio::awaitable<void> {
        co_await bridge.read_lines(2);
        co_await bridge.write(line(R"({"method":"mining.set_difficulty","params":[1]})"));
        co_await bridge.write(kNotify);
        co_await bridge.write(line(R"({"method":"mining.set_extranonce","params":["a1b2c3d4",4]})"));
        co_await bridge.write(kNotify);
        // The answer to the subscription can bring an extranonce of its own. The next message
        // replaces it before another job arrives, so it shows in no recorded job.
        co_await bridge.write(line(R"({"id":0,"result":[[["mining.notify","1"]],"a1b2",6],"error":null})"));
        // This form has no "mining." prefix and no size. The size then has to follow from the
        // extranonce itself: "ab" is one byte, which leaves 8 - 1 = 7 for the miner.
        co_await bridge.write(line(R"({"method":"set_extranonce","params":["ab"]})"));
        co_await bridge.write(kNotify);
        bridge.shutdown_send();
    });
    auto jobs = sink_.jobs();
    ASSERT_EQ(jobs.size(), 3u);
    // The difficulty was sent once, before the first job. It must stay in force for the later ones
    // and not be touched by the extranonce messages.
    for (const auto& job : jobs) {
        EXPECT_EQ(job.target.to_hex(), "00000000ffff0000000000000000000000000000000000000000000000000000");
    }
    // Without an extranonce the miner may vary all 64 bits of the nonce.
    EXPECT_EQ(jobs[0].nonce_mask, ~std::uint64_t{0});
    EXPECT_EQ(jobs[0].nonce_fixed, 0u);
    // The four bytes a1b2c3d4 take the upper half of the nonce and the mask frees the lower 32
    // bits. Mask and fixed part must not overlap.
    EXPECT_EQ(jobs[1].nonce_mask, 0xffffffffu);
    EXPECT_EQ(jobs[1].nonce_fixed, 0xa1b2c3d400000000u);
    // The subscribe answer set a1b2 with 6 bytes, then "ab" alone left 7 bytes.
    EXPECT_EQ(jobs[2].nonce_mask, 0x00ffffffffffffffu);
    EXPECT_EQ(jobs[2].nonce_fixed, 0xab00000000000000u);
    EXPECT_THAT(logs(),
                HasSubstr("Difficulty: 1.0, Target: 0x00000000ffff0000000000000000000000000000000000000000000000000000"));
}

TEST_F(SessionTest, AJobThatNoMiningThreadTakesEndsTheSession) {
    // Set before the run, so the very first job is refused. The sink still records that job, so a
    // second entry would mean that the session went on reading.
    sink_.refuse();
    Outcome outcome = run([](Bridge& bridge) -> asio::awaitable<void> {
        co_await bridge.read_lines(2);
        // Both jobs in one write: the session resets the connection once the first
        // fails, and a second write could then meet the reset.
        co_await bridge.write(std::string(kNotify) + std::string(kNotify));
        bridge.shutdown_send();
    });
    ASSERT_TRUE(outcome.listen_error);
    EXPECT_EQ(outcome.listen_error->display(), "Failed sending block to threads");
    EXPECT_EQ(outcome.listen_error->diagnostic(), "\"Failed sending block to threads\"");
    EXPECT_EQ(sink_.jobs().size(), 1u) << "nothing is read after the failing job";
}

// --- Time limits, stop and the orderly close -------------------------------------------

TEST_F(SessionTest, APoolThatFallsSilentEndsTheSessionAfterTheTimeout) {
    SessionSettings settings;
    settings.pool_timeout = 300ms;
    // Taken before connecting, so the measured time includes the setup. Only a lower limit is
    // checked below, because a busy machine may take any amount longer.
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = run(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            co_await bridge.write(kNotify);  // then nothing, and the connection stays open
        },
        {}, settings);
    ASSERT_TRUE(outcome.listen_error);
    // The text gives the limit in seconds, so 300 ms reads as 0.3 s.
    EXPECT_EQ(outcome.listen_error->display(), "No message from the pool for 0.3 s");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(sink_.jobs().size(), 1u);
}

TEST_F(SessionTest, AShareLeftWithoutAnswerEndsTheSessionNamingItsRequest) {
    SessionSettings settings;
    settings.pool_timeout = 400ms;
    Outcome outcome = run(
        [](Bridge& bridge) -> asio::awaitable<void> {
            // The third line is the submission with id 2, the id that the error text must name.
            co_await bridge.read_lines(3);
            // Jobs keep coming, so the pool is not silent; the share is never answered.
            while (co_await bridge.offer(kNotify)) co_await bridge.pause(100ms);
        },
        {share("7d2f", 31)}, settings);
    ASSERT_TRUE(outcome.listen_error);
    EXPECT_EQ(outcome.listen_error->display(), "No answer from the pool to mining.submit with id 2 for 0.4 s");
    // A job every 100 ms over a limit of 400 ms gives about four. Asking for three leaves room for
    // slow timers, and still shows that the session was receiving jobs while the share waited.
    EXPECT_GE(sink_.jobs().size(), 3u);
}

// The pause of 500 ms is longer than the limits of the tests above, so a time limit of that size
// applied by default would end the session with another error than the bridge's close.
TEST_F(SessionTest, WithoutATimeoutASilentPoolIsWaitedFor) {
    Outcome outcome = run([](Bridge& bridge) -> asio::awaitable<void> {
        co_await bridge.read_lines(2);
        co_await bridge.pause(500ms);
        bridge.shutdown_send();
    });
    ASSERT_TRUE(outcome.listen_error);
    EXPECT_EQ(outcome.listen_error->display(), kClosed);
}

TEST_F(SessionTest, StopEndsListenWithItsReason) {
    std::optional<Error> ended;
    std::thread stopper;
    run_with(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            co_await bridge.write(kNotify);
        },
        [&](StratumSession& session) -> asio::awaitable<void> {
            // stop() is called from a thread outside the io_context, after a delay that gives
            // listen() time to start waiting. The thread uses the session by reference, so it must
            // be joined before the client returns and the session is destroyed.
            stopper = std::thread([&session] {
                std::this_thread::sleep_for(100ms);
                session.stop(Error::msg("switching to the primary pool"));
            });
            ended = (co_await session.listen(sink_)).reason;
            // Blocks one io thread, but only briefly: listen() returned because stop() was called,
            // so the other thread is at its end.
            stopper.join();
        });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->display(), "switching to the primary pool");
    // Being stopped from outside must still end the connection on the wire and not just return
    // from listen().
    EXPECT_TRUE(bridge_->saw_end);
}

// After a stop() the connection ends in order: what was queued goes out, then the
// FIN, before close() returns.
TEST_F(SessionTest, AfterAStopCloseSendsTheQueuedLinesAndTheFinBeforeItReturns) {
    bool closed = false;
    bool end_seen_before_close_returned = false;
    run_with(
        [&](Bridge&) -> asio::awaitable<void> { co_return; },
        [&](StratumSession& session) -> asio::awaitable<void> {
            // The stop comes before listen(), which must then return with that reason and not wait
            // for a message from a bridge that sends nothing.
            session.stop(Error::msg("switching to the primary pool"));
            (void)co_await session.listen(sink_);
            co_await session.close();
            closed = true;
            // The session still exists; the bridge must have seen the end anyway.
            asio::steady_timer settle(co_await asio::this_coro::executor, 200ms);
            co_await settle.async_wait(kAsTuple);
            end_seen_before_close_returned = bridge_->saw_end;
        });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(end_seen_before_close_returned);
    // eof means the FIN arrived in order; a reset would show as another error and could have
    // thrown away queued lines.
    EXPECT_EQ(bridge_->end_error, asio::error::eof) << bridge_->end_error.message();
    ASSERT_EQ(bridge_->received.size(), 2u) << "the queued requests went out before the FIN";
}

// A connection that fails (here a pool that stops reading, until its time limit
// runs out) is reset the moment listen() decides, before close(): nothing more
// goes out for it, mining threads are refused at once, and every share it took
// counts as lost.
TEST_F(SessionTest, AFailedConnectionIsResetAtOnceAndItsUnansweredSharesAreLost) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "configured:5555");
    SessionSettings settings;
    settings.pool_timeout = 300ms;
    settings.status = store;
    // Set by the client's coroutine and polled by the bridge's, which may run on different
    // threads.
    std::atomic<bool> decided{false};
    std::optional<Error> ended;
    bool end_seen_before_close = false;
    std::thread miner;
    run_with(
        [&](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            // One job shows that the connection worked before the bridge stops reading. From here
            // on the session's output has nowhere to go but the socket buffers.
            co_await bridge.write(kNotify);
            // Nothing more is read until the session has given up.
            while (!decided) co_await bridge.pause(10ms);
        },
        [&](StratumSession& session) -> asio::awaitable<void> {
            // Sends without end, and the refusal of a share is the only way out of the loop. A
            // sender that kept accepting shares after the failure would hang the join below.
            miner = std::thread([sender = session.share_sender()] {
                for (std::uint64_t nonce = 0; sender.send_blocking(share("7d2f", nonce)).ok(); ++nonce) {
                }
            });
            ended = (co_await session.listen(sink_)).reason;
            // Releases the bridge to read again, which is how it finds out that the connection was
            // reset.
            decided = true;
            // Waits up to 500 times 10 ms, which is 5 s and within the 10 s of drive(). The flag
            // has to be read before close(), or the end seen by the bridge could be the work of
            // close().
            for (int i = 0; i < 500 && !bridge_->saw_end; ++i) {
                asio::steady_timer settle(co_await asio::this_coro::executor, 10ms);
                co_await settle.async_wait(kAsTuple);
            }
            end_seen_before_close = bridge_->saw_end;
            co_await session.close();
        },
        settings);
    miner.join();  // refused once the connection was reset

    ASSERT_TRUE(ended);
    // Whichever limit comes first: the pool's silence, or the first share's answer.
    EXPECT_THAT(ended->display(), ::testing::AnyOf("No message from the pool for 0.3 s",
                                                   "No answer from the pool to mining.submit with id 2 for 0.3 s"));
    EXPECT_TRUE(end_seen_before_close) << "the connection was still open after listen() had ended";
#ifndef _WIN32
    // (Wine hands a reset to the reader as a clean end.)
    EXPECT_EQ(bridge_->end_error, asio::error::connection_reset) << bridge_->end_error.message();
#endif
    const status::StatusSnapshot after = store->snapshot();
    EXPECT_GT(after.shares.found, 0u);
    // The bridge never answered, so no share can have reached another total: each one counted as
    // found must also be counted as lost.
    EXPECT_EQ(after.shares.lost, after.shares.found);
    // The first two received lines are the registration. Fewer submissions than found shares is
    // normal, since the reset throws away what was still queued.
    EXPECT_GE(after.shares.found, bridge_->received.size() - 2) << "more submissions went out than shares were taken";
}

// A probe of the primary pool waits for the subscription beside the connection in
// use: it keeps what comes early for listen(), and tells the status store nothing
// until then.
TEST_F(SessionTest, AwaitSubscriptionKeepsAnEarlyJobForListen) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "configured:5555");
    SessionSettings settings;
    settings.status = store;
    // Optional so that a client that never ran can be told from one that got an answer.
    std::optional<Result<void>> answered;
    std::optional<status::StatusSnapshot> before_listen;
    std::optional<status::StatusSnapshot> listening;
    std::optional<Error> ended;
    run_with(
        [&](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            // Difficulty and job are sent ahead of the subscription's answer, so
            // await_subscription() has to get past both before it finds what it waits for.
            co_await bridge.write(line(R"({"method":"mining.set_difficulty","params":[0.5]})"));
            co_await bridge.write(kNotify);
            co_await bridge.write("{\"id\":0,\"result\":true}\n");
            // Polls for at most 100 times 10 ms until listen() has reported the connection. The
            // snapshot must come before shutdown_send(), because the store drops the difficulty
            // and the job when the connection ends.
            for (int i = 0; i < 100 && !store->snapshot().pool.connected; ++i) co_await bridge.pause(10ms);
            listening = store->snapshot();
            bridge.shutdown_send();
        },
        [&](StratumSession& session) -> asio::awaitable<void> {
            answered = co_await session.await_subscription(5s);
            EXPECT_TRUE(sink_.jobs().empty()) << "no sink takes jobs before listen()";
            // Taken between the two calls. At this point the early messages have been read but the
            // store must show none of them.
            before_listen = store->snapshot();
            ended = (co_await session.listen(sink_)).reason;
        },
        settings);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok());
    // The early job must reach the sink once: zero would mean it was lost, two that it was
    // replayed and also read again.
    EXPECT_EQ(sink_.jobs().size(), 1u);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->display(), kClosed);

    ASSERT_TRUE(before_listen);
    EXPECT_FALSE(before_listen->pool.connected);
    EXPECT_FALSE(before_listen->pool.difficulty);
    EXPECT_FALSE(before_listen->pool.job_id);
    ASSERT_TRUE(listening);
    EXPECT_TRUE(listening->pool.connected);
    EXPECT_EQ(listening->pool.address, address());
    // This value arrived before listen() was called, so it can only be here if listen() worked
    // through the kept messages.
    EXPECT_EQ(listening->pool.difficulty, 0.5);
    EXPECT_EQ(listening->pool.job_id, "7d2f");
}

TEST_F(SessionTest, AwaitSubscriptionFailsWhenNoAnswerComesInTime) {
    std::optional<Result<void>> answered;
    run_with(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            co_await bridge.write(kNotify);  // a job, but no answer to the subscription
        },
        [&](StratumSession& session) -> asio::awaitable<void> {
            // The job that arrives in the meantime must not pass for an answer, so the call has to
            // run into its limit of 200 ms.
            answered = co_await session.await_subscription(200ms);
            // listen() is never called on this session, so the connection is ended here before the
            // session is dropped.
            co_await session.close();
        });
    ASSERT_TRUE(answered);
    ASSERT_FALSE(answered->ok());
    EXPECT_EQ(answered->error().display(), "No answer to mining.subscribe within 0.2 s");
}

// --- What the session reports for the API ---------------------------------------------

// The connection, the pool's difficulty and job, and the shares reach the status
// store while the session runs; the connection's own fields go when it ends, the
// share totals stay.
TEST_F(SessionTest, ReportsTheConnectionJobsAndSharesToTheStatusStore) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "configured:5555");
    SessionSettings settings;
    settings.status = store;
    // Filled by the bridge's script while the connection is up, since the fields of the connection
    // are gone once run() returns.
    std::optional<status::StatusSnapshot> during;
    run(
        [&](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(3);  // subscribe, authorize, the share
            co_await bridge.write(line(R"({"method":"mining.set_difficulty","params":[0.5]})"));
            co_await bridge.write(kNotify);
            co_await bridge.write(line(R"({"id":2,"result":true,"error":null})"));
            // The answer is the last of the three messages and they are handled in order, so once
            // the share counts as accepted the difficulty and the job have been reported too. The
            // loop gives up after about 1 s.
            for (int i = 0; i < 100 && store->snapshot().shares.accepted == 0; ++i) co_await bridge.pause(10ms);
            during = store->snapshot();
            bridge.shutdown_send();
        },
        {share("7d2f", 31)}, settings);

    ASSERT_TRUE(during);
    EXPECT_EQ(during->pool.address, address());
    EXPECT_TRUE(during->pool.connected);
    EXPECT_FALSE(during->pool.tls);
    EXPECT_TRUE(during->pool.connected_since);
    EXPECT_EQ(during->pool.difficulty, 0.5);
    EXPECT_EQ(during->pool.job_id, "7d2f");
    EXPECT_TRUE(during->pool.since_last_job);
    EXPECT_TRUE(during->pool.since_last_message);
    EXPECT_EQ(during->shares, (status::ShareTotals{1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(during->latency.answers, 1u);

    // The session has been dropped by now. The pool's address remains, while everything that
    // describes the live connection must be empty.
    const status::StatusSnapshot after = store->snapshot();
    EXPECT_FALSE(after.pool.connected);
    EXPECT_EQ(after.pool.address, address());
    EXPECT_FALSE(after.pool.connected_since);
    EXPECT_FALSE(after.pool.job_id);
    EXPECT_FALSE(after.pool.difficulty);
    // Share totals belong to the miner's whole run, so the end of one connection must not reset
    // them.
    EXPECT_EQ(after.shares, during->shares);
}

// --- Shares from many threads, statistics, lifetime ------------------------------------

TEST_F(SessionTest, SharesFromSeveralMiningThreadsAreAllSubmittedAndCounted) {
    // Three threads with ten shares each make 30 submissions, with ids 2 to 31 after the
    // registration.
    constexpr int kThreads = 3;
    constexpr int kPerThread = 10;
    std::vector<std::thread> miners;
    Outcome outcome;
    run_with(
        [](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(2);
            // Answer every submission as it comes, then close.
            for (int i = 0; i < kThreads * kPerThread; ++i) {
                auto line = co_await bridge.read_line();
                if (!line) co_return;
                // The searched text is five characters long, so the number begins at `at` + 5, and
                // stoul stops at the comma: {"id":12,"method"... gives 12.
                auto at = line->find("\"id\":");
                auto id = std::stoul(line->substr(at + 5));
                co_await bridge.write("{\"id\":" + std::to_string(id) + ",\"result\":true}\n");
            }
            bridge.shutdown_send();
        },
        [&](StratumSession& session) -> asio::awaitable<void> {
            for (int t = 0; t < kThreads; ++t) {
                // The sender is copied into each thread and the thread's number goes in by value,
                // because the loop variable changes while the threads run.
                miners.emplace_back([sender = session.share_sender(), t] {
                    for (int i = 0; i < kPerThread; ++i) {
                        EXPECT_TRUE(sender.send_blocking(share(std::to_string(t), i)).ok());
                    }
                });
            }
            outcome.listen_error = (co_await session.listen(sink_)).reason;
            outcome.accepted = session.ledger().counts().accepted;
            outcome.pending = session.ledger().counts().pending;
        });
    // Joined only after run_with() has returned, so the io threads stay free to take the shares
    // that the senders may be waiting to hand over.
    for (auto& m : miners) m.join();

    EXPECT_EQ(outcome.accepted, static_cast<std::uint64_t>(kThreads * kPerThread));
    EXPECT_EQ(outcome.pending, 0u);
    ASSERT_EQ(bridge_->received.size(), static_cast<std::size_t>(2 + kThreads * kPerThread));
    // The order in which the threads get their shares in is open, but the ids must follow the
    // order on the wire: the line at index 2 has id 2, the one at index 31 has id 31.
    for (std::size_t i = 2; i < bridge_->received.size(); ++i) {
        EXPECT_THAT(bridge_->received[i], StartsWith("{\"id\":" + std::to_string(i) + ",\"method\":\"mining.submit\""));
    }
}

TEST_F(SessionTest, StatisticsAreReportedEveryPeriodButNotAtOnce) {
    SessionSettings settings;
    settings.stats_interval = 300ms;
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration first_report_after{};
    run(
        [&](Bridge& bridge) -> asio::awaitable<void> {
            co_await bridge.read_lines(3);
            // Far shorter than the period of 300 ms, so a report found now could only come from a
            // timer that fires at its start.
            co_await bridge.pause(20ms);
            EXPECT_EQ(count_in_logs("Shares:"), 0u) << "the first tick must print nothing";
            while (count_in_logs("Shares: Pending: 1") < 2) co_await bridge.pause(10ms);
            // Taken once two reports have been seen, which is why the check below asks for two
            // periods, 2 x 300 ms = 600 ms.
            first_report_after = std::chrono::steady_clock::now() - started;
            // Settles the only share, so a later report must show it as stale and no longer as
            // pending. This proves that each report reads the current counts.
            co_await bridge.write(line(R"({"id":2,"result":null,"error":[21,"stale job",null]})"));
            while (count_in_logs("Shares: Stale: 1 Pending: 0") < 1) co_await bridge.pause(10ms);
            bridge.shutdown_send();
        },
        {share("7d2f", 31)}, settings);
    EXPECT_GE(first_report_after, 600ms);
    EXPECT_THAT(logs(), HasSubstr("INFO  zelvo_miner::client::stratum] Shares: Pending: 1"));
}

TEST_F(SessionTest, ADroppedSessionStillWritesWhatWasQueuedAndRefusesShares) {
    std::optional<Result<void>> late_send;
    // Spawns its two coroutines by hand because the client has to destroy the session itself,
    // which run_with() does not allow: it passes only a reference.
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
            const bool accepted = co_await accept_bridge();
            if (accepted) co_await bridge_->read_to_end();
        },
        asio::detached);
    std::thread miner;
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
            SessionSettings defaults;
            std::unique_ptr<StratumSession> session = co_await connect_registered(defaults);
            if (!session) co_return;
            // Taken before the session is destroyed and used after it, as a mining thread would
            // hold on to its sender.
            work::ShareSender sender = session->share_sender();
            session.reset();  // never listened: the queued lines are still written
            // Sends from its own thread, since a blocking send on an io thread could hold up the
            // tasks that are shutting down. The result is written by reference and read only after
            // the join.
            miner = std::thread([sender, &late_send] {
                // The one slot may still take a share before the submitter is gone;
                // after that every send fails.
                for (int i = 0; i < 3; ++i) {
                    late_send = sender.send_blocking(share("7d2f", i));
                    if (!late_send->ok()) break;
                }
            });
        },
        asio::detached);
    drive();
    miner.join();
    ASSERT_TRUE(bridge_);
    // More than two lines are possible, because a share that still found the free slot may have
    // been written as well.
    ASSERT_GE(bridge_->received.size(), 2u);
    EXPECT_EQ(bridge_->received[0], kSubscribeLine);
    EXPECT_EQ(bridge_->received[1], kAuthorizeLine);
    EXPECT_TRUE(bridge_->saw_end);
    ASSERT_TRUE(late_send);
    ASSERT_FALSE(late_send->ok());
    EXPECT_EQ(late_send->error().display(), "channel closed");
}

// --- Connecting ----------------------------------------------------------------------

TEST(SessionConnect, FailsWithTheConnectionErrorAndStartsNothing) {
    asio::io_context ioc;
    std::string port;
    {
        // Binding to port 0 finds a free port, and leaving the block closes the acceptor again.
        // With nothing listening there, a connection attempt is refused at once.
        tcp::acceptor closed(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = std::to_string(closed.local_endpoint().port());
    }
    // One attempt to connect: the address as a user would write it, whether the certificate check
    // is off, and the warning expected in the log.
    struct Case {
        std::string address;
        bool insecure;
        std::string warning;  // logged before connecting; empty: none
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, false, ""},
        // Every connection without a certificate check says so, before it is tried.
        {"stratum+ssl://127.0.0.1:" + port, true,
         "WARN  zelvo_miner::client::stratum] The certificate of stratum+ssl://127.0.0.1:" + port +
             " is not checked (--tls-insecure): anyone on the way can read and change this connection"},
    };
    for (const auto& c : cases) {
        // A new buffer for each case, so that a line logged by the first case cannot satisfy or
        // spoil the checks of the second.
        LockedLogBuffer log_buffer;
        std::ostream log_stream(&log_buffer);
        log::set_output_for_testing(&log_stream);
        std::optional<Error> failure;
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                net::PoolAddress where = net::parse_pool_address(c.address).value();
                net::ConnectSettings connection;
                connection.tls.insecure = c.insecure;
                std::string mining_address = kAddress;
                SessionSettings defaults;
                auto connected = co_await StratumSession::connect(std::move(where), std::move(connection),
                                                                  std::move(mining_address), std::move(defaults));
                if (!connected) failure = connected.error();
            },
            asio::detached);
        // A context that has run out of work stays stopped and would return from run_for() at
        // once, so the second case needs this.
        ioc.restart();
        ioc.run_for(5s);
        // Has to come before the checks: a failing ASSERT leaves the function, and the log would
        // then keep pointing at a destroyed stream.
        log::set_output_for_testing(nullptr);
        // Stopped means out of work within the 5 s, so the failed attempt left no timer or task
        // behind.
        EXPECT_TRUE(ioc.stopped()) << c.address << ": something was left running";
        ASSERT_TRUE(failure) << c.address;
        // Both cases fail while the TCP connection is being made, before any TLS exchange, so the
        // same system error is expected for each.
        EXPECT_EQ(failure->display(), std::error_code(asio::error::connection_refused).message()) << c.address;
        const std::string logged = log_buffer.text();
        EXPECT_NE(logged.find("Connecting to " + c.address), std::string::npos) << logged;
        // An address without TLS has no certificate to check, so the warning must not appear there
        // at all.
        if (c.warning.empty()) {
            EXPECT_EQ(logged.find("is not checked"), std::string::npos) << logged;
        } else {
            EXPECT_THAT(logged, HasSubstr(c.warning));
        }
    }
}

}  // namespace
}  // namespace zelvo::stratum
