// What the Asio server does with clients that are broken or hostile: heads it cannot
// read or that are too large, bodies beyond the limit, silence, requests that
// trickle in, more clients than it serves at once, a stop while clients hold
// connections, and a token that must never reach the log. Small limits keep every
// case short; every wait is bounded.
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/http_server.hpp"
#include "logging/log.hpp"
#include "support/http_client.hpp"

namespace zelvo::api {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::http_request;
using test::HttpConnection;

class AsioServerLimits : public ::testing::Test {
protected:
    // Serves with `limits`; tokens "tok".
    void serve(ServerLimits limits) {
        auto server = HttpServer::start(ServerSettings{"127.0.0.1", 0, RouteSettings{"tok"}, limits}, store_);
        ASSERT_TRUE(server.ok()) << server.error().display();
        server_ = std::move(server).value();
    }

    static ServerLimits small_limits(std::chrono::milliseconds idle = 5s, std::chrono::milliseconds transfer = 5s) {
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

struct WireRefusal {
    const char* name;
    std::string bytes;
    int status;
};

TEST_F(AsioServerLimits, WhatItWillNotReadOnIsAnsweredAndTheConnectionEnds) {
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
        {"body of no size", http_request("POST", "/metrics", "tok", {"Content-Length: 99999999999999999999999"}), 413},
        // Answered through the routes; the connection ends all the same.
        {"refused method with a body", http_request("POST", "/metrics", "tok", {"Content-Length: 5"}) + "x=1&y", 405},
        {"chunked body, not read", http_request("POST", "/metrics", "tok", {"Transfer-Encoding: chunked"}) + "5\r\nx", 405},
    };
    for (const auto& c : cases) {
        HttpConnection client(server_->port());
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

TEST_F(AsioServerLimits, BodiesAreReadAndDroppedAndRequestsMayArriveInPiecesOrTogether) {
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

TEST_F(AsioServerLimits, SilentClientsAreClosedAfterTheIdleTime) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits(200ms)));

    HttpConnection silent(server_->port());
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.ends_within(5s)) << "a client that never sends";

    HttpConnection kept(server_->port());
    ASSERT_TRUE(kept.send(http_request("GET", "/metrics", "tok")));
    ASSERT_TRUE(kept.read_answer());
    EXPECT_TRUE(kept.ends_within(5s)) << "a keep-alive connection after its answer";
}

TEST_F(AsioServerLimits, ARequestThatTricklesInIsClosedAfterTheTransferTime) {
    ASSERT_NO_FATAL_FAILURE(serve(small_limits(300ms, 300ms)));

    // One byte of a field every 50 ms keeps every single read short; the request
    // as a whole still has only the transfer time.
    HttpConnection client(server_->port());
    ASSERT_TRUE(client.send("GET /metrics HTTP/1.1\r\nX-Slow: "));
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        ended = !client.send("a", 1s) || client.ends_within(50ms);
    }
    EXPECT_TRUE(ended) << "still open after 5 s";
}

TEST_F(AsioServerLimits, FurtherClientsWaitUntilAConnectionEnds) {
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
    HttpConnection waiting(server_->port());
    ASSERT_TRUE(waiting.send(http_request("GET", "/api/v1/summary", "tok")));
    EXPECT_FALSE(waiting.read_answer(false, 300ms)) << "answered beyond the limit of connections";

    held.pop_back();
    auto answer = waiting.read_answer();
    ASSERT_TRUE(answer) << "not answered once a connection ended";
    EXPECT_EQ(answer->status, 200);
}

TEST_F(AsioServerLimits, StopsWhileClientsHoldConnections) {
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

TEST_F(AsioServerLimits, TheTokenNeverReachesTheLog) {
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
