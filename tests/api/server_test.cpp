// The API's HTTP server on 127.0.0.1, spoken to byte by byte: what goes over the
// wire (status, fields, HEAD without a body, keep-alive, a refused request with a
// body, the end of a connection after HTTP/1.0 and "Connection: close"), a port
// no other socket can take, and the words for an address that cannot be used.
#include "api/http_server.hpp"

#include <cerrno>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/listen_address.hpp"
#include "support/http_client.hpp"

namespace zelvo::api {
namespace {

using ::testing::HasSubstr;
using test::http_request;
using test::HttpConnection;

std::unique_ptr<HttpServer> serve(std::shared_ptr<status::StatusStore> store, std::uint16_t port = 0,
                                  std::optional<std::string> token = std::nullopt) {
    auto server = HttpServer::start(ServerSettings{"127.0.0.1", port, RouteSettings{std::move(token)}}, store);
    EXPECT_TRUE(server.ok()) << server.error().display();
    return server ? std::move(server).value() : nullptr;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = serve(store_, 0, "tok");
        ASSERT_TRUE(server_);
        ASSERT_NE(server_->port(), 0);
    }

    std::shared_ptr<status::StatusStore> store_ = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, AnswersOverTheWire) {
    HttpConnection client(server_->port());
    ASSERT_TRUE(client.connected());

    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/summary")));
    auto unauthorized = client.read_answer();
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401);
    EXPECT_EQ(unauthorized->header("WWW-Authenticate"), "Bearer realm=\"zelvo_miner\"");
    EXPECT_EQ(unauthorized->header("Content-Type"), "application/json");

    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/summary", "tok")));
    auto summary = client.read_answer();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200);
    EXPECT_EQ(summary->header("Content-Type"), "application/json");
    EXPECT_EQ(summary->header("Content-Length"), std::to_string(summary->body.size()));
    EXPECT_THAT(summary->body, HasSubstr(R"("version":"0.1.0")"));

    // HEAD: the GET answer's length, and no body, or the next answer on this
    // connection would not read as one.
    ASSERT_TRUE(client.send(http_request("HEAD", "/metrics", "tok")));
    auto head = client.read_answer(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_GT(std::stoul(head->header("Content-Length")), 0u);

    // The query is not part of the path; the path is percent-decoded.
    for (const char* path : {"/metrics?format=text", "/%6Detrics"}) {
        ASSERT_TRUE(client.send(http_request("GET", path, "tok")));
        auto metrics = client.read_answer();
        ASSERT_TRUE(metrics) << path;
        EXPECT_EQ(metrics->status, 200) << path;
        EXPECT_THAT(metrics->body, HasSubstr("zelvo_pool_connected 0")) << path;
    }
}

TEST_F(HttpServerTest, ARefusedRequestWithABodySaysTheConnectionEnds) {
    {
        HttpConnection client(server_->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(http_request("POST", "/api/v1/summary", "tok",
                                             {"Content-Type: text/plain", "Content-Length: 100000"}) +
                                std::string(100'000, 'x')));
        auto post = client.read_answer();
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 405);
        EXPECT_EQ(post->header("Allow"), "GET, HEAD");
        EXPECT_EQ(post->header("Connection"), "close");
        EXPECT_TRUE(client.ends_within());
    }
    // The next client gets a clean answer.
    HttpConnection client(server_->port());
    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/health", "tok")));
    auto after = client.read_answer();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 503);
    EXPECT_EQ(after->body, R"({"status":"unavailable","reason":"not connected to the pool"})");
}

TEST_F(HttpServerTest, HttpOneZeroAndConnectionCloseEndTheConnectionAfterTheAnswer) {
    const std::string requests[] = {
        "GET /api/v1/summary HTTP/1.0\r\nAuthorization: Bearer tok\r\n\r\n",
        http_request("GET", "/api/v1/summary", "tok", {"Connection: close"}),
    };
    for (const auto& request : requests) {
        HttpConnection client(server_->port());
        ASSERT_TRUE(client.send(request));
        auto answer = client.read_answer();
        ASSERT_TRUE(answer) << request;
        EXPECT_EQ(answer->status, 200) << request;
        EXPECT_TRUE(client.ends_within()) << request;
    }
}

TEST(HttpServer, AnAddressThatCannotBeUsedSaysWhy) {
    auto store = std::make_shared<status::StatusStore>("0.1.0", "127.0.0.1:5555");
    auto first = serve(store);
    ASSERT_TRUE(first);
    // The system's words ("Address already in use" on Linux).
    auto taken = HttpServer::start(ServerSettings{"127.0.0.1", first->port(), {}}, store);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().display(), "cannot serve the API on 127.0.0.1:" + std::to_string(first->port()) + ": " +
                                           asio::error::make_error_code(asio::error::address_in_use).message());

    // TEST-NET-1: an address of no computer here ("Cannot assign requested address").
#ifdef _WIN32
    const std::error_code not_here(WSAEADDRNOTAVAIL, asio::error::get_system_category());
#else
    const std::error_code not_here(EADDRNOTAVAIL, asio::error::get_system_category());
#endif
    auto foreign = HttpServer::start(ServerSettings{"192.0.2.1", 4067, {}}, store);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().display(), "cannot serve the API on 192.0.2.1:4067: " + not_here.message());
}

TEST_F(HttpServerTest, NoOtherSocketCanTakeThePort) {
    // Not even one that asks to share it: on Windows, SO_REUSEADDR alone would let
    // it bind the port in use and take its connections.
    asio::io_context io;
    asio::ip::tcp::acceptor other(io);
    other.open(asio::ip::tcp::v4());
    other.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    std::error_code ec;
    other.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()), ec);
    EXPECT_TRUE(ec) << "a second socket is bound to the API's port";

    HttpConnection client(server_->port());
    ASSERT_TRUE(client.send(http_request("GET", "/api/v1/health", "tok")));
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
}

TEST(ListenAddress, Loopback) {
    for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(is_loopback(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "::", "192.168.1.20", "10.0.0.1", "rig.example", "::ffff:10.0.0.1"}) {
        EXPECT_FALSE(is_loopback(host)) << host;
    }
}

}  // namespace
}  // namespace zelvo::api
