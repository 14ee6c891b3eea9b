// What the server does with clients that are broken or hostile: heads it cannot
// read or that are too large, bodies beyond the limit, silence, requests that
// trickle in, more clients than it serves at once (a crowd of them beside a
// dashboard that polls), a stop while clients hold connections, and a token that
// must never reach the log. Small limits keep most cases short; every wait is
// bounded.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http_server.hpp"
#include "logging/log.hpp"
#include "support/http_client.hpp"

namespace zelvo::api {
namespace {

using namespace std::chrono_literals;
using test::http_request;
using test::HttpConnection;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class ServerLimitsTest : public ::testing::Test {
protected:
    // Serves with `limits`; tokens "tok".
    void serve(ServerLimits limits) {
        auto server = HttpServer::start(ServerSettings{"127.0.0.1", 0, RouteSettings{"tok"}, limits}, store_);
        ASSERT_TRUE(server.ok()) << server.error().display();
        server_ = std::move(server).value();
    }

    static ServerLimits small_limits(Millis idle = 5s, Millis transfer = 5s) {
        ServerLimits limits;
        limits.head_bytes = 1024;
        limits.body_bytes = 4096;
        limits.idle = idle;
        limits.transfer = transfer;
        return limits;
    }

    std::shared_ptr<status::StatusStore> store_ = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    std::unique_ptr<HttpServer> server_;
};

// Clients that hold connections, on a thread of their own: each connects, sends
// `opening`, then one more byte every `period` (nothing more with a zero period),
// until the server ends the connection. How long each one lasted is kept.
class Crowd {
public:
    Crowd(std::uint16_t port, std::size_t size, std::string opening, Millis period)
        : opening_(std::move(opening)), period_(period), lasted_(size) {
        for (std::size_t i = 0; i < size; ++i) {
            asio::co_spawn(io_, member(port, i), asio::detached);
        }
        thread_ = std::thread([this] { io_.run_for(60s); });
    }
    ~Crowd() {
        io_.stop();
        thread_.join();
    }

    // Whether every connection has been ended by the server within `limit`.
    bool all_ended_within(Millis limit) {
        std::unique_lock lock(mutex_);
        return ended_changed_.wait_for(lock, limit, [&] { return ended_ == lasted_.size(); });
    }
    std::size_t ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // How long the connections lasted that have ended, from the moment each asked to connect.
    std::vector<Millis> lifetimes() const {
        std::lock_guard lock(mutex_);
        std::vector<Millis> out;
        for (const auto& lasted : lasted_)
            if (lasted) out.push_back(*lasted);
        return out;
    }

private:
    static constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

    asio::awaitable<void> member(std::uint16_t port, std::size_t index) {
        asio::ip::tcp::socket socket(io_);
        // The clock starts before the connection is asked for, so it starts before the
        // server takes it, however late this coroutine resumes after the connect.
        const auto started = Clock::now();
        // No structured bindings around co_await: g++ 12 mishandles them in coroutines.
        const std::error_code connect_error =
            std::get<0>(co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, kAsTuple));
        EXPECT_FALSE(connect_error) << connect_error.message();
        if (connect_error) {
            record(index, Millis::zero());
            co_return;
        }
        asio::steady_timer trickle(io_);
        bool over = false;
        asio::co_spawn(io_, watch_end(socket, trickle, over), asio::detached);
        if (!opening_.empty()) co_await asio::async_write(socket, asio::buffer(opening_), kAsTuple);
        while (!over && period_ > Millis::zero()) {
            trickle.expires_after(period_);
            co_await trickle.async_wait(kAsTuple);
            if (!over) co_await asio::async_write(socket, asio::buffer("a", 1), kAsTuple);
        }
        while (!over) {
            trickle.expires_at(asio::steady_timer::time_point::max());
            co_await trickle.async_wait(kAsTuple);
        }
        record(index, std::chrono::duration_cast<Millis>(Clock::now() - started));
    }

    // Reads (and drops) until the server closes or resets the connection.
    static asio::awaitable<void> watch_end(asio::ip::tcp::socket& socket, asio::steady_timer& trickle, bool& over) {
        char sink[512];
        while (!std::get<0>(co_await socket.async_read_some(asio::buffer(sink), kAsTuple))) {}
        over = true;
        trickle.cancel();
    }

    void record(std::size_t index, Millis lasted) {
        std::lock_guard lock(mutex_);
        lasted_[index] = lasted;
        ++ended_;
        ended_changed_.notify_all();
    }

    asio::io_context io_;
    const std::string opening_;
    const Millis period_;
    mutable std::mutex mutex_;
    std::condition_variable ended_changed_;
    std::vector<std::optional<Millis>> lasted_;
    std::size_t ended_ = 0;
    std::thread thread_;
};

struct WireRefusal {
    const char* name;
    std::string bytes;
    int status;
};

// Each case on a connection of its own: answered with its status and a JSON error,
// and the connection ends.
template <std::size_t N>
void expect_refusals(std::uint16_t port, const WireRefusal (&cases)[N]) {
    for (const auto& c : cases) {
        HttpConnection client(port);
        ASSERT_TRUE(client.send(c.bytes)) << c.name;
        auto answer = client.read_answer();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->header("Connection"), "close") << c.name;
        EXPECT_EQ(answer->header("Content-Type"), "application/json") << c.name;
        EXPECT_THAT(answer->body, HasSubstr(R"({"error":)")) << c.name;
        EXPECT_TRUE(client.ends_within()) << c.name;
    }
}

TEST_F(ServerLimitsTest, WhatItWillNotReadOnIsAnsweredAndTheConnectionEnds) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits()));
    const WireRefusal cases[] = {
        {"malformed request line", "GET /metrics\r\n\r\n", 400},
        {"field without colon", "GET /metrics HTTP/1.1\r\nAuthorization Bearer tok\r\n\r\n", 400},
        {"tls client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"http/2", "GET /metrics HTTP/2.0\r\n\r\n", 505},
        // Refused as soon as the limit is reached, before the head ends.
        {"head beyond the limit", "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(2000, 'a'), 431},
        {"head beyond the limit, ended", http_request("GET", "/metrics", "tok", {"X-Pad: " + std::string(2000, 'a')}),
         431},
        // Not read: the answer comes at once.
        {"body beyond the limit", http_request("POST", "/metrics", "tok", {"Content-Length: 5000"}), 413},
        {"body beyond the limit, GET", http_request("GET", "/metrics", "tok", {"Content-Length: 5000"}), 413},
        {"body of no size", http_request("POST", "/metrics", "tok", {"Content-Length: 99999999999999999999999"}), 413},
        // Answered through the routes; the connection ends all the same.
        {"refused method with a body", http_request("POST", "/metrics", "tok", {"Content-Length: 5"}) + "x=1&y", 405},
        {"chunked body, not read", http_request("POST", "/metrics", "tok", {"Transfer-Encoding: chunked"}) + "5\r\nx",
         405},
    };
    expect_refusals(server_->port(), cases);
}

// The limits a miner serves with: a 64 KiB head and bodies of 10 MiB, with GET and
// POST alike, are refused from their head on (the answer comes while the body is
// still to be sent: it is never kept), and a body at the limit is read and dropped.
TEST_F(ServerLimitsTest, TheDefaultLimitsRefuseLargeHeadsAndBodies) {
    ASSERT_NO_FATAL_FAILURE(serve(ServerLimits{}));
    const std::string ten_mib = "Content-Length: " + std::to_string(10 << 20);
    const WireRefusal cases[] = {
        {"64 KiB head", http_request("GET", "/api/v1/summary", "tok", {"X-Pad: " + std::string(64 << 10, 'a')}), 431},
        {"10 MiB body, GET", http_request("GET", "/api/v1/summary", "tok", {ten_mib}), 413},
        {"10 MiB body, POST", http_request("POST", "/api/v1/summary", "tok", {ten_mib}), 413},
    };
    expect_refusals(server_->port(), cases);

    HttpConnection client(server_->port());
    const std::string body(1 << 20, 'G');
    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/summary", "tok", {"Content-Length: 1048576"}) + body));
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerLimitsTest, BodiesAreReadAndDroppedAndRequestsMayArriveInPiecesOrTogether) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits()));
    HttpConnection client(server_->port());
    // A GET with a body, the next request behind it in the same packet: the body
    // must be skipped, not read as a request.
    const std::string body(4096, 'G');
    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/summary", "tok", {"Content-Length: 4096"}) + body +
                            http_request("HEAD", "/metrics", "tok")));
    auto first = client.read_answer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto second = client.read_answer(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);

    // One request a few bytes at a time, empty lines before it.
    const std::string request = "\r\n" + http_request("GET", "/api/v1/health", "tok");
    for (std::size_t at = 0; at < request.size(); at += 7) {
        ASSERT_TRUE(client.send(std::string_view(request).substr(at, 7)));
        std::this_thread::sleep_for(2ms);
    }
    auto third = client.read_answer();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
}

TEST_F(ServerLimitsTest, SilentClientsAreClosedAfterTheIdleTime) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits(200ms)));

    HttpConnection silent(server_->port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.ends_within(5s)) << "a client that never sends";

    HttpConnection kept(server_->port());
    ASSERT_TRUE(kept.send(http_request("GET", "/metrics", "tok")));
    ASSERT_TRUE(kept.read_answer());
    EXPECT_TRUE(kept.ends_within(5s)) << "a keep-alive connection after its answer";
}

TEST_F(ServerLimitsTest, ARequestThatTricklesInIsClosedAfterTheTransferTime) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits(300ms, 300ms)));

    // One byte of a field every 50 ms keeps every single read short; the request
    // as a whole still has only the transfer time.
    HttpConnection client(server_->port());
    ASSERT_TRUE(client.send("GET /metrics HTTP/1.1\r\nX-Slow: "));
    const auto give_up = Clock::now() + 5s;
    bool ended = false;
    while (!ended && Clock::now() < give_up) {
        ended = !client.send("a", 1s) || client.ends_within(50ms);
    }
    EXPECT_TRUE(ended) << "still open after 5 s";
}

// Many at once, each closed at its own limit: not before it (the limits are kept),
// and not long after. The clients' clocks start before they connect, a moment
// before the server takes the connection.
TEST_F(ServerLimitsTest, CrowdsOfSilentAndTricklingClientsAreClosedAtTheirLimits) {
    constexpr auto kIdle = 400ms;
    constexpr auto kTransfer = 600ms;
    ServerLimits limits = small_limits(kIdle, kTransfer);
    limits.connections = 100;
    ASSERT_NO_FATAL_FAILURE(serve(limits));

    Crowd silent(server_->port(), 40, "", Millis::zero());
    Crowd trickling(server_->port(), 40, "GET /metrics HTTP/1.1\r\nX-Slow: ", 50ms);
    ASSERT_TRUE(silent.all_ended_within(10s)) << silent.ended() << " of 40 silent clients closed";
    ASSERT_TRUE(trickling.all_ended_within(10s)) << trickling.ended() << " of 40 trickling clients closed";
    constexpr auto kEarly = 50ms;
    for (const Millis lasted : silent.lifetimes()) {
        EXPECT_GE(lasted, kIdle - kEarly);
        EXPECT_LT(lasted, kIdle + 3s);
    }
    for (const Millis lasted : trickling.lifetimes()) {
        EXPECT_GE(lasted, kTransfer - kEarly);
        EXPECT_LT(lasted, kTransfer + 3s);
    }
}

// Clients that connect and trickle take every place; a dashboard's polls still get
// in (the oldest connection makes room), at once rather than after a time limit.
TEST_F(ServerLimitsTest, PollsAreAnsweredBesideAHundredTricklingClients) {
    ASSERT_NO_FATAL_FAILURE(serve(ServerLimits{}));
    Crowd trickling(server_->port(), 100, "GET /api/v1/summary HTTP/1.1\r\nX-Slow: ", 100ms);
    // Those beyond the limit have pushed out the first ones.
    const std::size_t beyond = 100 - ServerLimits{}.connections;
    for (auto give_up = Clock::now() + 10s; trickling.ended() < beyond && Clock::now() < give_up;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(trickling.ended(), beyond);

    for (int i = 0; i < 10; ++i) {
        // Well within the 5 s a trickling connection may hold its place.
        HttpConnection poll(server_->port(), 2s);
        ASSERT_TRUE(poll.send(http_request("GET", "/api/v1/summary", "tok"), 2s)) << "poll " << i;
        auto answer = poll.read_answer(false, 2s);
        ASSERT_TRUE(answer) << "poll " << i << " not answered within 2 s";
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(ServerLimitsTest, BeyondTheLimitTheOldestConnectionMakesRoom) {
    ServerLimits limits = small_limits(30s);
    limits.connections = 2;
    ASSERT_NO_FATAL_FAILURE(serve(limits));

    // Two keep-alive connections, each answered once and then idle.
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<HttpConnection>(server_->port()));
        ASSERT_TRUE(held.back()->send(http_request("GET", "/metrics", "tok")));
        ASSERT_TRUE(held.back()->read_answer());
    }
    HttpConnection third(server_->port());
    ASSERT_TRUE(third.send(http_request("GET", "/api/v1/summary", "tok")));
    auto answer = third.read_answer();
    ASSERT_TRUE(answer) << "not answered beyond the limit of connections";
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(held[0]->ends_within()) << "the oldest connection stays open";

    // The second is still served.
    ASSERT_TRUE(held[1]->send(http_request("GET", "/metrics", "tok")));
    auto still = held[1]->read_answer();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

TEST_F(ServerLimitsTest, StopsWhileClientsHoldConnections) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits(60s, 60s)));
    HttpConnection idle(server_->port());
    HttpConnection halfway(server_->port());
    ASSERT_TRUE(halfway.send("GET /metrics HTTP/1.1\r\n"));
    ASSERT_TRUE(idle.send(http_request("GET", "/metrics", "tok")));
    ASSERT_TRUE(idle.read_answer());

    server_.reset();  // would hang here if the server waited for its clients
    EXPECT_TRUE(idle.ends_within(5s));
    EXPECT_TRUE(halfway.ends_within(5s));
}

TEST_F(ServerLimitsTest, TheTokenNeverReachesTheLog) {
    std::ostringstream log_text;
    log::init(log::Settings{std::string("trace"), std::string("never"), true});
    log::set_output_for_testing(&log_text);
    ASSERT_NO_FATAL_FAILURE(serve(small_limits()));
    const std::string secret = "s3cret-t0ken";
    const std::string requests[] = {
        http_request("GET", "/metrics", secret),
        http_request("GET", "/metrics", secret, {"Broken field"}),
        http_request("GET", "/metrics", secret, {"X-Pad: " + std::string(2000, 'a')}),
        "GET /metrics?token=" + secret + " HTTP/9.9\r\n\r\n",
    };
    for (const auto& request : requests) {
        HttpConnection client(server_->port());
        ASSERT_TRUE(client.send(request));
        auto answer = client.read_answer();
        ASSERT_TRUE(answer);
        EXPECT_THAT(answer->body, ::testing::Not(HasSubstr(secret)));
    }
    server_.reset();
    log::set_output_for_testing(nullptr);
    log::init(log::Settings{});
    EXPECT_THAT(log_text.str(), ::testing::Not(HasSubstr(secret)));
}

}  // namespace
}  // namespace zelvo::api
